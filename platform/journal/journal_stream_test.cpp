// stderrIsJournal(): JOURNAL_STREAM against what descriptor 2 really is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <panel-platform/journal/journal_stream.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace platform::journal {
namespace {

// Descriptor 2 on a file of its own for the test's lifetime, JOURNAL_STREAM put back after.
class StderrOnFile {
 public:
  StderrOnFile() {
    saved_ = dup(2);
    char name[] = "/tmp/panel-stream-XXXXXX";
    const int fd = mkstemp(name);
    unlink(name);
    dup2(fd, 2);
    close(fd);
    const char* old = getenv("JOURNAL_STREAM");
    had_ = old != nullptr;
    if (had_) old_ = old;
  }
  ~StderrOnFile() {
    dup2(saved_, 2);
    close(saved_);
    if (had_) {
      setenv("JOURNAL_STREAM", old_.c_str(), 1);
    } else {
      unsetenv("JOURNAL_STREAM");
    }
  }
  // "<device>:<inode>" of a descriptor.
  static std::string idOf(int fd) {
    struct stat st;
    fstat(fd, &st);
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }

 private:
  int saved_ = -1;
  bool had_ = false;
  std::string old_;
};

TEST(StderrIsJournal, OnlyWhenTheVariableNamesTheFileOnDescriptorTwo) {
  StderrOnFile stderrFile;
  struct stat st;
  ASSERT_EQ(fstat(2, &st), 0);
  const std::string dev = std::to_string(st.st_dev);
  const std::string ino = std::to_string(st.st_ino);
  unsetenv("JOURNAL_STREAM");
  EXPECT_FALSE(stderrIsJournal()) << "not set";
  struct Case {
    std::string value;
    bool want;
  };
  for (const Case& c : {
           Case{dev + ":" + ino, true},
           Case{dev + ":" + std::to_string(st.st_ino + 1), false},  // another file
           Case{std::to_string(st.st_dev + 1) + ":" + ino, false},  // another device
           Case{StderrOnFile::idOf(0), false},                      // standard input's
           Case{"", false},
           Case{":", false},
           Case{dev + ":", false},
           Case{":" + ino, false},
           Case{dev + ":" + ino + ":1", false},
           Case{dev + ":" + ino + " ", false},
           Case{" " + dev + ":" + ino, false},
           Case{"+" + dev + ":" + ino, false},
           Case{dev + ":0x" + ino, false},
           Case{"18446744073709551616:" + ino, false},  // past 64 bits
           Case{"garbage", false},
       }) {
    setenv("JOURNAL_STREAM", c.value.c_str(), 1);
    EXPECT_EQ(stderrIsJournal(), c.want) << '"' << c.value << '"';
  }
  // A descriptor 2 that is closed is no journal stream, whatever the variable says.
  setenv("JOURNAL_STREAM", (dev + ":" + ino).c_str(), 1);
  const int keep = dup(2);
  close(2);
  EXPECT_FALSE(stderrIsJournal());
  dup2(keep, 2);
  close(keep);
  EXPECT_TRUE(stderrIsJournal());
}

}  // namespace
}  // namespace platform::journal
