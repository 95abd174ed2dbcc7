// A service's standard error as systemd gives it: a stream socket into a real journald's
// /run/systemd/journal/stdout (scripts/with-journald), its device and inode in JOURNAL_STREAM.
// stderrIsJournal() sees it, and the text formatter's "<N>" prefix gives each line its priority
// in the journal, read back with journalctl.
#include <gtest/gtest.h>
#include <panel-platform/journal/journal_stream.h>
#include <panel-platform/journal/testing/native_decoder.h>
#include <panel-platform/structlog/structlog.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "test_support.h"

namespace platform::journal {
namespace {

// Connects a stream to journald's stdout socket as systemd does for a service: the header names
// the identifier, no unit, priority 6 for lines without a prefix, and level prefixes on.
int journalStream(const std::string& identifier) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, "/run/systemd/journal/stdout");
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  const std::string header = identifier + "\n\n6\n1\n0\n0\n0\n";
  if (write(fd, header.data(), header.size()) != static_cast<ssize_t>(header.size())) {
    close(fd);
    return -1;
  }
  shutdown(fd, SHUT_RD);
  return fd;
}

TEST(JournalStream, APrefixedLineOnTheServicesStandardErrorGetsItsPriority) {
  const char* dir = std::getenv("JOURNAL_DIR");
  if (dir == nullptr) GTEST_SKIP() << "needs a private journald: run through scripts/with-journald";
  const std::string identifier = "panel-stream-" + std::to_string(std::random_device{}());
  const int stream = journalStream(identifier);
  ASSERT_GE(stream, 0) << std::strerror(errno);
  struct stat st;
  ASSERT_EQ(fstat(stream, &st), 0);
  const std::string id = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);

  const int saved = dup(2);
  unsetenv("JOURNAL_STREAM");
  dup2(stream, 2);
  const bool withoutVariable = stderrIsJournal();
  setenv("JOURNAL_STREAM", id.c_str(), 1);
  const bool service = stderrIsJournal();
  {
    namespace sl = structlog;
    sl::Logger log(sl::Settings{
        .formatter = sl::textFormatter({.disableTimestamp = true, .priorityPrefix = service}),
        .level = sl::Level::Debug});
    log.log(sl::Level::Warning, "disk nearly full");
    log.log(sl::Level::Error, "disk full");
    log.log(sl::Level::Debug, "checked");
  }
  dup2(saved, 2);
  close(saved);
  close(stream);
  unsetenv("JOURNAL_STREAM");
  EXPECT_FALSE(withoutVariable);
  ASSERT_TRUE(service);

  std::map<std::string, std::string> priorities;  // MESSAGE -> PRIORITY
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (priorities.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    platform::testing::RunOptions options;
    options.captureStdout = true;
    const auto r = platform::testing::runProcess({"journalctl", "-D", dir, "-o", "export", "-a",
                                                  "--no-pager", "SYSLOG_IDENTIFIER=" + identifier},
                                                 options);
    priorities.clear();
    for (const auto& entry : testing::decode(r.stdoutText).entries) {
      std::string message;
      std::string priority;
      for (const auto& field : entry) {
        if (field.name == "MESSAGE") message = field.value;
        if (field.name == "PRIORITY") priority = field.value;
      }
      priorities[message] = priority;
    }
    if (priorities.size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(priorities, (std::map<std::string, std::string>{
                            {"level=warning msg=\"disk nearly full\"", "4"},
                            {"level=error msg=\"disk full\"", "3"},
                            {"level=debug msg=checked", "7"},
                        }));
}

}  // namespace
}  // namespace platform::journal
