#include "panel/names.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "panel/panel_testing.h"
#include "panel/private_network_testing.h"

namespace panel::names {
namespace {

using testing::LogRecorder;
using testing::runLoopUntil;
using testing::TempDir;
using testing::writeFile;

constexpr const char* kHosts =
    "127.0.0.1 localhost\n"
    "::1 localhost ip6-localhost\n"
    "192.0.2.11 four.test\n"
    "2001:db8::11 six.test\n"
    "192.0.2.10 both.test\n"
    "2001:db8::10 both.test\n"
    "192.0.2.12 many.test\n"
    "192.0.2.13 many.test\n"
    "2001:db8::12 many.test\n"
    "192.0.2.14 canon.test alias.test\n"
    "192.0.2.20 xn--bcher-kva.test\n";

using testing::PrivateNetwork;
// Each lookup gives up on a silent server at once.
constexpr const char* kQuickOptions = "options timeout:1 attempts:1";

// The namespaces, each case starting with the silent server.
#define NEED_PRIVATE_NETWORK()                                                           \
  PrivateNetwork* network = PrivateNetwork::get(kHosts);                                 \
  if (network == nullptr) {                                                              \
    GTEST_SKIP() << "needs root and private mount and network namespaces (unshare -mn)"; \
  }                                                                                      \
  network->useServer(PrivateNetwork::Server::Silent, kQuickOptions)

// What `getent ahosts NAME` says, each address once: its addresses in order, and the canonical
// name on its first line.
Addresses getentAhosts(const std::string& name) {
  Addresses a;
  a.name = name;
  const testing::Peer p = testing::runPeer({"getent", "ahosts", name}, {"LC_ALL=C.UTF-8"});
  bool first = true;
  for (const std::string& line : platform::testing::splitLines(p.out)) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
      const std::size_t begin = line.find_first_not_of(' ', i);
      if (begin == std::string::npos) break;
      const std::size_t end = line.find(' ', begin);
      words.push_back(line.substr(begin, end - begin));
      i = end == std::string::npos ? line.size() : end;
    }
    if (first && words.size() >= 3) a.canonicalName = words[2];
    first = false;
    bool seen = false;
    for (const std::string& s : a.addresses) seen = seen || s == words.at(0);
    if (!seen) a.addresses.push_back(words.at(0));
  }
  return a;
}

// Names in the hosts file, looked up at the same time: each answer is getent's, with the same
// addresses in the same order and the same canonical name (an internationalised name too, which
// both read in a UTF-8 locale); every callback runs later on the main loop, never inside the call
// that started it; each answer is logged once.
TEST(Names, AnswersFromTheHostsFileAreGetentsOwn) {
  NEED_PRIVATE_NETWORK();
  ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
  LogRecorder& log = LogRecorder::installed();
  log.clear();
  const std::vector<std::string> names = {"four.test",
                                          "six.test",
                                          "both.test",
                                          "many.test",
                                          "alias.test",
                                          "canon.test",
                                          "localhost",
                                          "b\xc3\xbc"
                                          "cher.test"};
  std::vector<Outcome<Addresses>> got(names.size(), Outcome<Addresses>::failure("not yet"));
  std::vector<CallHandle> lookups;
  std::size_t done = 0;
  bool starting = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    starting = true;
    lookups.push_back(resolveName(names[i], [&, i](Outcome<Addresses> r) {
      EXPECT_FALSE(starting) << "called back inside resolveName";
      got[i] = std::move(r);
      ++done;
    }));
    starting = false;
    EXPECT_TRUE(lookups.back().pending());
  }
  ASSERT_TRUE(runLoopUntil([&] { return done == names.size(); }));
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_TRUE(got[i]) << got[i].error();
    const Addresses want = getentAhosts(names[i]);
    ASSERT_FALSE(want.addresses.empty());
    EXPECT_EQ(got[i].value(), want);
    EXPECT_FALSE(lookups[i].pending());
  }
  // The cases are what they are meant to be.
  EXPECT_EQ(got[2]->addresses.size(), 2u);                               // both families
  EXPECT_EQ(got[3]->addresses.size(), 3u);                               // several addresses
  EXPECT_EQ(got[4]->canonicalName, "canon.test");                        // an alias
  EXPECT_EQ(got[7]->addresses, std::vector<std::string>{"192.0.2.20"});  // found as xn--bcher-kva
  EXPECT_EQ(log.count("resolving name"), names.size());
  EXPECT_EQ(log.count("name resolved"), names.size());
  EXPECT_EQ(log.count("lookup failed"), 0u);
}

// Addresses back to names, as getent hosts ADDRESS gives them; what is not an address is refused
// in words, through the callback too.
TEST(Names, AddressesResolveToTheHostsFilesNames) {
  NEED_PRIVATE_NETWORK();
  const std::vector<std::string> addresses = {"192.0.2.14", "2001:db8::11", "192.0.2.10",
                                              "not-an-address", ""};
  std::vector<Outcome<std::string>> got(addresses.size(), Outcome<std::string>::failure("not yet"));
  std::vector<CallHandle> lookups;
  std::size_t done = 0;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    lookups.push_back(resolveAddress(addresses[i], [&, i](Outcome<std::string> r) {
      got[i] = std::move(r);
      ++done;
    }));
  }
  ASSERT_TRUE(runLoopUntil([&] { return done == addresses.size(); }));
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(addresses[i]);
    ASSERT_TRUE(got[i]) << got[i].error();
    const std::string line = testing::runPeer({"getent", "hosts", addresses[i]}).out;
    const std::size_t begin = line.find_first_not_of(' ', line.find(' '));
    EXPECT_EQ(got[i].value(), line.substr(begin, line.find_first_of(" \n", begin) - begin));
  }
  EXPECT_EQ(got[0].value(), "canon.test");
  ASSERT_FALSE(got[3]);
  EXPECT_EQ(got[3].error(), "Not an IP address: not-an-address");
  ASSERT_FALSE(got[4]);
  EXPECT_EQ(got[4].error(), "No name given");
}

// A name the name server says does not exist, and an address it knows no name for: the C
// library's words for them, logged once each; an empty name is refused the same way, through the
// callback.
TEST(Names, AnUnknownNameIsSaidInWords) {
  NEED_PRIVATE_NETWORK();
  network->useServer(PrivateNetwork::Server::NoSuchName, kQuickOptions);
  LogRecorder& log = LogRecorder::installed();
  log.clear();
  std::vector<Outcome<Addresses>> got;
  CallHandle unknown =
      resolveName("nowhere.test", [&](Outcome<Addresses> r) { got.push_back(std::move(r)); });
  CallHandle empty = resolveName("", [&](Outcome<Addresses> r) { got.push_back(std::move(r)); });
  // An address without a name: an error, not the address given back as its own name.
  Outcome<std::string> reverse = Outcome<std::string>::failure("not yet");
  bool reversed = false;
  CallHandle nameless = resolveAddress("192.0.2.99", [&](Outcome<std::string> r) {
    reverse = std::move(r);
    reversed = true;
  });
  ASSERT_TRUE(runLoopUntil([&] { return got.size() == 2 && reversed; }));
  ASSERT_FALSE(reverse) << reverse.value();
  EXPECT_EQ(reverse.error(), "Name or service not known");
  std::vector<std::string> errors;
  for (const Outcome<Addresses>& r : got) {
    ASSERT_FALSE(r);
    errors.push_back(r.error());
  }
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, (std::vector<std::string>{"Name or service not known", "No name given"}));
  EXPECT_FALSE(testing::runPeer({"getent", "ahosts", "nowhere.test"}).ok);
  const std::vector<testing::LoggedEntry> failed = log.withMessage("lookup failed");
  ASSERT_EQ(failed.size(), 3u);
  EXPECT_EQ(log.count("name resolved"), 0u);
  EXPECT_EQ(log.count("address resolved"), 0u);
  network->useServer(PrivateNetwork::Server::Silent, kQuickOptions);
}

// A name server that never answers: the lookup ends with the resolver's timeout, in words, and
// meanwhile the main loop keeps turning (a timeout source of 20 ms fires again and again; a
// lookup that held the loop for the resolver's second would let it fire once at most).
TEST(Names, ASilentNameServerTimesOutWhileTheLoopTurns) {
  NEED_PRIVATE_NETWORK();
  LogRecorder& log = LogRecorder::installed();
  log.clear();
  int ticks = 0;
  int ticksWhenDone = -1;
  const guint tick = g_timeout_add(
      20,
      [](gpointer p) -> gboolean {
        ++*static_cast<int*>(p);
        return G_SOURCE_CONTINUE;
      },
      &ticks);
  Outcome<Addresses> got = Outcome<Addresses>::failure("not yet");
  CallHandle h = resolveName("silent.test", [&](Outcome<Addresses> r) {
    got = std::move(r);
    ticksWhenDone = ticks;
  });
  ASSERT_TRUE(runLoopUntil([&] { return ticksWhenDone >= 0; }));
  g_source_remove(tick);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Temporary failure in name resolution (no name server answered in time)");
  EXPECT_GE(ticksWhenDone, 5);
  const std::vector<testing::LoggedEntry> failed = log.withMessage("lookup failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("error"), got.error());
  EXPECT_EQ(failed[0].field("name"), "silent.test");
}

// A lookup still waiting for the silent server when its handle is cancelled, destroyed or
// assigned over (the window that asked closes): its callback, and what it holds, are let go at
// once, and it never runs, not even once the C
// library answers; the task is gone once the thread is done (nothing left behind, which the
// AddressSanitizer build's leak check also sees), and the cancellation is logged once, the
// dropped answer not at all.
TEST(Names, ACancelledLookupNeverCallsBack) {
  NEED_PRIVATE_NETWORK();
  enum class How { Cancel, Destroy, Reassign };
  for (How how : {How::Cancel, How::Destroy, How::Reassign}) {
    SCOPED_TRACE(static_cast<int>(how));
    LogRecorder& log = LogRecorder::installed();
    log.clear();
    ASSERT_TRUE(runLoopUntil([] { return internal::liveLookups() == 0; }));
    bool ran = false;
    // What the callback holds (a window's state): let go inside the cancelling call.
    auto held = std::make_shared<int>(0);
    {
      auto h = std::make_unique<CallHandle>(
          resolveName("cancelled.test", [&ran, held](Outcome<Addresses>) { ran = true; }));
      testing::runLoopFor(100);  // the thread is inside getaddrinfo by now
      ASSERT_TRUE(h->pending());
      switch (how) {
        case How::Cancel:
          EXPECT_TRUE(h->cancel());
          EXPECT_FALSE(h->pending());
          break;
        case How::Destroy:
          h.reset();
          break;
        case How::Reassign:
          *h = CallHandle();
          break;
      }
      EXPECT_EQ(held.use_count(), 1);
      // Still inside the C library: the task lives until the thread is done with it.
      EXPECT_EQ(internal::liveLookups(), 1u);
    }
    ASSERT_TRUE(runLoopUntil([] { return internal::liveLookups() == 0; }));
    testing::runLoopFor(50);
    EXPECT_FALSE(ran);
    EXPECT_EQ(log.count("lookup cancelled"), 1u);
    EXPECT_EQ(log.count("lookup failed"), 0u);
  }
}

}  // namespace
}  // namespace panel::names
