// The host snapshot: resolv.conf as the resolver reads it, and this host's interfaces as the
// kernel has them, in a network namespace of the test's own (root only).
#include "panel/host_snapshot.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace panel {
namespace {

using Strings = std::vector<std::string>;

TEST(ResolvConf, NameServersInOrderAndTheLastSearchLine) {
  struct Case {
    const char* text;
    Strings nameservers;
    Strings search;
  } cases[] = {
      {"", {}, {}},
      {"nameserver 192.0.2.1\nnameserver 2001:db8::53\n", {"192.0.2.1", "2001:db8::53"}, {}},
      // Comments from '#' or ';', anywhere on a line; blanks and tabs between words.
      {"# local\nnameserver\t192.0.2.1 ; the router\n;nameserver 192.0.2.9\n", {"192.0.2.1"}, {}},
      // The last of search and domain wins, whole.
      {"search a.example b.example\ndomain c.example\n", {}, {"c.example"}},
      {"domain c.example\nsearch  a.example\tb.example\n", {}, {"a.example", "b.example"}},
      // Other options, a nameserver line without an address, no final line feed.
      {"options ndots:2\nnameserver\nnameserver 192.0.2.2", {"192.0.2.2"}, {}},
      {"search\n", {}, {}},
  };
  for (const Case& c : cases) {
    const ResolverConfig r = parseResolvConf(c.text);
    EXPECT_EQ(r.nameservers, c.nameservers) << c.text;
    EXPECT_EQ(r.search, c.search) << c.text;
    EXPECT_EQ(r.error, "") << c.text;
  }
}

TEST(ResolvConf, AFileThatCannotBeReadSaysWhy) {
  const ResolverConfig r = readResolvConf("/nonexistent/resolv.conf");
  EXPECT_EQ(r.error, "/nonexistent/resolv.conf: No such file or directory");
  EXPECT_TRUE(r.nameservers.empty());

  char path[] = "/tmp/resolv-test-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string text = "nameserver 127.0.0.53\nsearch lan\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  const ResolverConfig f = readResolvConf(path);
  unlink(path);
  EXPECT_EQ(f.nameservers, Strings{"127.0.0.53"});
  EXPECT_EQ(f.search, Strings{"lan"});
}

// In a network namespace of its own the host has one interface, lo: down without addresses, then
// up with the kernel's loopback addresses and one of the test's under a label (root only).
TEST(Snapshot, TheInterfacesOfANamespaceOfOurOwn) {
  if (!platform::testing::isRoot()) GTEST_SKIP() << "a network namespace needs root";
  const auto r = platform::testing::runInChild([] {
    // The interfaces' states come from sysfs, which shows the network namespace it was mounted
    // in: a sysfs of the new namespace's own, in a mount namespace of the child's own.
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
      return 77;
    }
    const HostState down = readHostSnapshot();
    if (down.interfaces.size() != 1) return 10;
    const Interface& lo = down.interfaces[0];
    if (lo.name != "lo" || lo.index != 1 || lo.up || lo.running || !lo.addresses.empty()) {
      return 11;
    }
    if (lo.operState != "down") return 12;

    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq req{};
    std::strcpy(req.ifr_name, "lo");
    if (s < 0 || ioctl(s, SIOCGIFFLAGS, &req) != 0) return 20;
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
    if (ioctl(s, SIOCSIFFLAGS, &req) != 0) return 21;
    // And an address under a label of lo's, with a prefix that is not whole bytes.
    ifreq alias{};
    std::strcpy(alias.ifr_name, "lo:1");
    auto* in = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
    in->sin_family = AF_INET;
    if (inet_pton(AF_INET, "192.0.2.9", &in->sin_addr) != 1 || ioctl(s, SIOCSIFADDR, &alias) != 0)
      return 22;
    in = reinterpret_cast<sockaddr_in*>(&alias.ifr_netmask);
    in->sin_family = AF_INET;
    if (inet_pton(AF_INET, "255.255.255.240", &in->sin_addr) != 1 ||
        ioctl(s, SIOCSIFNETMASK, &alias) != 0)
      return 23;
    close(s);

    const HostState up = readHostSnapshot();
    if (up.interfaces.size() != 1) return 30;
    const Interface& u = up.interfaces[0];
    if (!u.up || !u.running || u.operState != "unknown") return 31;
    InterfaceAddress v4;
    v4.family = InterfaceAddress::Family::IPv4;
    v4.address = "127.0.0.1";
    v4.prefix = 8;
    v4.scope = InterfaceAddress::Scope::Host;
    if (u.addresses.empty() || u.addresses[0] != v4) return 32;
    InterfaceAddress labelled = v4;
    labelled.address = "192.0.2.9";
    labelled.prefix = 28;
    labelled.scope = InterfaceAddress::Scope::Global;
    if (std::find(u.addresses.begin(), u.addresses.end(), labelled) == u.addresses.end()) return 35;
    // ::1/128 where the kernel has IPv6.
    for (const InterfaceAddress& a : u.addresses) {
      if (a.family == InterfaceAddress::Family::IPv6 &&
          (a.address != "::1" || a.prefix != 128 || a.scope != InterfaceAddress::Scope::Host)) {
        return 33;
      }
    }
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || up.hostname != name) return 34;
    return 0;
  });
  if (r.exitCode == 77) GTEST_SKIP() << "no network namespace here";
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
}

}  // namespace
}  // namespace panel
