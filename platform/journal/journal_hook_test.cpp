#include "journal/journal_hook.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "journal/native_decoder_test_util.h"
#include "structlog/structlog.h"
#include "test_support.h"

namespace platform::journal {
namespace {

using structlog::Level;
using testing::decode;
using testing::Field;

// A bound datagram socket standing in for journald.
class FakeJournald {
 public:
  FakeJournald() {
    char tmpl[] = "/tmp/journal-hook-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/socket";
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    if (::bind(fd_, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
      ADD_FAILURE() << "bind: " << std::strerror(errno);
    }
  }
  ~FakeJournald() {
    ::close(fd_);
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }

  // The next datagram's payload, or "" (and a failure) when none arrives in time.
  std::string receive(int timeoutMs = 5000) {
    struct pollfd pfd {
      fd_, POLLIN, 0
    };
    if (::poll(&pfd, 1, timeoutMs) != 1) {
      ADD_FAILURE() << "no datagram arrived";
      return "";
    }
    std::string buf(65536, '\0');
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    buf.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return buf;
  }
  bool pending(int timeoutMs) {
    struct pollfd pfd {
      fd_, POLLIN, 0
    };
    return ::poll(&pfd, 1, timeoutMs) == 1;
  }

 private:
  std::string dir_;
  std::string path_;
  int fd_ = -1;
};

TEST(JournalHook, FiresForEveryLevelButTrace) {
  Client client("/nonexistent/socket");
  const JournalHook hook(client);
  EXPECT_EQ(hook.levels(), (std::vector<Level>{Level::Panic, Level::Fatal, Level::Error,
                                               Level::Warning, Level::Info, Level::Debug}));
}

// Through a real logger: each level arrives with its priority, the message and the fields; a
// trace entry fires nothing.
TEST(JournalHook, LoggerEntriesArriveWithTheirPriority) {
  FakeJournald journald;
  Client client(journald.path(), journald.dir());
  ASSERT_FALSE(client.start());
  int exits = 0;
  structlog::Logger logger(structlog::Settings{.output = structlog::discardOutput(),
                                               .level = Level::Trace,
                                               .exitFunc = [&](int) { ++exits; }});
  logger.addHook(std::make_shared<JournalHook>(client));

  struct Case {
    Level level;
    std::string priority;
  };
  const std::vector<Case> cases = {{Level::Panic, "0"},   {Level::Fatal, "2"}, {Level::Error, "3"},
                                   {Level::Warning, "4"}, {Level::Info, "6"},  {Level::Debug, "7"}};
  for (const Case& c : cases) {
    const std::string message = "at " + std::string(structlog::levelName(c.level));
    try {
      logger.log(c.level, message, {{"request.id", "42"}, {"detail", "two\nlines"}});
    } catch (const structlog::Panic&) {
      EXPECT_EQ(c.level, Level::Panic);
    }
    const auto decoded = decode(journald.receive());
    ASSERT_EQ(decoded.error, "");
    ASSERT_EQ(decoded.entries.size(), 1u);
    const std::vector<Field> expected = {{"PRIORITY", c.priority, false},
                                         {"MESSAGE", message, false},
                                         {"REQUEST_ID", "42", false},
                                         {"DETAIL", "two\nlines", true}};
    EXPECT_EQ(decoded.entries[0], expected) << message;
  }
  EXPECT_EQ(exits, 1);

  logger.log(Level::Trace, "not forwarded");
  EXPECT_FALSE(journald.pending(50));
}

TEST(JournalHook, FireReturnsTheSendError) {
  Client client("/nonexistent/socket");  // never started
  JournalHook hook(client);
  structlog::Entry entry;
  entry.level = Level::Warning;
  entry.message = "lost";
  EXPECT_EQ(hook.fire(entry), Errc::notInitialized);

  ASSERT_FALSE(client.start());
  EXPECT_EQ(hook.fire(entry), std::errc::no_such_file_or_directory);
}

// The logger reports a failing hook on standard error and still writes the entry.
TEST(JournalHook, FailureIsReportedByTheLogger) {
  Client client("/nonexistent/socket");
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  structlog::Logger logger(structlog::Settings{.output = structlog::fdOutput(fds[1])});
  logger.addHook(std::make_shared<JournalHook>(client));
  platform::testing::FdCapture err(2);
  logger.log(Level::Warning, "disk full");
  const std::string reported = err.finish();
  ::close(fds[1]);
  std::string line(4096, '\0');
  const ssize_t n = ::read(fds[0], line.data(), line.size());
  ::close(fds[0]);
  line.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  EXPECT_EQ(reported, "Failed to fire hook: could not initialize socket to journald\n");
  EXPECT_NE(line.find("level=warning msg=\"disk full\""), std::string::npos) << line;
}

}  // namespace
}  // namespace platform::journal
