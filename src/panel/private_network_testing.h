// Network and mount namespaces of the test process's own, where name lookups are answered by the
// test alone: loopback up with 192.0.2.1/24 and 2001:db8::1/64 beside its own addresses (so that
// AI_ADDRCONFIG asks for both families), a hosts file of the test's on /etc/hosts, and a
// resolv.conf on /etc/resolv.conf that points at one of two servers of the test's own on
// loopback: the silent one (127.0.0.53:53, a UDP socket nobody answers from) or the one that
// answers every question "no such name" (127.0.0.54:53). No lookup leaves the namespace.
//
//   PrivateNetwork* network = PrivateNetwork::get(kHosts);   // before any thread
//   if (network == nullptr) GTEST_SKIP() << "needs root";
//   network->useServer(PrivateNetwork::Server::NoSuchName, "options timeout:1 attempts:1");
//
// Made once per process, before the process has any other thread, so that GLib's and GTK's are
// made inside the namespaces; root only (null otherwise, or where a namespace cannot be had).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "panel/panel_testing.h"

namespace panel::testing {

class PrivateNetwork {
 public:
  enum class Server { Silent, NoSuchName };

  // The namespaces, made by the first call with `hosts` as the hosts file; later calls give the
  // same (their `hosts` is not read). Null without root or namespaces.
  static PrivateNetwork* get(const char* hosts) {
    static PrivateNetwork* n = make(hosts);
    return n;
  }

  // Points the resolver at `server`, with resolv.conf's `options` line. The C library notices
  // the changed file at its next lookup: the two servers' files differ in length, so that it
  // sees the change whatever the clock's resolution.
  void useServer(Server server, const std::string& options) {
    writeFile(resolvConf_,
              server == Server::Silent
                  ? "nameserver 127.0.0.53\n" + options + "\n"
                  : "# answers no such name\nnameserver 127.0.0.54\n" + options + "\n");
  }

  // The silent server's socket (non-blocking): a test may read it to see that a query came.
  [[nodiscard]] int silentSocket() const { return silent_; }
  // A file path in the namespaces' own temporary directory.
  [[nodiscard]] std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  static PrivateNetwork* make(const char* hosts) {
    if (!platform::testing::isRoot()) return nullptr;
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return nullptr;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return nullptr;
    for (const char* cmd : {"ip link set lo up", "ip addr add 192.0.2.1/24 dev lo",
                            "ip addr add 2001:db8::1/64 dev lo nodad"}) {
      if (std::system(cmd) != 0) return nullptr;
    }
    auto* n = new PrivateNetwork();
    writeFile(n->hosts_, hosts);
    n->useServer(Server::Silent, "");
    if (mount(n->hosts_.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 ||
        mount(n->resolvConf_.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
      return nullptr;
    }
    if (!bindUdp("127.0.0.53", SOCK_NONBLOCK, n->silent_) ||
        !bindUdp("127.0.0.54", 0, n->noSuchName_)) {
      return nullptr;
    }
    // For the life of the process, as the namespaces it serves.
    std::thread([fd = n->noSuchName_] { answerNoSuchName(fd); }).detach();
    return n;
  }

  static bool bindUdp(const char* address, int flags, int& fd) {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | flags, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    a.sin_addr.s_addr = inet_addr(address);
    return fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }

  // Every question back as its own answer: a response, NXDOMAIN, nothing after the question.
  static void answerNoSuchName(int fd) {
    unsigned char q[512];
    while (true) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n = recvfrom(fd, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 12) continue;
      // The header and the question: the labels, the root label, type and class.
      std::size_t end = 12;
      while (end < static_cast<std::size_t>(n) && q[end] != 0) end += q[end] + 1u;
      end += 5;
      if (end > static_cast<std::size_t>(n)) continue;
      q[2] = static_cast<unsigned char>(q[2] | 0x80);  // a response
      q[3] = 0x83;                                     // recursion available, NXDOMAIN
      std::memset(q + 6, 0, 6);                        // no answer, authority or additional
      (void)sendto(fd, q, end, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&from), length);
    }
  }

  TempDir dir_;
  std::string hosts_ = dir_.file("hosts");
  std::string resolvConf_ = dir_.file("resolv.conf");
  int silent_ = -1;
  int noSuchName_ = -1;
};

}  // namespace panel::testing
