/*
 * Checks the known_hosts reader against ssh-keygen itself: keys are made for the test, a file is
 * built from them, and the expected kinds, bits, fingerprints and line numbers are compared with
 * what the tool reports. The first test writes one file with good, skipped and broken lines, reads
 * it once, and then looks at the entries, the malformed lines and the log in turn. The second
 * covers paths that cannot be read at all. Log counts are taken from a shared recorder, which each
 * test clears before it reads.
 */
#include "panel/known_hosts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel/panel_testing.h"
#include "panel/ssh_testing.h"

namespace panel::ssh {
namespace {

using testing::keygenLines;
using testing::LogRecorder;
using testing::makeKey;
using testing::pubFields;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// A known_hosts file as a user's grows: plain entries, entries hashed by ssh-keygen -H, marked
// ones, comments, and lines that are broken in several ways. Every entry has the key, kind, bits
// and fingerprint that `ssh-keygen -l` gives its key; `ssh-keygen -F NAME` finds each name, hashed
// ones too, on the line we give its entry; the hashed names are kept as ssh-keygen wrote them;
// each broken line is reported with its number, and the lines after it are read.
TEST(KnownHosts, PlainHashedMarkedAndBrokenLines) {
  TempDir dir;
  struct Key {
    testing::PubFields pub;
    testing::KeygenLine want;
  };
  // Keeps a key's public fields together with what ssh-keygen says of it, so that the expectations
  // do not come from the parser under test.
  const auto key = [&](const char* name, const char* type, unsigned bits) {
    const std::string path = makeKey(dir, name, type, bits, name);
    return Key{pubFields(readFile(path)), keygenLines(path).at(0)};
  };
  const Key ed = key("ed", "ed25519", 0);
  const Key rsa = key("rsa", "rsa", 2048);
  const Key p256 = key("p256", "ecdsa", 256);
  const Key p384 = key("p384", "ecdsa", 384);
  // Leaves out the key's own comment, so an entry has one only where a line below adds it.
  const auto keyText = [](const Key& k) { return k.pub.type + " " + k.pub.base64; };

  // Two names hashed by ssh-keygen itself.
  writeFile(dir.file("to_hash"),
            "hashed-one.example " + keyText(p256) + "\nhashed-two.example " + keyText(rsa) + "\n");
  // ssh-keygen -H rewrites the file in place, which is why the same path is read back next.
  ASSERT_TRUE(testing::runPeer({"ssh-keygen", "-q", "-H", "-f", dir.file("to_hash")}).ok);
  const std::vector<std::string> hashedLines =
      platform::testing::splitLines(readFile(dir.file("to_hash")));
  ASSERT_EQ(hashedLines.size(), 2u);
  // The salt is random, so the hashed name cannot be written into the test. It is taken from the
  // tool's output, up to the first space.
  const std::string hashedOne = hashedLines[0].substr(0, hashedLines[0].find(' '));
  const std::string hashedTwo = hashedLines[1].substr(0, hashedLines[1].find(' '));
  ASSERT_EQ(hashedOne.rfind("|1|", 0), 0u);

  const std::vector<std::string> lines = {
      /* 1 */ "# known hosts",
      /* 2 */ "host1,192.0.2.9 " + keyText(ed),
      /* 3 */ "[h2.example.test]:2222 " + keyText(p384) + " added by hand",
      /* 4 */ "",
      /* 5 */ hashedLines[0],
      /* 6 */ "garbage",
      /* 7 */ hashedLines[1],
      /* 8 */ "@cert-authority *.example.test " + keyText(rsa),
      /* 9 */ "@revoked old.example.org\t " + keyText(ed),
      /* 10 */ "lonely.example ssh-ed25519",
      /* 11 */ "badkey.example ssh-ed25519 AAAA$",
      /* 12 */ "@trusted x.example " + keyText(ed),
      /* 13 */ "|1|c2FsdA==|aGFzaA== " + keyText(ed),
      /* 14 */ "mismatch.example ssh-rsa " + ed.pub.base64,
      /* 15 */ "a.example,,b.example " + keyText(ed),
      /* 16 */ "@revoked",
      /* 17 */ "   # indented comment",
      /* 18 */ "!bad.example,*.good.example " + keyText(p256),
  };
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  writeFile(dir.file("known_hosts"), text);

  LogRecorder& log = LogRecorder::installed();
  // Whatever was logged earlier would otherwise be counted below.
  log.clear();
  const Outcome<KnownHosts> known = readKnownHosts(dir.file("known_hosts"));
  ASSERT_TRUE(known) << known.error();

  using M = KnownHost::Marker;
  struct Want {
    std::size_t line;
    M marker;
    std::string hosts;
    std::vector<std::string> patterns;
    bool hashed;
    const Key* key;
    std::string comment;
  };
  // The 18 lines divide into these 8 entries, 7 malformed lines (6, 10 to 14 and 16) and 3 skipped
  // ones (1, 4 and 17).
  const std::vector<Want> want = {
      {2, M::None, "host1,192.0.2.9", {"host1", "192.0.2.9"}, false, &ed, ""},
      {3,
       M::None,
       "[h2.example.test]:2222",
       {"[h2.example.test]:2222"},
       false,
       &p384,
       "added by hand"},
      {5, M::None, hashedOne, {hashedOne}, true, &p256, ""},
      {7, M::None, hashedTwo, {hashedTwo}, true, &rsa, ""},
      {8, M::CertAuthority, "*.example.test", {"*.example.test"}, false, &rsa, ""},
      {9, M::Revoked, "old.example.org", {"old.example.org"}, false, &ed, ""},
      {15, M::None, "a.example,,b.example", {"a.example", "b.example"}, false, &ed, ""},
      {18,
       M::None,
       "!bad.example,*.good.example",
       {"!bad.example", "*.good.example"},
       false,
       &p256,
       ""},
  };
  // The sizes must match before the loop, which indexes both lists by the same position.
  ASSERT_EQ(known->entries.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const KnownHost& got = known->entries[i];
    SCOPED_TRACE("line " + std::to_string(want[i].line));
    EXPECT_EQ(got.line, want[i].line);
    EXPECT_EQ(got.marker, want[i].marker);
    EXPECT_EQ(got.hosts, want[i].hosts);
    EXPECT_EQ(got.patterns, want[i].patterns);
    EXPECT_EQ(got.hashed, want[i].hashed);
    EXPECT_EQ(got.key.type, want[i].key->pub.type);
    EXPECT_EQ(got.key.kind, want[i].key->want.kind);
    EXPECT_EQ(got.key.bits, want[i].key->want.bits);
    // The fingerprint, like the kind and the bits, is compared with the output of ssh-keygen,
    // while the type is compared with the public key file.
    EXPECT_EQ(got.key.fingerprint, want[i].key->want.fingerprint);
    EXPECT_EQ(got.comment, want[i].comment);
  }

  // ssh-keygen's own search of the file finds each name on the line we give its entry, hashed
  // names too.
  struct Found {
    const char* name;
    std::size_t line;
    const char* marker;  // as ssh-keygen -F shows it
  };
  const Found found[] = {{"host1", 2, ""},
                         {"[h2.example.test]:2222", 3, ""},
                         {"hashed-one.example", 5, ""},
                         {"hashed-two.example", 7, ""},
                         {"www.example.test", 8, "CA"},
                         {"old.example.org", 9, "REVOKED"}};
  for (const Found& f : found) {
    const testing::Peer p =
        testing::runPeer({"ssh-keygen", "-F", f.name, "-f", dir.file("known_hosts")});
    // For an entry without a marker the expected text ends in a space, since the marker that
    // follows it is empty.
    EXPECT_EQ(platform::testing::splitLines(p.out).at(0),
              "# Host " + std::string(f.name) + " found: line " + std::to_string(f.line) + " " +
                  f.marker);
  }

  // Only a part of each reason is given and searched for, so the wording around it may change
  // without breaking the test.
  const std::vector<std::pair<std::size_t, std::string>> malformed = {
      {6, "ends after its host names"}, {10, "no key after its type"},
      {11, "not valid base64"},         {12, "unknown marker"},
      {13, "not |1|SALT|HASH"},         {14, "the line says ssh-rsa but the key is ssh-ed25519"},
      {16, "ends after its marker"},
  };
  ASSERT_EQ(known->malformed.size(), malformed.size());
  for (std::size_t i = 0; i < malformed.size(); ++i) {
    EXPECT_EQ(known->malformed[i].line, malformed[i].first);
    EXPECT_NE(known->malformed[i].error.find(malformed[i].second), std::string::npos)
        << "line " << malformed[i].first << ": " << known->malformed[i].error;
  }

  // Each malformed line logged once, the listing once.
  const std::vector<testing::LoggedEntry> warned = log.withMessage("malformed known hosts line");
  // One warning per malformed line, in file order, so the two lists can be compared position by
  // position.
  ASSERT_EQ(warned.size(), malformed.size());
  for (std::size_t i = 0; i < malformed.size(); ++i) {
    EXPECT_EQ(warned[i].field("line"), std::to_string(malformed[i].first));
  }
  // The listing is logged even though some lines were malformed.
  EXPECT_EQ(log.count("listed known hosts"), 1u);
}

TEST(KnownHosts, AFileThatCannotBeReadIsAnErrorInWords) {
  TempDir dir;
  LogRecorder& log = LogRecorder::installed();
  log.clear();
  // The directory is new and nothing has been written to it, so the file does not exist.
  const Outcome<KnownHosts> missing = readKnownHosts(dir.file("known_hosts"));
  ASSERT_FALSE(missing);
  // The path stands in the message once: readKnownHosts() passes the reason on as it got it and
  // does not add the path again.
  EXPECT_EQ(missing.error(), dir.file("known_hosts") + ": No such file or directory");
  // A directory does exist, so it has to be refused for what it is rather than as missing.
  const Outcome<KnownHosts> directory = readKnownHosts(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), dir.path() + ": not a regular file");
  // One warning for each of the two failed reads.
  EXPECT_EQ(log.count("cannot read known hosts"), 2u);
}

}  // namespace
}  // namespace panel::ssh
