#include "panel/ssh_keys.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "panel/panel_testing.h"
#include "panel/ssh_testing.h"

namespace panel::ssh {
namespace {

using testing::blobStrings;
using testing::keygenLines;
using testing::LogRecorder;
using testing::makeKey;
using testing::pubFields;
using testing::readFile;
using testing::sshString;
using testing::TempDir;
using testing::writeFile;

const KeyFile* findKey(const std::vector<KeyFile>& keys, const std::string& name) {
  for (const KeyFile& k : keys) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

// Every kind of key ssh-keygen makes here, and the two security-key types built by hand from an
// ed25519 and an ecdsa key's public values (ssh-keygen reads them, but makes them only with a
// token): type, bits, comment and fingerprint as `ssh-keygen -lf` gives them, the kind as it
// names it, and whether the private key is beside it.
TEST(SshKeys, EveryKindIsListedAsSshKeygenDescribesIt) {
  TempDir dir;
  struct Kind {
    const char* name;
    const char* type;
    unsigned bits;
    const char* comment;
  };
  const Kind kinds[] = {
      {"id_ed25519", "ed25519", 0, "ann@desk"},
      {"id_ecdsa256", "ecdsa", 256, "ecdsa 256 key"},
      {"id_ecdsa384", "ecdsa", 384, "ecdsa-384"},
      {"id_ecdsa521", "ecdsa", 521, "ecdsa 521"},
      {"id_rsa2048", "rsa", 2048, "rsa 2048"},
      {"id_rsa4096", "rsa", 4096, "rsa 4096"},
      {"id_dsa", "dsa", 0, "dsa"},
  };
  for (const Kind& k : kinds) makeKey(dir, k.name, k.type, k.bits, k.comment);

  // Security-key types: the public values of the keys above, with an application string.
  const testing::PubFields ed = pubFields(readFile(dir.file("id_ed25519.pub")));
  const testing::PubFields ec = pubFields(readFile(dir.file("id_ecdsa256.pub")));
  const std::vector<std::string> edParts = blobStrings(testing::unbase64(ed.base64));
  const std::vector<std::string> ecParts = blobStrings(testing::unbase64(ec.base64));
  writeFile(dir.file("sk_ed25519.pub"),
            "sk-ssh-ed25519@openssh.com " +
                testing::base64(sshString("sk-ssh-ed25519@openssh.com") + sshString(edParts[1]) +
                                sshString("ssh:")) +
                " token one\n");
  writeFile(dir.file("sk_ecdsa.pub"),
            "sk-ecdsa-sha2-nistp256@openssh.com " +
                testing::base64(sshString("sk-ecdsa-sha2-nistp256@openssh.com") +
                                sshString(ecParts[1]) + sshString(ecParts[2]) + sshString("ssh:")) +
                " token two\n");

  const Outcome<std::vector<KeyFile>> keys = listKeys(dir.path());
  ASSERT_TRUE(keys) << keys.error();
  ASSERT_EQ(keys->size(), std::size(kinds) + 2);

  std::vector<std::string> names;
  for (const KeyFile& f : keys.value()) names.push_back(f.name);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

  for (const KeyFile& f : keys.value()) {
    SCOPED_TRACE(f.name);
    ASSERT_TRUE(f.key) << f.key.error();
    const std::vector<testing::KeygenLine> want = keygenLines(f.path);
    ASSERT_EQ(want.size(), 1u);
    EXPECT_EQ(f.key->key.type, pubFields(readFile(f.path)).type);
    EXPECT_EQ(f.key->key.bits, want[0].bits);
    EXPECT_EQ(f.key->key.fingerprint, want[0].fingerprint);
    EXPECT_EQ(f.key->comment, want[0].comment);
    EXPECT_EQ(f.key->key.kind, want[0].kind);
    EXPECT_EQ(f.path, dir.file(f.name));
    EXPECT_EQ(f.privateKeyPath, dir.file(f.name.substr(0, f.name.size() - 4)));
    EXPECT_EQ(f.hasPrivateKey, f.name.rfind("sk_", 0) != 0);
  }
  // The kinds are those asked for, so the comparison above covered each of them.
  const auto kindOf = [&](const char* name) { return findKey(keys.value(), name)->key->key; };
  EXPECT_EQ(kindOf("id_ecdsa521.pub").type, "ecdsa-sha2-nistp521");
  EXPECT_EQ(kindOf("id_rsa4096.pub").bits, 4096u);
  EXPECT_EQ(kindOf("id_dsa.pub").type, "ssh-dss");
  EXPECT_EQ(kindOf("sk_ed25519.pub").kind, "ED25519-SK");
  EXPECT_EQ(kindOf("sk_ecdsa.pub").kind, "ECDSA-SK");
}

// The same key written the ways a .pub may hold it: ssh-keygen reads each, and so do we, to the
// same bits, fingerprint and comment.
TEST(SshKeys, LayoutsOfAPubFileReadAsSshKeygenReadsThem) {
  TempDir dir;
  const testing::PubFields k = pubFields(readFile(makeKey(dir, "k", "ed25519", 0, "x")));
  const std::pair<const char*, std::string> layouts[] = {
      {"no comment", k.type + " " + k.base64 + "\n"},
      {"no final line feed", k.type + " " + k.base64 + " last"},
      {"tabs and runs of spaces", k.type + "\t  " + k.base64 + " \t a comment  with  spaces\n"},
      {"comment and blank lines first",
       "# made by hand\n\n   \n" + k.type + " " + k.base64 + " after\n"},
      {"carriage return", k.type + " " + k.base64 + " dos\r\n"},
      {"carriage return, no comment", k.type + " " + k.base64 + "\r\n"},
      {"blanks after the comment", k.type + " " + k.base64 + " trailing  \n"},
  };
  for (const auto& [what, text] : layouts) {
    SCOPED_TRACE(what);
    writeFile(dir.file("layout.pub"), text);
    const std::vector<testing::KeygenLine> want = keygenLines(dir.file("layout.pub"));
    ASSERT_EQ(want.size(), 1u);
    const Outcome<PublicKeyLine> got = parsePublicKeyFile(text);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->key.fingerprint, want[0].fingerprint);
    EXPECT_EQ(got->key.bits, want[0].bits);
    // ssh-keygen says "no comment" where there is none.
    EXPECT_EQ(got->comment.empty() ? "no comment" : got->comment, want[0].comment);
  }
}

// Garbage in a .pub, and keys whose blob lies about itself: each is an error in words, on its own
// file, and the good key beside them is still listed.
TEST(SshKeys, BrokenPubFilesAreErrorsInWords) {
  TempDir dir;
  const testing::PubFields ed = pubFields(readFile(makeKey(dir, "good", "ed25519", 0, "good")));
  const testing::PubFields rsa = pubFields(readFile(makeKey(dir, "rsa", "rsa", 2048, "r")));
  const std::string edBlob = testing::unbase64(ed.base64);
  const std::vector<std::string> rsaParts = blobStrings(testing::unbase64(rsa.base64));
  const std::string pk32(32, 'k');
  const std::string point65 = "\x04" + std::string(64, 'p');
  const auto line = [](const std::string& type, const std::string& blob) {
    return type + " " + testing::base64(blob) + " c\n";
  };
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // a part of the error
  };
  const Case cases[] = {
      {"empty", "", "holds no key"},
      {"only comments", "# nothing\n\n", "holds no key"},
      {"words", "hello world\n", "not valid base64"},
      {"type only", "ssh-ed25519\n", "no key after its type"},
      {"bad base64", "ssh-ed25519 AAAA$AAA c\n", "not valid base64"},
      {"base64 cut", "ssh-ed25519 " + ed.base64.substr(0, ed.base64.size() - 3) + "\n",
       "not valid base64"},
      {"blob cut", line("ssh-ed25519", edBlob.substr(0, edBlob.size() - 1)), "ends before"},
      {"byte after the blob", line("ssh-ed25519", edBlob + "x"), "data after its end"},
      {"length past the end", line("ssh-ed25519", "\xff\xff\xff\xf0ssh-ed25519"), "too short"},
      {"no type in the blob", line("ssh-ed25519", std::string("\0\0", 2)), "too short"},
      {"type differs from the blob's", line("ssh-rsa", edBlob), "the line says ssh-rsa"},
      {"short ed25519 value", line("ssh-ed25519", sshString("ssh-ed25519") + sshString("abc")),
       "not 32 bytes"},
      {"wrong curve",
       line("ecdsa-sha2-nistp256",
            sshString("ecdsa-sha2-nistp256") + sshString("nistp384") + sshString(point65)),
       "curve is not nistp256"},
      {"short point",
       line("ecdsa-sha2-nistp384",
            sshString("ecdsa-sha2-nistp384") + sshString("nistp384") + sshString(point65)),
       "not an uncompressed point"},
      {"negative modulus",
       line("ssh-rsa", sshString("ssh-rsa") + sshString(rsaParts[1]) +
                           sshString("\x80" + rsaParts[2].substr(1))),
       "modulus is negative"},
      {"zero modulus",
       line("ssh-rsa",
            sshString("ssh-rsa") + sshString(rsaParts[1]) + sshString(std::string(3, '\0'))),
       "modulus is zero"},
      {"oversized modulus",
       line("ssh-rsa", sshString("ssh-rsa") + sshString(rsaParts[1]) +
                           sshString("\x01" + std::string(2100, 'n'))),
       "larger than 16384 bits"},
      {"dsa without y",
       line("ssh-dss",
            sshString("ssh-dss") + sshString("\x01") + sshString("\x01") + sshString("\x01")),
       "ends before its y"},
      {"sk key without application",
       line("sk-ssh-ed25519@openssh.com",
            sshString("sk-ssh-ed25519@openssh.com") + sshString(pk32)),
       "ends before its application"},
      {"unknown type", line("ssh-foo", sshString("ssh-foo") + sshString(pk32)),
       "keys of type ssh-foo are not shown"},
      {"certificate",
       line("ssh-ed25519-cert-v01@openssh.com",
            sshString("ssh-ed25519-cert-v01@openssh.com") + sshString(pk32)),
       "are not shown"},
      {"unprintable type", line("x", sshString("\x01\x02\n") + sshString(pk32)),
       "not one ssh knows"},
      {"binary file",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\0",
                   10),
       "no key after its type"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    writeFile(dir.file("bad" + std::to_string(i) + ".pub"), cases[i].text);
  }
  ASSERT_EQ(mkfifo(dir.file("fifo.pub").c_str(), 0644), 0);  // opened, never read from
  ASSERT_EQ(mkdir(dir.file("dir.pub").c_str(), 0755), 0);
  writeFile(dir.file("big.pub"), std::string(kMaxPublicKeyFile + 1, 'A'));

  LogRecorder& log = LogRecorder::installed();
  log.clear();
  const Outcome<std::vector<KeyFile>> keys = listKeys(dir.path());
  ASSERT_TRUE(keys) << keys.error();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const KeyFile* f = findKey(keys.value(), "bad" + std::to_string(i) + ".pub");
    ASSERT_NE(f, nullptr);
    ASSERT_FALSE(f->key);
    EXPECT_NE(f->key.error().find(cases[i].error), std::string::npos) << f->key.error();
    EXPECT_EQ(f->key.error().rfind(f->path + ": ", 0), 0u) << f->key.error();
    EXPECT_FALSE(f->hasPrivateKey);
  }
  const std::pair<const char*, const char*> special[] = {
      {"fifo.pub", "not a regular file"},
      {"dir.pub", "not a regular file"},
      {"big.pub", "larger than 65536 bytes"},
  };
  for (const auto& [name, error] : special) {
    const KeyFile* f = findKey(keys.value(), name);
    ASSERT_NE(f, nullptr) << name;
    ASSERT_FALSE(f->key) << name;
    EXPECT_NE(f->key.error().find(error), std::string::npos) << f->key.error();
  }
  const KeyFile* good = findKey(keys.value(), "good.pub");
  ASSERT_NE(good, nullptr);
  ASSERT_TRUE(good->key) << good->key.error();
  EXPECT_EQ(good->key->key.fingerprint, keygenLines(good->path).at(0).fingerprint);
  EXPECT_TRUE(good->hasPrivateKey);

  // Each broken file is logged once, and the listing once.
  const std::size_t broken = std::size(cases) + std::size(special);
  EXPECT_EQ(log.count("cannot read SSH public key"), broken);
  const std::vector<testing::LoggedEntry> listed = log.withMessage("listed SSH keys");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].field("keys"), std::to_string(broken + 2));
  EXPECT_EQ(listed[0].field("unreadable"), std::to_string(broken));
}

// The private keys are looked at with stat() only. An inotify watch on the directory sees every
// open of a file in it: after the listing, only .pub files (and the directory itself) have been
// opened. A private key beside a public one is still reported, and one that is not a regular file
// (a directory of that name) is not a private key.
TEST(SshKeys, PrivateKeysAreNeverOpened) {
  TempDir dir;
  makeKey(dir, "id_ed25519", "ed25519", 0, "a");
  makeKey(dir, "id_ecdsa", "ecdsa", 256, "b");
  makeKey(dir, "other", "ed25519", 0, "c");
  ASSERT_EQ(unlink(dir.file("other").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("other").c_str(), 0700), 0);
  ASSERT_EQ(chmod(dir.file("id_ecdsa").c_str(), 0), 0);

  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_OPEN | IN_ACCESS), 0);

  const Outcome<std::vector<KeyFile>> keys = listKeys(dir.path());

  std::vector<std::string> opened;
  alignas(inotify_event) char buf[8192];
  while (true) {
    const ssize_t n = read(watch, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      opened.emplace_back(ev->len > 0 ? ev->name : "");
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
  close(watch);

  ASSERT_TRUE(keys) << keys.error();
  ASSERT_EQ(keys->size(), 3u);
  bool sawPub = false;
  for (const std::string& name : opened) {
    if (name.empty()) continue;  // the directory itself
    EXPECT_TRUE(name.size() > 4 && name.substr(name.size() - 4) == ".pub") << "opened " << name;
    sawPub = true;
  }
  EXPECT_TRUE(sawPub) << "the watch saw no open at all";
  EXPECT_TRUE(findKey(keys.value(), "id_ed25519.pub")->hasPrivateKey);
  EXPECT_TRUE(findKey(keys.value(), "id_ecdsa.pub")->hasPrivateKey);
  EXPECT_FALSE(findKey(keys.value(), "other.pub")->hasPrivateKey);
}

// A directory that cannot be listed is the one failure of the whole listing, logged once.
TEST(SshKeys, AMissingDirectoryIsAnErrorInWords) {
  TempDir dir;
  LogRecorder& log = LogRecorder::installed();
  log.clear();
  const Outcome<std::vector<KeyFile>> keys = listKeys(dir.file("nothing"));
  ASSERT_FALSE(keys);
  EXPECT_EQ(keys.error(), dir.file("nothing") + ": No such file or directory");
  EXPECT_EQ(log.count("cannot list SSH keys"), 1u);
  EXPECT_EQ(log.count("listed SSH keys"), 0u);
}

}  // namespace
}  // namespace panel::ssh
