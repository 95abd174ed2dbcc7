// The registry and its profiles when memory runs out: each call with its 1st allocation failing,
// then its 2nd, and so on, memory staying exhausted from there (FromThenOn) or coming back after
// the one refusal (Once). No std::bad_alloc gets out (the calls are noexcept: one would end this
// program), a refused call says not_enough_memory, and what it was to change is as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <panel-platform/base/testing/failing_new.h>
#include <panel-platform/profile/profile.h>

#include <memory>
#include <string>
#include <vector>

namespace platform::profile {
namespace {

using platform::testing::failEachAllocationInTurn;
using platform::testing::FailMode;

// Equality of two error_codes compares the category as well as the value, so a refusal reported in
// the profile category would not match this one.
const std::error_code kNoMemory = std::make_error_code(std::errc::not_enough_memory);

// Longer than a string holds in place, so that copying one allocates.
const std::string kOther = "a profile registered before, with a long name";
// Sorts after kOther ('t' after 'a'), so a listing of both names is expected as kOther, kNew
// whatever the order of creation.
const std::string kNew = "the profile being created, with a long name";

// The parameter goes to failEachAllocationInTurn through GetParam(), so each TEST_P below runs its
// whole walk once per mode.
class ProfileOutOfMemory : public ::testing::TestWithParam<FailMode> {};

TEST_P(ProfileOutOfMemory, ARefusedCreateRegistersNothing) {
  auto reg = std::make_unique<Registry>();
  Registry::Created created;
  const auto fresh = [&] {
    // Freeing the old registry frees its profiles too, so created.profile dangles from here until
    // the next create() overwrites it. The check below therefore calls fresh() last.
    reg = std::make_unique<Registry>();
    ASSERT_FALSE(reg->create(kOther).error);
  };
  fresh();
  const std::size_t needed =
      failEachAllocationInTurn([&] { created = reg->create(kNew); },
                               [&](std::size_t nth, bool refused) {
                                 if (refused) {
                                   EXPECT_EQ(created.error, kNoMemory) << nth;
                                   EXPECT_EQ(created.profile, nullptr) << nth;
                                   EXPECT_EQ(reg->lookup(kNew), nullptr) << nth;
                                   // names() answers with an empty vector when it runs out of
                                   // memory, so this line, like the second create() after it,
                                   // needs allocation to be working again when the check runs.
                                   EXPECT_THAT(reg->names(), ::testing::ElementsAre(kOther)) << nth;
                                   // Refused for want of memory, the name is still free.
                                   const auto again = reg->create(kNew);
                                   EXPECT_FALSE(again.error) << nth;
                                   EXPECT_EQ(reg->lookup(kNew), again.profile) << nth;
                                 } else {
                                   EXPECT_FALSE(created.error) << nth;
                                   ASSERT_NE(created.profile, nullptr) << nth;
                                   EXPECT_EQ(created.profile->name(), kNew) << nth;
                                   EXPECT_EQ(reg->lookup(kNew), created.profile) << nth;
                                 }
                                 EXPECT_NE(reg->lookup(kOther), nullptr) << nth;
                                 fresh();
                               },
                               GetParam());
  // A floor and not an exact count: create() allocates for the profile's name, the Profile, the
  // map's key and the map's node.
  EXPECT_GE(needed, 2u) << "the profile and its name; fewer means nothing was tried";
}

// add() allocates twice, first the vector for the stack and then the map node. A refusal at either
// point must leave the two earlier keys as the only ones.
TEST_P(ProfileOutOfMemory, ARefusedAddLeavesTheProfileAsItWas) {
  Profile p("handles");
  int a = 0, b = 0, c = 0;
  ASSERT_FALSE(p.add(&a));
  ASSERT_FALSE(p.add(&b));
  std::error_code ec;
  failEachAllocationInTurn([&] { ec = p.add(&c); },
                           [&](std::size_t nth, bool refused) {
                             if (refused) {
                               EXPECT_EQ(ec, kNoMemory) << nth;
                               EXPECT_EQ(p.count(), 2u) << nth;
                               // An Errc compares with an error_code because is_error_code_enum
                               // lets it convert, through make_error_code, to one in the profile
                               // category.
                               EXPECT_EQ(p.remove(&c), Errc::UnknownKey)
                                   << nth << ": the key was not recorded";
                             } else {
                               EXPECT_FALSE(ec) << nth;
                               EXPECT_EQ(p.count(), 3u) << nth;
                               EXPECT_FALSE(p.remove(&c)) << nth;
                             }
                             // Holds on both paths: a refused add recorded nothing, and a
                             // successful one was just removed. The next round so starts from the
                             // same two keys.
                             EXPECT_EQ(p.count(), 2u) << nth;
                           },
                           GetParam());
  // A key already outstanding is still told apart from a want of memory.
  failEachAllocationInTurn(
      [&] { ec = p.add(&a); },
      [&](std::size_t nth, bool refused) {
        // add() builds the stack vector before it looks in the map, so even a duplicate is refused
        // when that allocation fails. Once the vector exists, the key is found and DuplicateKey
        // comes back.
        EXPECT_EQ(ec, refused ? kNoMemory : make_error_code(Errc::DuplicateKey)) << nth;
        EXPECT_EQ(p.count(), 2u) << nth;
      },
      GetParam());
}

// A report is whole or empty, never a part that reads as whole; the profile is not changed.
TEST_P(ProfileOutOfMemory, ADumpIsWholeOrEmpty) {
  Profile p("handles");
  int keys[3] = {};
  for (int& k : keys) ASSERT_FALSE(p.add(&k));
  // Keys are ordered by address and the stacks are fixed once added, so a later dump of the same
  // profile gives the same text and can be compared whole.
  const std::string whole = p.dump();
  ASSERT_THAT(whole, ::testing::StartsWith("profile handles: 3 outstanding\n"));
  std::string got;
  const std::size_t needed =
      failEachAllocationInTurn([&] { got = p.dump(); },
                               [&](std::size_t nth, bool refused) {
                                 EXPECT_EQ(got, refused ? std::string() : whole) << nth;
                                 EXPECT_EQ(p.count(), 3u) << nth;
                               },
                               GetParam());
  // Copying the map takes 3 nodes and 3 stack buffers, 6 allocations before the report text begins
  // to grow, so 4 leaves room.
  EXPECT_GE(needed, 4u) << "the copy of three records and the report";
}

TEST_P(ProfileOutOfMemory, NamesAreAllOrNoneAndSaySo) {
  Registry reg;
  for (const std::string& name : {kOther, kNew}) ASSERT_FALSE(reg.create(name).error);
  // Starts non-empty, so that an empty `out` after a refusal shows that names() cleared it. The
  // check puts the entry back for each round.
  std::vector<std::string> out = {"left from before"};
  std::error_code ec;
  failEachAllocationInTurn([&] { ec = reg.names(out); },
                           [&](std::size_t nth, bool refused) {
                             if (refused) {
                               EXPECT_EQ(ec, kNoMemory) << nth;
                               EXPECT_TRUE(out.empty()) << nth;
                             } else {
                               EXPECT_FALSE(ec) << nth;
                               EXPECT_THAT(out, ::testing::ElementsAre(kOther, kNew)) << nth;
                             }
                             out = {"left from before"};
                           },
                           GetParam());
  std::vector<std::string> value;
  failEachAllocationInTurn([&] { value = reg.names(); },
                           [&](std::size_t nth, bool refused) {
                             if (refused) {
                               // This form has no error to return. Two names are registered, so an
                               // empty result can only mean that memory ran out.
                               EXPECT_TRUE(value.empty()) << nth;
                             } else {
                               EXPECT_THAT(value, ::testing::ElementsAre(kOther, kNew)) << nth;
                             }
                           },
                           GetParam());
}

// What needs no memory still works with none.
TEST(ProfileWithoutMemory, LookupCountAndRemoveNeedNone) {
  Registry reg;
  const auto created = reg.create(kNew);
  ASSERT_FALSE(created.error);
  int key = 0;
  ASSERT_FALSE(created.profile->add(&key));
  Profile* found = nullptr;
  std::size_t count = 0;
  // Results are kept in locals and compared after the block, where GoogleTest may allocate freely.
  std::error_code removed, again;
  {
    platform::testing::FailingAllocations none(1);
    // The map's std::less<> compares a string_view directly, so no std::string key is built,
    // although kNew is too long to be held in place.
    found = reg.lookup(kNew);
    count = found != nullptr ? found->count() : 0;
    // Should the look-up fail, kNoMemory makes the checks below fail instead of dereferencing
    // null.
    removed = found != nullptr ? found->remove(&key) : kNoMemory;
    again = found != nullptr ? found->remove(&key) : kNoMemory;
    EXPECT_EQ(none.seen(), 0u);
  }
  EXPECT_EQ(found, created.profile);
  EXPECT_EQ(count, 1u);
  EXPECT_FALSE(removed);
  EXPECT_EQ(again, Errc::UnknownKey);
}

INSTANTIATE_TEST_SUITE_P(Modes, ProfileOutOfMemory,
                         ::testing::Values(FailMode::FromThenOn, FailMode::Once),
                         [](const auto& mode) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // and they must differ from each other.
                           return mode.param == FailMode::FromThenOn ? "MemoryStaysExhausted"
                                                                     : "OneAllocationRefused";
                         });

}  // namespace
}  // namespace platform::profile
