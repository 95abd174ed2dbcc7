// Reading resolv.conf: the parser on a table of files, checked against the C library's own
// resolver where the test may show it a file (root: a private mount namespace), and the file's
// read errors. Following the file as it changes is the watcher's test (watcher_test.cpp).
#include "panel/resolv_conf.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <panel-platform/io/write_all.h>
#include <resolv.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace panel {
namespace {

using List = std::vector<std::string>;

bool writeFile(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = !platform::io::writeAll(fd, text);
  return ::close(fd) == 0 && written;
}

struct Case {
  const char* what;
  const char* text;
  List nameservers;
  List search;
};

// Each was checked against glibc 2.36's res_init (the test below does it again where it can).
const Case kCases[] = {
    {"nothing", "", {}, {}},
    {"a usual file",
     "# written by hand\nnameserver 127.0.0.53\nsearch example.test lan\n",
     {"127.0.0.53"},
     {"example.test", "lan"}},
    {"no final line feed", "nameserver 192.0.2.1", {"192.0.2.1"}, {}},
    {"IPv4 in the forms inet_aton takes, in dotted decimal",
     "nameserver 127.1\nnameserver 0x7f.0.0.2\n",
     {"127.0.0.1", "127.0.0.2"},
     {}},
    {"IPv6, in its short form, with a zone kept as written",
     "nameserver\t::1\nnameserver fe80:0:0:0:0:0:0:1%lo\nnameserver ::ffff:192.0.2.4\n",
     {"::1", "fe80::1%lo", "::ffff:192.0.2.4"},
     {}},
    {"the rest of a nameserver line is ignored",
     "nameserver 192.0.2.1 # the router\n",
     {"192.0.2.1"},
     {}},
    {"words that are no address are skipped",
     "nameserver 192.0.2.1.5\nnameserver ns.example.test\nnameserver 192.0.2.1#x\n"
     "nameserver 192.0.2.2;x\nnameserver 192.0.2.3\r\nnameserver fe80::1%\nnameserver %lo\n"
     "nameserver 192.0.2.4\n",
     {"fe80::1", "192.0.2.4"},
     {}},
    {"comments and lines it does not know",
     "#nameserver 192.0.2.1\n;nameserver 192.0.2.2\n nameserver 192.0.2.3\n"
     "nameserver192.0.2.4\nnameserver\nnameserver   \noptions ndots:2\nsortlist 10.0.0.0\n"
     "NAMESERVER 192.0.2.5\nnameserver 192.0.2.6\n",
     {"192.0.2.6"},
     {}},
    {"four nameservers: all listed, in order",
     "nameserver 192.0.2.1\nnameserver 192.0.2.2\nnameserver 192.0.2.3\nnameserver 192.0.2.4\n",
     {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4"},
     {}},
    {"the last of search and domain wins: domain",
     "search a.test b.test\ndomain c.test d.test\n",
     {},
     {"c.test"}},
    {"the last of search and domain wins: search",
     "domain c.test\nsearch a.test\tb.test\n",
     {},
     {"a.test", "b.test"}},
    {"a search or domain line without a word changes nothing",
     "search a.test b.test\nsearch\nsearch   \ndomain\t\n",
     {},
     {"a.test", "b.test"}},
    {"a search line's words are all domains, as the resolver takes them",
     "search a.test # not a comment\n",
     {},
     {"a.test", "#", "not", "a", "comment"}},
    {"a carriage return belongs to the word", "search lan\r\n", {}, {"lan\r"}},
};

TEST(ParseResolvConf, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const ResolverConfig config = parseResolvConf(c.text);
    EXPECT_EQ(config.nameservers, c.nameservers);
    EXPECT_EQ(config.search, c.search);
    EXPECT_EQ(config.error, "");
  }
  // A NUL inside the text ends only its line (the table's texts are C strings).
  using namespace std::string_view_literals;
  EXPECT_EQ(parseResolvConf("nameserver 192.0.2.1\0junk\nsearch lan\n"sv).search, List{"lan"});
}

// What the C library's resolver reads from `text` as /etc/resolv.conf, as lines "ns ADDRESS" and
// "search DOMAIN", or an exit status of 77 where the file cannot be put in place.
platform::testing::RunResult glibcReading(const std::string& file) {
  return platform::testing::runInChild([&]() -> int {
    if (::unshare(CLONE_NEWNS) != 0) return 77;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (::mount(file.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) return 77;
    ::unsetenv("LOCALDOMAIN");
    ::unsetenv("RES_OPTIONS");
    if (res_init() != 0) return 1;
    std::string out;
    char text[INET6_ADDRSTRLEN];
    for (int i = 0; i < _res.nscount && i < MAXNS; ++i) {
      if (_res.nsaddr_list[i].sin_family == AF_INET) {
        out += "ns " +
               std::string(inet_ntop(AF_INET, &_res.nsaddr_list[i].sin_addr, text, sizeof text)) +
               "\n";
      } else if (_res._u._ext.nsaddrs[i] != nullptr) {
        out += "ns " +
               std::string(
                   inet_ntop(AF_INET6, &_res._u._ext.nsaddrs[i]->sin6_addr, text, sizeof text)) +
               "\n";
      }
    }
    for (int i = 0; i < MAXDNSRCH && _res.dnsrch[i] != nullptr; ++i) {
      out += "search " + std::string(_res.dnsrch[i]) + "\n";
    }
    return platform::io::writeAll(2, out) ? 1 : 0;
  });
}

TEST(ParseResolvConf, AgreesWithTheCLibrary) {
  if (!platform::testing::isRoot()) GTEST_SKIP() << "showing the C library a file needs root";
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("resolv_conf_test." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::string_view name(host);
  std::optional<std::string> hostDomain;
  if (name.find('.') != std::string_view::npos && name.find('.') + 1 < name.size()) {
    hostDomain = std::string(name.substr(name.find('.') + 1));
  }
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string file = (dir / "resolv.conf").string();
    ASSERT_TRUE(writeFile(file, c.text));
    const platform::testing::RunResult r = glibcReading(file);
    if (r.exitCode == 77) GTEST_SKIP() << "cannot put a file at /etc/resolv.conf here";
    ASSERT_EQ(r.exitCode, 0) << r.stderrText;
    List nameservers;
    List search;
    for (const std::string& line : platform::testing::splitLines(r.stderrText)) {
      if (line.starts_with("ns ")) nameservers.push_back(line.substr(3));
      if (line.starts_with("search ")) search.push_back(line.substr(7));
    }
    // What the parser reads, as the resolver keeps it: three nameservers at most, without their
    // zones, and 127.0.0.1 when there is none; without a search list of the file's, the host
    // name's domain (what follows its first dot) when it has one.
    const ResolverConfig parsed = parseResolvConf(c.text);
    List want;
    for (const std::string& ns : parsed.nameservers) {
      if (want.size() < MAXNS) want.push_back(ns.substr(0, ns.find('%')));
    }
    if (want.empty()) want = {"127.0.0.1"};
    EXPECT_EQ(nameservers, want);
    List wantSearch = parsed.search;
    if (wantSearch.empty() && hostDomain.has_value()) wantSearch = {*hostDomain};
    EXPECT_EQ(search, wantSearch);
  }
  std::filesystem::remove_all(dir);
}

TEST(ReadResolvConf, Errors) {
  const ResolverConfig missing = readResolvConf("/nonexistent/resolv.conf");
  EXPECT_EQ(missing.error, "No such file or directory");
  EXPECT_TRUE(missing.nameservers.empty());
  EXPECT_TRUE(missing.search.empty());
  EXPECT_EQ(readResolvConf("/").error, "Is a directory");
}

}  // namespace
}  // namespace panel
