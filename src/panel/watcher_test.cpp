// The watcher against the kernel: links, addresses, bursts and overruns made for real in a
// network namespace of the test's own, and a resolver file of its own. Each test starts in a
// fresh namespace (unshare(CLONE_NEWNET), with lo up), inside the one scripts/in-netns made for
// the whole program, so that nothing a test does reaches the machine or the next test.
//
// The tests wait for what they expect by running the default main context until it holds, with
// a bound (kHang) that only a hung watcher reaches, never a slow machine. "Exactly once, in
// order" is checked by making a marker change last: rtnetlink delivers in order, so a line
// that was to come twice would have come before the marker's.
#include "panel/watcher.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <panel-platform/io/write_all.h>
#include <panel-platform/structlog/structlog.h>
#include <panel-platform/structlog/structlog_testing.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace panel {
namespace {

namespace structlog = platform::structlog;
using platform::testing::RunResult;
using Lines = std::vector<std::string>;

constexpr auto kHang = std::chrono::seconds(120);

// Runs the default main context until `done()` holds; false when kHang passed first. A timer
// wakes the loop now and then so that the bound is checked even when nothing else happens.
bool pumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kHang;
  const guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      held = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return held;
}

// Runs everything that is ready now, without waiting.
void pumpPending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Runs a command to its end; its failure fails the test.
void run(const std::vector<std::string>& argv) {
  const RunResult r = platform::testing::runProcess(argv, platform::testing::StderrMode::Pipe);
  std::string command;
  for (const std::string& a : argv) command += a + " ";
  ASSERT_EQ(r.exitCode, 0) << command << ": " << r.stderrText;
}

std::string output(const std::vector<std::string>& argv) {
  platform::testing::RunOptions options;
  options.captureStdout = true;
  const RunResult r = platform::testing::runProcess(argv, options);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  return r.stdoutText;
}

bool writeFile(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = !platform::io::writeAll(fd, text);
  return ::close(fd) == 0 && written;
}

// The kernel's links and addresses as `ip` reads them, in the form the tests compare:
// "INDEX NAME up|down ADDRESS/PREFIX..." with the addresses sorted.
std::vector<std::string> kernelLinks() {
  std::map<int, std::string> names;
  std::map<int, bool> up;
  std::map<int, std::vector<std::string>> addresses;
  std::istringstream links(output({"ip", "-o", "link", "show"}));
  for (std::string line; std::getline(links, line);) {
    // "4: v0@v1: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 ..."
    std::istringstream words(line);
    std::string index;
    std::string name;
    std::string flags;
    words >> index >> name >> flags;
    const int i = std::stoi(index);
    name = name.substr(0, name.find_first_of("@:"));
    names[i] = name;
    std::istringstream list(flags.substr(1, flags.size() - 2));
    up[i] = false;
    for (std::string flag; std::getline(list, flag, ',');) up[i] = up[i] || flag == "UP";
  }
  std::istringstream addrs(output({"ip", "-o", "address", "show"}));
  for (std::string line; std::getline(addrs, line);) {
    // "1: lo    inet 127.0.0.1/8 scope host lo\       valid_lft forever ..."
    std::istringstream words(line);
    std::string index;
    std::string name;
    std::string family;
    std::string address;
    words >> index >> name >> family >> address;
    addresses[std::stoi(index)].push_back(address);
  }
  std::vector<std::string> out;
  for (auto& [i, name] : names) {
    std::vector<std::string>& list = addresses[i];
    std::sort(list.begin(), list.end());
    std::string entry = std::to_string(i) + " " + name + (up[i] ? " up" : " down");
    for (const std::string& a : list) entry += " " + a;
    out.push_back(entry);
  }
  return out;
}

// The watcher's state in kernelLinks()'s form.
std::vector<std::string> watcherLinks(const HostState& state) {
  std::vector<std::string> out;
  for (const Interface& i : state.interfaces) {
    std::vector<std::string> list;
    for (const InterfaceAddress& a : i.addresses) list.push_back(a.withPrefix());
    std::sort(list.begin(), list.end());
    std::string entry = std::to_string(i.index) + " " + i.name + (i.up ? " up" : " down");
    for (const std::string& a : list) entry += " " + a;
    out.push_back(entry);
  }
  return out;
}

// A change's line. The default logger's text formatter writes the fields sorted by name, and
// quotes a value with a colon (an IPv6 address).
std::string info(const std::string& fields) {
  return "level=info msg=\"host changed\" " + fields;
}

std::string quoted(const std::string& address) {
  return address.find(':') == std::string::npos ? address : "\"" + address + "\"";
}
std::string added(const std::string& ifname, const std::string& address) {
  return info("address=" + quoted(address) + " event=address-added ifname=" + ifname);
}
std::string removed(const std::string& ifname, const std::string& address) {
  return info("address=" + quoted(address) + " event=address-removed ifname=" + ifname);
}
std::string linkEvent(const std::string& event, const std::string& ifname) {
  return info("event=" + event + " ifname=" + ifname);
}

const std::string kMarkerAddress = "127.0.0.254/32";

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << "a network namespace for the test";
    run({"ip", "link", "set", "lo", "up"});
    // New links get no IPv6 link-local address: one would come when the kernel sees a carrier,
    // between the steps the tests make.
    ASSERT_TRUE(writeFile("/proc/sys/net/ipv6/conf/default/addr_gen_mode", "1\n"));
    dir_ = std::filesystem::temp_directory_path() /
           ("watcher_test." + std::to_string(::getpid()) + "." +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    resolvConf_ = (dir_ / "resolv.conf").string();
    ASSERT_TRUE(writeFile(resolvConf_, "nameserver 127.0.0.53\nsearch start.test\n"));
    log_ = std::make_shared<structlog::testing::MemoryOutput>();
    structlog::defaultLogger().setOutput(log_);
  }

  void TearDown() override {
    structlog::defaultLogger().setOutput(nullptr);
    std::filesystem::remove_all(dir_);
  }

  // The lines logged so far, without their time.
  Lines lines() const {
    Lines out;
    for (const std::string& line : log_->lines()) {
      std::string l = line.substr(std::min(line.find("level="), line.size()));
      if (!l.empty() && l.back() == '\n') l.pop_back();
      out.push_back(l);
    }
    return out;
  }

  // Runs the loop until `count` lines are there.
  ::testing::AssertionResult awaitLines(std::size_t count) {
    if (pumpUntil([&] { return log_->lines().size() >= count; })) {
      return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "waited for " << count << " lines; there are " << log_->lines().size() << ":";
    for (const std::string& l : lines()) failure << "\n  " << l;
    return failure;
  }

  // Adds the marker address and waits for its line: every line of what came before it is there
  // by then, and the marker's line is the last.
  void mark() {
    const std::size_t before = log_->lines().size();
    run({"ip", "address", "add", kMarkerAddress, "dev", "lo"});
    ASSERT_TRUE(awaitLines(before + 1));
    ASSERT_EQ(lines().back(), added("lo", kMarkerAddress));
  }

  std::filesystem::path dir_;
  std::string resolvConf_;
  std::shared_ptr<structlog::testing::MemoryOutput> log_;
};

TEST_F(WatcherTest, StartReadsTheWholeState) {
  run({"ip", "address", "add", "127.0.0.2/8", "dev", "lo"});
  run({"ip", "address", "add", "2001:db8::7/64", "dev", "lo"});
  run({"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"});
  run({"ip", "address", "add", "192.0.2.1/24", "dev", "v0"});
  run({"ip", "address", "add", "192.0.2.9/24", "dev", "v1"});
  run({"ip", "link", "set", "v0", "up"});

  Watcher watcher(resolvConf_);
  EXPECT_TRUE(watcher.state().interfaces.empty());
  ASSERT_FALSE(watcher.start());
  EXPECT_EQ(watcherLinks(watcher.state()), kernelLinks());
  EXPECT_EQ(watcher.state().interfaces.size(), 3u);
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(watcher.state().hostname, host);
  EXPECT_EQ(watcher.state().resolver, (ResolverConfig{{"127.0.0.53"}, {"start.test"}, ""}));
  // The scope and family as the kernel has them.
  const Interface& lo = watcher.state().interfaces.front();
  EXPECT_EQ(lo.name, "lo");
  EXPECT_TRUE(lo.up);
  const auto find = [&](const std::string& text) {
    return std::find_if(lo.addresses.begin(), lo.addresses.end(),
                        [&](const InterfaceAddress& a) { return a.address == text; });
  };
  ASSERT_NE(find("127.0.0.1"), lo.addresses.end());
  EXPECT_EQ(find("127.0.0.1")->scope, InterfaceAddress::Scope::Host);
  ASSERT_NE(find("2001:db8::7"), lo.addresses.end());
  EXPECT_EQ(find("2001:db8::7")->family, InterfaceAddress::Family::IPv6);
  EXPECT_EQ(find("2001:db8::7")->scope, InterfaceAddress::Scope::Global);

  // The start itself is no change. A second start does nothing.
  ASSERT_FALSE(watcher.start());
  pumpPending();
  mark();
  EXPECT_EQ(lines(), Lines{added("lo", kMarkerAddress)});
}

// The changes of a step where the kernel decides the order among links: the same lines, and
// each link's own lines in the order given.
void expectStep(const Lines& got, const Lines& want) {
  EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()),
            std::multiset<std::string>(want.begin(), want.end()));
  auto of = [](const Lines& lines, const std::string& ifname) {
    Lines out;
    for (const std::string& l : lines) {
      if (l.find(" ifname=" + ifname + " ") != std::string::npos ||
          l.ends_with(" ifname=" + ifname)) {
        out.push_back(l);
      }
    }
    return out;
  };
  for (const char* ifname : {"lo", "v0", "v1", "v9"}) {
    EXPECT_EQ(of(got, ifname), of(want, ifname)) << ifname;
  }
}

TEST_F(WatcherTest, FollowsLinksAndAddresses) {
  Watcher watcher(resolvConf_);
  struct Seen {
    Change change;
    HostState state;
  };
  std::vector<Seen> seen;
  watcher.onChange([&](const HostState& state, const Change& c) { seen.push_back({c, state}); });
  ASSERT_FALSE(watcher.start());

  struct Step {
    std::vector<std::vector<std::string>> commands;
    Lines lines;
  };
  const Step steps[] = {
      {{{"ip", "address", "add", "127.0.0.2/8", "dev", "lo"}}, {added("lo", "127.0.0.2/8")}},
      {{{"ip", "address", "add", "2001:db8::7/64", "dev", "lo"}}, {added("lo", "2001:db8::7/64")}},
      {{{"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"}},
       {linkEvent("link-added", "v0"), linkEvent("link-added", "v1")}},
      {{{"ip", "address", "add", "192.0.2.1/24", "dev", "v0"}}, {added("v0", "192.0.2.1/24")}},
      {{{"ip", "link", "set", "v0", "up"}}, {linkEvent("link-up", "v0")}},
      // The carrier comes on both ends: no change of its own.
      {{{"ip", "link", "set", "v1", "up"}}, {linkEvent("link-up", "v1")}},
      {{{"ip", "address", "add", "2001:db8:1::1/64", "dev", "v0"}},
       {added("v0", "2001:db8:1::1/64")}},
      // Down, a link loses its IPv6 addresses (keep_addr_on_down is off) and keeps its IPv4 ones.
      {{{"ip", "link", "set", "v0", "down"}},
       {linkEvent("link-down", "v0"), removed("v0", "2001:db8:1::1/64")}},
      {{{"ip", "address", "delete", "127.0.0.2/8", "dev", "lo"}}, {removed("lo", "127.0.0.2/8")}},
      {{{"ip", "link", "set", "v0", "up"}}, {linkEvent("link-up", "v0")}},
      // A new name is no change; the state follows it.
      {{{"ip", "link", "set", "v1", "down"}, {"ip", "link", "set", "v1", "name", "v9"}},
       {linkEvent("link-down", "v1")}},
      // Removing one end removes both: each goes down, loses its addresses, and goes.
      {{{"ip", "link", "delete", "v0"}},
       {linkEvent("link-down", "v0"), removed("v0", "192.0.2.1/24"),
        linkEvent("link-removed", "v0"), linkEvent("link-removed", "v9")}},
  };
  Lines all;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.lines.front());
    const std::size_t before = lines().size();
    for (const auto& command : step.commands) run(command);
    ASSERT_TRUE(awaitLines(before + step.lines.size()));
    const Lines now = lines();
    expectStep(Lines(now.begin() + static_cast<long>(before), now.end()), step.lines);
    all.insert(all.end(), now.begin() + static_cast<long>(before), now.end());
    EXPECT_EQ(watcherLinks(watcher.state()), kernelLinks());
  }
  mark();
  all.push_back(added("lo", kMarkerAddress));
  EXPECT_EQ(lines(), all);

  // The observer saw each change, after its line, with the state as it was after it.
  ASSERT_EQ(seen.size(), all.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const Change& c = seen[i].change;
    const std::string line = c.kind == Change::Kind::AddressAdded
                                 ? added(c.ifname, c.address.withPrefix())
                             : c.kind == Change::Kind::AddressRemoved
                                 ? removed(c.ifname, c.address.withPrefix())
                                 : linkEvent(std::string(eventName(c.kind)), c.ifname);
    EXPECT_EQ(line, all[i]);
    const auto& interfaces = seen[i].state.interfaces;
    const auto it = std::find_if(interfaces.begin(), interfaces.end(),
                                 [&](const Interface& x) { return x.index == c.index; });
    const bool linkThere = it != interfaces.end();
    const bool addressThere =
        linkThere &&
        std::find_if(it->addresses.begin(), it->addresses.end(), [&](const InterfaceAddress& a) {
          return a.withPrefix() == c.address.withPrefix();
        }) != it->addresses.end();
    switch (c.kind) {
      case Change::Kind::LinkAdded:
        EXPECT_TRUE(linkThere) << line;
        break;
      case Change::Kind::LinkRemoved:
        EXPECT_FALSE(linkThere) << line;
        break;
      case Change::Kind::LinkUp:
      case Change::Kind::LinkDown:
        ASSERT_TRUE(linkThere) << line;
        EXPECT_EQ(it->up, c.kind == Change::Kind::LinkUp) << line;
        break;
      case Change::Kind::AddressAdded:
        EXPECT_TRUE(addressThere) << line;
        break;
      case Change::Kind::AddressRemoved:
        EXPECT_FALSE(addressThere) << line;
        break;
      case Change::Kind::ResolverChanged:
        ADD_FAILURE() << line;
        break;
    }
  }
}

TEST_F(WatcherTest, Observers) {
  Watcher watcher(resolvConf_);
  Lines first;
  Lines second;
  Lines late;
  Watcher::ObserverId secondId = 0;
  bool addedLate = false;
  // The first observer removes the second after its first change, and adds a third.
  watcher.onChange([&](const HostState&, const Change& c) {
    first.push_back(c.address.withPrefix());
    if (!addedLate) {
      addedLate = true;
      watcher.removeObserver(secondId);
      watcher.onChange(
          [&](const HostState&, const Change& d) { late.push_back(d.address.withPrefix()); });
    }
  });
  secondId = watcher.onChange(
      [&](const HostState&, const Change& c) { second.push_back(c.address.withPrefix()); });
  ASSERT_FALSE(watcher.start());
  run({"ip", "address", "add", "127.0.0.2/8", "dev", "lo"});
  ASSERT_TRUE(awaitLines(1));
  run({"ip", "address", "add", "127.0.0.3/8", "dev", "lo"});
  ASSERT_TRUE(awaitLines(2));
  EXPECT_EQ(first, (Lines{"127.0.0.2/8", "127.0.0.3/8"}));
  EXPECT_EQ(second, Lines{});  // removed before its turn at the first change
  EXPECT_EQ(late, Lines{"127.0.0.3/8"});
}

// A batch file for `ip -batch`: `count` addresses 127.2.x.y/32 on lo, added or deleted.
std::string batch(const std::string& verb, int count, Lines& addresses) {
  std::string text;
  addresses.clear();
  for (int n = 0; n < count; ++n) {
    const std::string a =
        "127.2." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1) + "/32";
    addresses.push_back(a);
    text += "address " + verb + " " + a + " dev lo\n";
  }
  return text;
}

// 1000 addresses added while the loop runs beside `ip`, then removed while it does not: the
// notifications wait in the receive buffer, and the source's one dispatch reads them all.
TEST_F(WatcherTest, ABurstLosesNothing) {
  Watcher watcher(resolvConf_);
  ASSERT_FALSE(watcher.start());
  const std::string file = (dir_ / "batch").string();
  Lines addresses;
  ASSERT_TRUE(writeFile(file, batch("add", 1000, addresses)));
  platform::testing::ForkedChild ip([&] {
    ::execlp("ip", "ip", "-batch", file.c_str(), static_cast<char*>(nullptr));
    return 127;
  });
  ASSERT_TRUE(awaitLines(addresses.size()));
  ASSERT_EQ(ip.wait().exitCode, 0);
  Lines want;
  for (const std::string& a : addresses) want.push_back(added("lo", a));
  EXPECT_EQ(lines(), want);
  EXPECT_EQ(watcherLinks(watcher.state()), kernelLinks());

  ASSERT_TRUE(writeFile(file, batch("delete", 1000, addresses)));
  // Each request's notification is queued before `ip` gets its answer.
  run({"ip", "-batch", file});
  EXPECT_TRUE(g_main_context_iteration(nullptr, FALSE));
  for (const std::string& a : addresses) want.push_back(removed("lo", a));
  EXPECT_EQ(lines(), want);
  EXPECT_EQ(watcherLinks(watcher.state()), kernelLinks());
  mark();
  EXPECT_EQ(lines().size(), 2001u);
}

TEST_F(WatcherTest, AnOverrunReadsTheStateAgain) {
  // The smallest buffer the kernel allows: a few notifications, and the burst overruns it while
  // the loop does not run.
  Watcher watcher(resolvConf_, WatcherOptions{.receiveBufferBytes = 1});
  Lines seen;
  watcher.onChange([&](const HostState&, const Change& c) {
    seen.push_back(added(c.ifname, c.address.withPrefix()));
  });
  ASSERT_FALSE(watcher.start());
  run({"ip", "address", "add", "127.0.0.2/8", "dev", "lo"});
  ASSERT_TRUE(awaitLines(1));
  Lines addresses;
  const std::string file = (dir_ / "batch").string();
  ASSERT_TRUE(writeFile(file, batch("add", 1000, addresses)));
  run({"ip", "-batch", file});
  // The burst's first address removed again (its addition is among the few notifications the
  // buffer kept, its removal is lost), and the one added before it: the new reading has to
  // remove as well as add, and what was queued before the loss must not undo it.
  run({"ip", "address", "delete", addresses[0], "dev", "lo"});
  run({"ip", "address", "delete", "127.0.0.2/8", "dev", "lo"});

  const std::string warning =
      "level=warning msg=\"lost events, read the host state again\" "
      "error=\"No buffer space available\"";
  ASSERT_TRUE(pumpUntil([&] {
    const Lines l = lines();
    return std::find(l.begin(), l.end(), warning) != l.end() &&
           watcherLinks(watcher.state()) == kernelLinks();
  })) << "no warning, or a state unlike the kernel's";
  mark();

  std::multiset<std::string> want;
  for (std::size_t n = 1; n < addresses.size(); ++n) want.insert(added("lo", addresses[n]));
  want.insert(removed("lo", "127.0.0.2/8"));
  const Lines got = lines();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0], added("lo", "127.0.0.2/8"));
  EXPECT_EQ(got[1], warning);
  EXPECT_EQ(got.back(), added("lo", kMarkerAddress));
  // Every difference once, the warning once.
  EXPECT_EQ(std::multiset<std::string>(got.begin() + 2, got.end() - 1), want);
  EXPECT_EQ(std::count(got.begin(), got.end(), warning), 1);
  EXPECT_EQ(seen.size(), got.size() - 1);
  EXPECT_EQ(watcherLinks(watcher.state()), kernelLinks());
}

TEST_F(WatcherTest, FollowsTheResolverFile) {
  Watcher watcher(resolvConf_);
  std::vector<ResolverConfig> seen;
  watcher.onChange([&](const HostState& state, const Change& c) {
    EXPECT_EQ(c.kind, Change::Kind::ResolverChanged);
    EXPECT_EQ(state.resolver, c.resolver);
    seen.push_back(c.resolver);
  });
  ASSERT_FALSE(watcher.start());
  const std::string tmp = (dir_ / "resolv.conf.new").string();
  const std::string malformed =
      "nameserver\nnameserver not-an-address\n nameserver 192.0.2.1\nsearch\ngarbage \x01\xff\n"
      "nameserver 192.0.2.2 trailing words\ndomain d.test e.test\n";
  const std::string resolver = info("event=resolver-changed ");
  const std::string gone =
      info("error=\"No such file or directory\" event=resolver-changed nameservers= search=");
  struct Step {
    const char* what;
    std::function<void()> change;
    std::string line;  // empty: no change, no line
    ResolverConfig state;
  };
  const Step steps[] = {
      {"changed in place",
       [&] {
         ASSERT_TRUE(writeFile(resolvConf_,
                               "nameserver 192.0.2.53\nnameserver ::1\nsearch a.test b.test\n"));
       },
       resolver + "nameservers=\"192.0.2.53,::1\" search=\"a.test,b.test\"",
       {{"192.0.2.53", "::1"}, {"a.test", "b.test"}, ""}},
      {"replaced by a rename",
       [&] {
         ASSERT_TRUE(writeFile(tmp, "nameserver 127.0.0.1\ndomain c.test\n"));
         ASSERT_EQ(std::rename(tmp.c_str(), resolvConf_.c_str()), 0);
       },
       resolver + "nameservers=127.0.0.1 search=c.test",
       {{"127.0.0.1"}, {"c.test"}, ""}},
      {"removed",
       [&] { ASSERT_EQ(::unlink(resolvConf_.c_str()), 0); },
       gone,
       {{}, {}, "No such file or directory"}},
      {"created again",
       [&] { ASSERT_TRUE(writeFile(resolvConf_, "nameserver 127.0.0.2\n")); },
       resolver + "nameservers=127.0.0.2 search=",
       {{"127.0.0.2"}, {}, ""}},
      {"malformed lines: what the resolver would read",
       [&] { ASSERT_TRUE(writeFile(resolvConf_, malformed)); },
       resolver + "nameservers=192.0.2.2 search=d.test",
       {{"192.0.2.2"}, {"d.test"}, ""}},
      {"moved away",
       [&] { ASSERT_EQ(std::rename(resolvConf_.c_str(), tmp.c_str()), 0); },
       gone,
       {{}, {}, "No such file or directory"}},
      {"moved back",
       [&] { ASSERT_EQ(std::rename(tmp.c_str(), resolvConf_.c_str()), 0); },
       resolver + "nameservers=192.0.2.2 search=d.test",
       {{"192.0.2.2"}, {"d.test"}, ""}},
      // Last: the step after one that changes nothing could take its line from this one's
      // late events instead of its own.
      {"written again the same: no change",
       [&] { ASSERT_TRUE(writeFile(resolvConf_, malformed)); },
       "",
       {{"192.0.2.2"}, {"d.test"}, ""}},
  };
  Lines want;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    if (s.line.empty()) continue;
    want.push_back(s.line);
    ASSERT_TRUE(awaitLines(want.size()));
    EXPECT_EQ(lines(), want);
    EXPECT_EQ(watcher.state().resolver, s.state);
  }
  // A last change, whose line comes after any that were still to come.
  ASSERT_TRUE(writeFile(resolvConf_, "nameserver 192.0.2.99\n"));
  want.push_back(resolver + "nameservers=192.0.2.99 search=");
  ASSERT_TRUE(awaitLines(want.size()));
  EXPECT_EQ(lines(), want);
  EXPECT_EQ(seen.size(), want.size());
}

// Descriptors open in this process now.
std::set<std::string> openFds() {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    out.insert(e.path().filename().string());
  }
  return out;
}

TEST_F(WatcherTest, DestroyedItLeavesNothingBehind) {
  // GIO's own descriptors (its worker's inotify and wakeup) come with its first monitor and stay.
  {
    ResolvConfMonitor warm(resolvConf_);
    ASSERT_FALSE(warm.start([](const ResolverConfig&) {}));
  }
  pumpPending();
  const std::set<std::string> before = openFds();
  auto first = std::make_unique<Watcher>(resolvConf_);
  ASSERT_FALSE(first->start());
  GSource* source = g_main_context_find_source_by_user_data(nullptr, first.get());
  ASSERT_NE(source, nullptr);
  g_source_ref(source);
  first.reset();
  EXPECT_TRUE(g_source_is_destroyed(source));
  g_source_unref(source);
  EXPECT_EQ(openFds(), before);

  // What changes now is another watcher's alone: each change one line, none from the first.
  Watcher witness(resolvConf_);
  ASSERT_FALSE(witness.start());
  run({"ip", "address", "add", "127.0.0.3/8", "dev", "lo"});
  ASSERT_TRUE(awaitLines(1));
  ASSERT_TRUE(writeFile(resolvConf_, "nameserver 192.0.2.7\n"));
  ASSERT_TRUE(awaitLines(2));
  mark();
  EXPECT_EQ(lines(), (Lines{added("lo", "127.0.0.3/8"),
                            info("event=resolver-changed nameservers=192.0.2.7 search="),
                            added("lo", kMarkerAddress)}));
}

}  // namespace
}  // namespace panel

// Changes links and addresses: only ever inside a namespace of its own.
int main(int argc, char** argv) {
  if (::geteuid() != 0) {
    std::fputs("watcher_test: skipped: needs root (a network namespace of its own)\n", stderr);
    return 77;
  }
  struct stat self {};
  struct stat init {};
  if (::stat("/proc/self/ns/net", &self) != 0 ||
      (::stat("/proc/1/ns/net", &init) == 0 && self.st_ino == init.st_ino)) {
    std::fputs(
        "watcher_test: run it in a network namespace of its own: scripts/in-netns "
        "watcher_test\n",
        stderr);
    return 2;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
