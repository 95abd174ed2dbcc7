/*
 * Checks the destination parser from both sides, then the launch. Accepted texts are parsed,
 * turned into an argument vector and given to the real ssh, so the table is held against ssh's own
 * reading and not only against this code's. Refused texts are matched against a part of the error,
 * which also shows the check that stopped them. The last test puts a recorder in xterm's place and
 * compares the arguments it was started with.
 */
#include "panel/ssh_connect.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "panel/panel_testing.h"

namespace panel::ssh {
namespace {

using testing::LogRecorder;
using testing::readFile;
using testing::runLoopUntil;
using testing::TempDir;

// What ssh itself makes of an argument vector: `ssh -G` prints the configuration it would
// connect with (no user configuration: -F /dev/null) and connects to nothing.
struct SshView {
  // A field stays empty when ssh prints no such line, as when it refuses the arguments, so the
  // comparison with the wanted value fails.
  std::string user;
  std::string hostname;
  std::string port;
};
SshView sshView(const std::vector<std::string>& argv) {
  std::vector<std::string> g = argv;
  // Inserted right after the program name: behind "--" ssh would no longer read them as options.
  g.insert(g.begin() + 1, {"-F", "/dev/null", "-G"});
  const testing::Peer p = testing::runPeer(g);
  SshView v;
  for (const std::string& line : platform::testing::splitLines(p.out)) {
    // In a line without a space find() gives npos, npos + 1 wraps to 0, and key and value are both
    // the whole line.
    const std::size_t sp = line.find(' ');
    const std::string key = line.substr(0, sp);
    const std::string value = line.substr(sp + 1);
    if (key == "user") v.user = value;
    if (key == "hostname") v.hostname = value;
    if (key == "port") v.port = value;
  }
  return v;
}

// Each accepted form: what it is taken to be, and that ssh, given the vector built from it,
// reads the same user, host and port.
TEST(SshDestination, AcceptedFormsReachSshAsMeant) {
  struct Case {
    const char* text;
    // In the order of Destination's fields: user, host, port, ipv6, argument.
    Destination want;
  };
  const Case cases[] = {
      {"build", {"", "build", 0, false, "build"}},
      {"build.example.org", {"", "build.example.org", 0, false, "build.example.org"}},
      {"my_box-2", {"", "my_box-2", 0, false, "my_box-2"}},
      {"ann@build.example.org", {"ann", "build.example.org", 0, false, "ann@build.example.org"}},
      {"192.0.2.7", {"", "192.0.2.7", 0, false, "192.0.2.7"}},
      {"root@192.0.2.7:2222", {"root", "192.0.2.7", 2222, false, "root@192.0.2.7"}},
      {"build:22", {"", "build", 22, false, "build"}},
      {"2001:db8::7", {"", "2001:db8::7", 0, true, "2001:db8::7"}},
      {"ann@2001:db8::7", {"ann", "2001:db8::7", 0, true, "ann@2001:db8::7"}},
      {"[2001:db8::7]", {"", "2001:db8::7", 0, true, "2001:db8::7"}},
      {"[::1]:65535", {"", "::1", 65535, true, "::1"}},
      {"a.b-c@[2001:db8::7]:1", {"a.b-c", "2001:db8::7", 1, true, "a.b-c@2001:db8::7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Outcome<Destination> d = parseDestination(c.text);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d.value(), c.want);
    const std::vector<std::string> argv = sshArgv(d.value());
    if (c.want.port == 0) {
      EXPECT_EQ(argv, (std::vector<std::string>{"ssh", "--", c.want.argument}));
    } else {
      EXPECT_EQ(argv, (std::vector<std::string>{"ssh", "-p", std::to_string(c.want.port), "--",
                                                c.want.argument}));
    }
    const SshView v = sshView(argv);
    EXPECT_EQ(v.hostname, c.want.host);
    // 22 is ssh's default port, and with -F /dev/null no configuration file changes it.
    EXPECT_EQ(v.port, c.want.port == 0 ? "22" : std::to_string(c.want.port));
    // Without a user ssh fills in the local user's name, which differs from machine to machine.
    if (!c.want.user.empty()) {
      EXPECT_EQ(v.user, c.want.user);
    }
  }
}

// Each refused form, with the reason in words.
TEST(SshDestination, RefusedFormsSayWhy) {
  struct Case {
    // A std::string, because one text has a NUL inside: taken from a plain C string it would end
    // at "build" and be accepted.
    std::string text;
    const char* error;  // a part of the error
  };
  // Several texts sit one step beyond a limit: 254 characters, port 0, port 65536. "-ann@build"
  // and "-@host" are stopped by the check on the whole text, ".ann@build" only by the user name's.
  const Case cases[] = {
      {"", "No host given"},
      {"-oProxyCommand=touch /tmp/x", "start with '-'"},
      {"-p", "start with '-'"},
      {"ann@-oProxyCommand=x", "may not start with '-'"},
      {"-@host", "start with '-'"},
      {"build example", "space"},
      {"build\texample", "control character"},
      {"build\nexample", "control character"},
      {std::string("build\0x", 7), "control character"},
      {"build\x7f", "control character"},
      {"b\xc3\xbcild", "other than ASCII"},
      {"build;rm", "only letters, digits"},
      {"$(id)", "starts with a letter or a digit"},
      {"`id`.example", "starts with a letter or a digit"},
      {"host%h", "only letters, digits"},
      {"h'x", "only letters, digits"},
      {"a..b", "empty label"},
      {".build", "starts with a letter or a digit"},
      {std::string(254, 'a'), "longer than 253"},
      {"@build", "no user name"},
      {"a@b@c", "more than one '@'"},
      {"ann;x@build", "user name holds only"},
      {"-ann@build", "start with '-'"},
      {".ann@build", "may not start with '-' or '.'"},
      {"build:0", "port"},
      {"build:65536", "port"},
      {"build:22x", "port"},
      {"build:", "port"},
      {"[2001:db8::7]:", "port"},
      {"[2001:db8::7", "without ']'"},
      {"[build]", "only an IPv6 address goes in brackets"},
      {"[::1]x", "only ':PORT' may follow"},
      {"2001:db8::7:22:x", "not an IPv6 address"},
      {"fe80::1%eth0", "not an IPv6 address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Outcome<Destination> d = parseDestination(c.text);
    // The message is evaluated only when the assertion fails, which is when `d` does hold a
    // destination.
    ASSERT_FALSE(d) << d->argument;
    EXPECT_NE(d.error().find(c.error), std::string::npos) << d.error();
  }
}

// Connect opens the user's terminal running ssh to the destination; a refused destination
// starts nothing and is logged once.
TEST(SshConnect, OpensTheTerminalRunningSshOrRefuses) {
  TempDir bin;
  const std::string record = bin.file("record");
  testing::writeRecorder(bin.file("xterm"), record);
  // PATH now holds only the temporary directory, so an xterm found through it is the recorder.
  setenv("PATH", bin.path().c_str(), 1);
  unsetenv("TERMINAL");
  LogRecorder& log = LogRecorder::installed();
  log.clear();

  const Outcome<terminal::Started> refused = connect("-oProxyCommand=x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(log.count("refused an SSH destination"), 1u);
  EXPECT_EQ(log.count("opened a terminal"), 0u);

  bool exited = false;
  Outcome<terminal::Started> t =
      connect("ann@[2001:db8::7]:2222", [&](const terminal::Exit&) { exited = true; });
  ASSERT_TRUE(t) << t.error();
  // The record is read only after the exit has been reported. `exited` is captured by reference,
  // so it has to outlive the callback.
  ASSERT_TRUE(runLoopUntil([&] { return exited; }));
  const std::vector<std::string> lines = platform::testing::splitLines(readFile(record));
  // One leading line that is not compared, then the six arguments. The size is asserted first
  // because begin() + 1 needs a line to skip.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{"-e", "ssh", "-p", "2222", "--", "ann@2001:db8::7"}));
}

}  // namespace
}  // namespace panel::ssh
