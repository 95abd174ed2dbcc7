// The file output on one thread: appending, the mode and flags of the file, rotation by size,
// opening again (by reopen() and by SIGHUP), and failures reported once per change of state: a
// directory removed, permission refused, a full file system.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <panel-platform/io/wait.h>
#include <panel-platform/structlog/file_output_internal.h>
#include <panel-platform/structlog/file_output_testing.h>
#include <panel-platform/structlog/structlog.h>
#include <panel-platform/structlog/structlog_testing.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "test_support.h"

namespace platform::structlog {
namespace {

using platform::structlog::testing::exists;
using platform::structlog::testing::readFile;
using platform::structlog::testing::rotatedFiles;
using platform::structlog::testing::TempDir;
using platform::testing::runInChild;
using platform::testing::splitLines;

// The descriptor of this process that has `path` open, or -1.
int descriptorOf(const std::string& path) {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int found = -1;
  while (dirent* e = readdir(d)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) found = atoi(e->d_name);
  }
  closedir(d);
  return found;
}

// The open flags of descriptor `fd` as /proc/self/fdinfo shows them (octal).
unsigned long openFlags(int fd) {
  const std::string info = readFile("/proc/self/fdinfo/" + std::to_string(fd));
  const std::size_t at = info.find("flags:");
  return at == std::string::npos ? 0 : std::stoul(info.substr(at + 6), nullptr, 8);
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

TEST(FileOutput, AppendsWholeLinesToAFileMadeWithMode0640AndCloseOnExec) {
  ScopedUmask mask(022);
  TempDir dir;
  const std::string fresh = dir.file("fresh.log");
  const std::string old = dir.file("old.log");
  {
    std::FILE* f = std::fopen(old.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("kept\n", f);
    std::fclose(f);
  }
  auto freshOut = fileOutput(fresh);
  auto oldOut = fileOutput(old);
  for (const auto& out : {freshOut, oldOut}) {
    EXPECT_FALSE(out->write("one\n"));
    EXPECT_FALSE(out->write("two\n"));
    EXPECT_FALSE(out->state());
  }
  EXPECT_EQ(readFile(fresh), "one\ntwo\n");
  EXPECT_EQ(readFile(old), "kept\none\ntwo\n");
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  const int fd = descriptorOf(fresh);
  ASSERT_GE(fd, 0);
  const unsigned long flags = openFlags(fd);
  EXPECT_NE(flags & O_APPEND, 0u);
  EXPECT_NE(flags & O_CLOEXEC, 0u);
  // Read-write: a line cut by a full disk is read back before it is cut off.
  EXPECT_EQ(flags & O_ACCMODE, static_cast<unsigned long>(O_RDWR));
  EXPECT_EQ(freshOut->fd(), -1) << "a file is never taken for a terminal";
}

// Lines of 8 bytes ("line 01\n" ...), seven of them, by maxBytes and keep: what each file holds.
TEST(FileOutput, RotatesBySizeKeepingTheNewestFiles) {
  struct Case {
    std::uint64_t maxBytes;
    unsigned keep;
    std::vector<std::string> files;  // path, path.1, path.2, ... (lines by number)
  };
  const Case cases[] = {
      {0, 3, {"1234567"}},           // no rotation
      {20, 2, {"7", "56", "34"}},    // two lines a file; 1 and 2 removed
      {16, 2, {"7", "56", "34"}},    // two lines fill the file exactly
      {24, 5, {"7", "456", "123"}},  // fewer files than keep
      {20, 0, {"7"}},                // nothing kept
      {5, 3, {"7", "6", "5", "4"}},  // a line longer than maxBytes goes alone
      {8, 1, {"7", "6"}},            // one line a file
      {1u << 20, 3, {"1234567"}},    // never reached
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("app.log");
    auto out = fileOutput(path, {.maxBytes = c.maxBytes, .keep = c.keep});
    for (int i = 1; i <= 7; ++i) {
      ASSERT_FALSE(out->write("line 0" + std::to_string(i) + "\n"));
    }
    const std::vector<std::string> files = rotatedFiles(path);
    std::vector<std::string> got;
    for (const std::string& f : files) {
      std::string numbers;
      for (const std::string& l : splitLines(readFile(f))) numbers += l.substr(6);
      got.push_back(numbers);
    }
    EXPECT_EQ(got, c.files) << "maxBytes " << c.maxBytes << " keep " << c.keep;
    EXPECT_FALSE(exists(path + "." + std::to_string(c.keep + 1)));
    EXPECT_EQ(out->lostLines(), 0u);
  }
}

// Rotated files from an earlier run move up with the new ones; the oldest past keep goes, and a
// keep far beyond the files there costs nothing.
TEST(FileOutput, RotatedFilesOfAnEarlierRunMoveUpAndTheOldestGoes) {
  for (const unsigned keep : {2u, FileOptions::kMaxKeep}) {
    TempDir dir;
    const std::string path = dir.file("app.log");
    for (const char* name : {"app.log", "app.log.1", "app.log.2"}) {
      std::FILE* f = std::fopen(dir.file(name).c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fprintf(f, "%s\n", name);
      std::fclose(f);
    }
    auto out = fileOutput(path, {.maxBytes = 10, .keep = keep});
    ASSERT_FALSE(out->write("new line\n"));  // 8 + 9 bytes: past 10, so app.log rotates first
    EXPECT_EQ(readFile(path), "new line\n");
    EXPECT_EQ(readFile(path + ".1"), "app.log\n");
    EXPECT_EQ(readFile(path + ".2"), "app.log.1\n");
    if (keep == 2) {
      EXPECT_FALSE(exists(path + ".3")) << "the oldest was kept";
    } else {
      EXPECT_EQ(readFile(path + ".3"), "app.log.2\n");
    }
  }
}

// A file truncated under the output (logrotate's copytruncate) counts from its new size, and the
// next line goes to its new end: no hole of zero bytes, no rotation before it is full again.
TEST(FileOutput, AFileTruncatedUnderItGoesOnFromItsNewEnd) {
  TempDir dir;
  const std::string path = dir.file("app.log");
  auto out = fileOutput(path, {.maxBytes = 30, .keep = 2});
  ASSERT_FALSE(out->write("0123456789\n"));
  ASSERT_FALSE(out->write("0123456789\n"));
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  ASSERT_FALSE(out->write("abcdefghij\n"));
  ASSERT_FALSE(out->write("abcdefghij\n"));
  EXPECT_EQ(readFile(path), "abcdefghij\nabcdefghij\n");
  EXPECT_FALSE(exists(path + ".1"));
}

TEST(FileOutput, ReopenWritesToTheNewFileAfterTheOldWasMoved) {
  TempDir dir;
  const std::string path = dir.file("app.log");
  auto out = fileOutput(path);
  ASSERT_FALSE(out->write("a\n"));
  ASSERT_EQ(rename(path.c_str(), dir.file("moved").c_str()), 0);
  ASSERT_FALSE(out->write("b\n"));  // still the moved file: nothing asked for a new one
  ASSERT_FALSE(out->reopen());
  ASSERT_FALSE(out->write("c\n"));
  EXPECT_EQ(readFile(dir.file("moved")), "a\nb\n");
  EXPECT_EQ(readFile(path), "c\n");
}

// A relative path keeps naming the file in the directory the output was made in: a chdir(2)
// after it moves neither the lines nor the rotated files nor a reopened file elsewhere.
TEST(FileOutput, ARelativePathKeepsTheDirectoryItWasMadeIn) {
  TempDir made;
  TempDir elsewhere;
  const std::filesystem::path start = std::filesystem::current_path();
  struct Back {
    const std::filesystem::path& to;
    ~Back() { std::filesystem::current_path(to); }
  } back{start};
  std::filesystem::current_path(made.path());
  auto out = fileOutput("app.log", {.maxBytes = 8, .keep = 1});
  ASSERT_FALSE(out->write("line 1\n"));
  std::filesystem::current_path(elsewhere.path());
  ASSERT_FALSE(out->write("line 2\n"));  // rotates app.log to app.log.1
  ASSERT_FALSE(out->reopen());
  ASSERT_FALSE(out->write("line 3\n"));  // and again
  EXPECT_EQ(out->path(), "app.log");
  EXPECT_EQ(readFile(made.file("app.log")), "line 3\n");
  EXPECT_EQ(readFile(made.file("app.log.1")), "line 2\n");
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

// In a child of its own: the SIGHUP handler stays for the life of the process.
TEST(FileOutput, SighupReopensOutputsThatAskedAndCallsTheHandlerThatWasThere) {
  TempDir dir;
  const auto r = runInChild([&] {
    static volatile sig_atomic_t theirs = 0;
    signal(SIGHUP, [](int) { theirs = theirs + 1; });
    const std::string asked = dir.file("asked.log");
    const std::string plain = dir.file("plain.log");
    auto reopening = fileOutput(asked, {.reopenOnHangup = true});
    auto staying = fileOutput(plain);
    int failures = 0;
    const auto check = [&](bool ok, const char* what) {
      if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        ++failures;
      }
    };
    check(!reopening->write("1\n") && !staying->write("1\n"), "first writes failed");
    rename(asked.c_str(), (asked + ".old").c_str());
    rename(plain.c_str(), (plain + ".old").c_str());
    raise(SIGHUP);
    check(theirs == 1, "the handler in place before was not called");
    check(!reopening->write("2\n") && !staying->write("2\n"), "writes after SIGHUP failed");
    check(readFile(asked + ".old") == "1\n", "the moved file got lines after SIGHUP");
    check(readFile(asked) == "2\n", "no new file after SIGHUP");
    check(readFile(plain + ".old") == "1\n2\n", "an output that did not ask was reopened");
    check(!exists(plain), "an output that did not ask made a new file");
    raise(SIGHUP);
    check(!reopening->write("3\n") && readFile(asked) == "2\n3\n", "a second SIGHUP lost lines");
    return failures;
  });
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
}

// Reports the logger's failures into a list instead of standard error.
struct Reports {
  std::vector<std::pair<std::string, std::error_code>> seen;
  ErrorHandler handler() {
    return [this](std::string_view text, const std::error_code& ec) {
      seen.emplace_back(std::string(text), ec);
    };
  }
};

// The directory goes away under the output: rotation (which must open a new file) fails, is
// reported once, the lines go on into the file the output holds, and a new directory brings a
// new file by itself.
TEST(FileOutput, ADirectoryRemovedIsReportedOnceAndANewOneIsUsedByItself) {
  TempDir parent;
  const std::string logs = parent.file("logs");
  ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
  const std::string path = logs + "/app.log";
  Reports reports;
  auto out = fileOutput(path, {.maxBytes = 64, .keep = 2});
  Logger log(Settings{.output = out,
                      .formatter = textFormatter({.disableTimestamp = true}),
                      .onError = reports.handler()});
  log.log(Level::Info, "before");
  std::filesystem::remove_all(logs);
  for (int i = 0; i < 20; ++i) log.log(Level::Info, "while gone");
  ASSERT_EQ(reports.seen.size(), 1u);
  EXPECT_EQ(reports.seen[0].first,
            "Failed to write to log, log file " + path + ": No such file or directory");
  EXPECT_EQ(reports.seen[0].second, std::errc::no_such_file_or_directory);
  EXPECT_EQ(out->state(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(out->lostLines(), 0u) << "the held file takes the lines meanwhile";

  ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
  log.log(Level::Info, "back");
  EXPECT_EQ(readFile(path), "level=info msg=back\n");
  EXPECT_FALSE(out->state());
  EXPECT_EQ(reports.seen.size(), 1u);

  // reopen() returns its failure itself; the writes after it do not report it again.
  std::filesystem::remove_all(logs);
  EXPECT_EQ(out->reopen(), std::errc::no_such_file_or_directory);
  for (int i = 0; i < 5; ++i) log.log(Level::Info, "gone again");
  EXPECT_EQ(reports.seen.size(), 1u);
}

// Permission refused where the file is to be made: one report for all the lines, each line
// counted as lost, and logging goes on. Run as a user that may not write the directory (root
// drops to nobody in the child; others find the directory read-only).
TEST(FileOutput, PermissionRefusedIsReportedOnceAndEveryLineCountedLost) {
  TempDir parent;
  const std::string logs = parent.file("logs");
  ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
  if (!platform::testing::isRoot()) {
    ASSERT_EQ(chmod(logs.c_str(), 0555), 0);
  }
  const std::string path = logs + "/app.log";
  ASSERT_EQ(chmod(parent.path().c_str(), 0755), 0);
  const auto r = runInChild([&] {
    if (platform::testing::isRoot() && (setgid(65534) != 0 || setuid(65534) != 0)) return 10;
    Reports reports;
    auto out = fileOutput(path);
    auto memory = std::make_shared<testing::MemoryOutput>();
    Logger log(Settings{.output = out, .onError = reports.handler()});
    log.addDestination({.output = memory});
    for (int i = 0; i < 50; ++i) log.log(Level::Info, "refused");
    if (reports.seen.size() != 1) return 11;
    if (reports.seen[0].second != std::errc::permission_denied) return 12;
    if (reports.seen[0].first !=
        "Failed to write to log, log file " + path + ": Permission denied") {
      return 13;
    }
    if (out->lostLines() != 50) return 14;
    if (memory->lines().size() != 50) return 15;  // the other destination got every line
    return exists(path) ? 16 : 0;
  });
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
}

// Lines of 100 bytes (numbered) into a file system of 64 KiB: it fills up, the failure is
// reported once, no line is in the file in part; space freed, the lines go on, whole; full
// again, reported again. In a mount namespace of the child's own, as root.
TEST(FileOutput, AFullFileSystemIsReportedOncePerChangeOfStateAndNoLineIsCut) {
  if (!platform::testing::isRoot()) {
    GTEST_SKIP() << "needs root (a tmpfs of its own)";
  }
  TempDir dir;
  const auto r = runInChild([&] {
    if (unshare(CLONE_NEWNS) != 0) return 77;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0) return 77;
    const std::string path = dir.file("app.log");
    const std::string filler = dir.file("filler");
    {
      std::FILE* f = std::fopen(filler.c_str(), "w");
      if (f == nullptr) return 20;
      const std::string block(16384, 'f');
      std::fwrite(block.data(), 1, block.size(), f);
      std::fclose(f);
    }
    Reports reports;
    auto out = fileOutput(path);
    Logger log(Settings{.output = out,
                        .formatter = textFormatter({.disableTimestamp = true}),
                        .onError = reports.handler()});
    const std::string pad(70, 'x');
    int n = 0;
    const auto writeLines = [&](int count) {
      for (int i = 0; i < count; ++i, ++n) log.log(Level::Info, fmt::format("{:06d} {}", n, pad));
    };
    writeLines(1000);  // 100 KB into 48 KiB of room
    if (reports.seen.size() != 1) return 21;
    if (reports.seen[0].second != std::errc::no_space_on_device) return 22;
    if (reports.seen[0].first.find(path + ": No space left on device") == std::string::npos) {
      return 23;
    }
    const std::uint64_t lostWhenFull = out->lostLines();
    if (lostWhenFull == 0) return 24;
    std::remove(filler.c_str());
    writeLines(50);
    if (reports.seen.size() != 1) return 25;  // recovery is no failure
    if (out->lostLines() != lostWhenFull) return 26;
    if (out->state()) return 27;
    writeLines(1000);  // full again: a change of state, reported again
    if (reports.seen.size() != 2) return 28;

    // Every line whole; the lines present are those written before the disk was full and the
    // fifty written after space was freed.
    const std::string text = readFile(path);
    const std::vector<std::string> lines = splitLines(text);
    if (text.empty() || text.back() != '\n') {
      std::fprintf(stderr, "%zu bytes, ending in: %s\n", text.size(),
                   text.substr(text.size() - std::min<std::size_t>(text.size(), 150)).c_str());
      return 29;
    }
    int expect = 0;
    int runs = 0;
    for (const std::string& l : lines) {
      const std::string prefix = "level=info msg=\"";
      if (l.size() != prefix.size() + 6 + 1 + 70 + 1 || l.compare(0, prefix.size(), prefix) != 0) {
        std::fprintf(stderr, "a cut or broken line: %s\n", l.c_str());
        return 30;
      }
      const int got = std::stoi(l.substr(prefix.size(), 6));
      if (got != expect) ++runs;
      expect = got + 1;
    }
    if (runs != 1) {  // one gap: the lines lost while the disk was full (then the 50)
      std::fprintf(stderr, "%d gaps in the numbering\n", runs);
      return 31;
    }
    return 0;
  });
  if (r.exitCode == 77) {
    GTEST_SKIP() << "no private mount namespace here";
  }
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
}

// Lines of 100 bytes, ten of them; then, as a case says, the file truncated under the output (as
// copytruncate or ": > file" does); then a line of 200 bytes of which a file-size limit lets 150
// in. The torn part is cut off again wherever the file ended, the next line starts a line of its
// own, and only the torn line is lost. In a child: the limit is the process's.
TEST(FileOutput, ALineTornByAFileSizeLimitIsCutOffAlsoAfterATruncationUnderTheOutput) {
  struct Case {
    const char* what;
    off_t truncateTo;  // -1: not truncated
  };
  const Case cases[] = {
      {"not truncated", -1},
      {"truncated to empty", 0},
      {"truncated to its first three lines", 300},
  };
  const std::string line = std::string(99, 'l') + "\n";
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("app.log");
    const auto r = runInChild([&] {
      auto out = fileOutput(path);
      for (int i = 0; i < 10; ++i) {
        if (out->write(line)) return 10;
      }
      if (c.truncateTo >= 0 && truncate(path.c_str(), c.truncateTo) != 0) return 11;
      const off_t end = c.truncateTo >= 0 ? c.truncateTo : 1000;
      struct rlimit old {};
      if (getrlimit(RLIMIT_FSIZE, &old) != 0) return 12;
      struct rlimit limit = old;
      limit.rlim_cur = static_cast<rlim_t>(end + 150);
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 12;
      const std::error_code torn = out->write(std::string(199, 'a') + "\n");
      if (setrlimit(RLIMIT_FSIZE, &old) != 0) return 12;
      if (torn != std::errc::file_too_large) {
        std::fprintf(stderr, "the torn line returned %s\n", torn.message().c_str());
        return 13;
      }
      if (const std::error_code ec = out->write("after\n")) {
        std::fprintf(stderr, "the line after returned %s\n", ec.message().c_str());
        return 14;
      }
      std::string expected;
      for (off_t at = 0; at < end; at += 100) expected += line;
      expected += "after\n";
      if (const std::string text = readFile(path); text != expected) {
        std::fprintf(stderr, "%zu bytes, ending in: %s\n", text.size(),
                     text.substr(text.size() - std::min<std::size_t>(text.size(), 170)).c_str());
        return 15;
      }
      if (out->lostLines() != 1) return 16;
      return 0;
    });
    EXPECT_EQ(r.exitCode, 0) << c.what << ": " << r.stderrText;
  }
}

// The write seam of the next test: the first write of a line takes `part` bytes, for real; the
// second truncates the file to `truncateTo`, as someone else would, and fails as a full disk
// does. Any other write is the real one.
struct TornThenTruncated {
  std::string path;
  std::size_t part = 0;
  off_t truncateTo = 0;
  int calls = 0;
};
TornThenTruncated* gTorn = nullptr;

ssize_t tornThenTruncatedWrite(int fd, const void* buf, std::size_t count) {
  switch (gTorn->calls++) {
    case 0:
      return io::kRealSysCalls.write(fd, buf, std::min(count, gTorn->part));
    case 1:
      if (truncate(gTorn->path.c_str(), gTorn->truncateTo) != 0) std::abort();
      errno = ENOSPC;
      return -1;
    default:
      return io::kRealSysCalls.write(fd, buf, count);
  }
}

// A truncation by someone else between the failed write and the cut: the torn bytes went with it,
// and the cut leaves the file as the truncation left it (it must not take the file back to where
// the line began, which would fill it up to there with zero bytes). Lines as above.
TEST(FileOutput, ATruncationBetweenTheFailedWriteAndTheCutIsLeftAsItIs) {
  struct Case {
    const char* what;
    off_t truncateTo;
  };
  const Case cases[] = {
      {"truncated to empty", 0},
      {"truncated to its first three lines", 300},
  };
  const std::string line = std::string(99, 'l') + "\n";
  for (const Case& c : cases) {
    TempDir dir;
    TornThenTruncated torn{.path = dir.file("app.log"), .part = 150, .truncateTo = c.truncateTo};
    auto out = fileOutput(torn.path);
    for (int i = 0; i < 10; ++i) ASSERT_FALSE(out->write(line));
    gTorn = &torn;
    const io::SysCalls seam{&tornThenTruncatedWrite, io::kRealSysCalls.poll,
                            io::kRealSysCalls.writev};
    internal::fileOutputSysCalls = &seam;
    const std::error_code full = out->write(std::string(199, 'a') + "\n");
    const std::error_code after = out->write("after\n");
    internal::fileOutputSysCalls = nullptr;
    gTorn = nullptr;
    EXPECT_EQ(torn.calls, 3) << c.what;
    EXPECT_EQ(full, std::errc::no_space_on_device) << c.what;
    EXPECT_FALSE(after) << c.what;
    std::string expected;
    for (off_t at = 0; at < c.truncateTo; at += 100) expected += line;
    expected += "after\n";
    EXPECT_EQ(readFile(torn.path), expected) << c.what;
    EXPECT_EQ(out->lostLines(), 1u) << c.what;
  }
}

// keep is bounded: at most FileOptions::kMaxKeep files are moved, the keep past it is reported
// once (by a line that is written) and stays the output's state. The files of an earlier run,
// app.log.1 to app.log.<kMaxKeep + 1>, each holding its own name; one rotation.
TEST(FileOutput, KeepPastTheMostCountsAsTheMostAndTheStateSaysSo) {
  constexpr unsigned kMost = FileOptions::kMaxKeep;
  for (const unsigned keep : {kMost, kMost + 1, 4000000000u}) {
    TempDir dir;
    const std::string path = dir.file("app.log");
    const auto make = [](const std::string& name, const std::string& text) {
      std::FILE* f = std::fopen(name.c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fputs(text.c_str(), f);
      std::fclose(f);
    };
    make(path, "app.log\n");
    for (unsigned i = 1; i <= kMost + 1; ++i) {
      make(path + "." + std::to_string(i), "app.log." + std::to_string(i) + "\n");
    }
    auto out = fileOutput(path, {.maxBytes = 16, .keep = keep});
    const std::error_code first = out->write("new line\n");  // past 16: app.log rotates first
    const std::error_code second = out->write("second\n");   // fills it to 16
    // The lines were written: no write reports a failure.
    EXPECT_FALSE(first) << keep << ": " << first.message();
    EXPECT_FALSE(second) << keep << ": " << second.message();
    if (keep > kMost) {
      EXPECT_EQ(out->state(), std::errc::invalid_argument) << keep;
      EXPECT_EQ(out->state().message(), "log file " + path + ": keep past 1000: Invalid argument");
    } else {
      EXPECT_FALSE(out->state());
    }
    EXPECT_EQ(readFile(path + ".1"), "app.log\n") << keep;
    EXPECT_EQ(readFile(path + ".2"), "app.log.1\n") << keep;
    EXPECT_EQ(readFile(path + "." + std::to_string(kMost)),
              "app.log." + std::to_string(kMost - 1) + "\n")
        << keep;
    EXPECT_EQ(readFile(path + "." + std::to_string(kMost + 1)),
              "app.log." + std::to_string(kMost + 1) + "\n")
        << keep << ": a file past the most was moved";
    EXPECT_FALSE(exists(path + "." + std::to_string(kMost + 2))) << keep;
    EXPECT_EQ(out->lostLines(), 0u);
  }
}

// A symbolic link at `at` to `to`, owned by `owner`.
bool symlinkOf(uid_t owner, const std::string& to, const std::string& at) {
  return symlink(to.c_str(), at.c_str()) == 0 && lchown(at.c_str(), owner, owner) == 0;
}

constexpr uid_t kNobody = 65534;

// A symbolic link at the path is followed where it is the process's user's or root's, and
// refused where it is anyone else's (whoever may write the directory could have put it there):
// reported once as an open failure naming the path, each line lost, the file it points at
// untouched. Links of another user need root to make (lchown); as another user, a child drops
// to nobody.
TEST(FileOutput, ASymbolicLinkIsFollowedOnlyWhereItIsTheUsersOrRoots) {
  if (!platform::testing::isRoot()) {
    GTEST_SKIP() << "needs root (links of another user)";
  }
  struct Case {
    const char* what;
    bool (*make)(const TempDir& dir);  // the links; app.log is the path written
    bool followed;
    const char* target;  // the file the lines go to where followed; untouched where refused
    bool asNobody = false;
  };
  const Case cases[] = {
      {"root's link to an absent file, by its absolute path",
       [](const TempDir& d) { return symlinkOf(0, d.file("real.log"), d.file("app.log")); }, true,
       "real.log"},
      {"root's link, relative, into a directory of its own",
       [](const TempDir& d) {
         return mkdir(d.file("sub").c_str(), 0777) == 0 &&
                symlinkOf(0, "sub/real.log", d.file("app.log"));
       },
       true, "sub/real.log"},
      {"root's link to root's link",
       [](const TempDir& d) {
         return symlinkOf(0, "second", d.file("app.log")) &&
                symlinkOf(0, "real.log", d.file("second"));
       },
       true, "real.log"},
      {"the user's own link",
       [](const TempDir& d) { return symlinkOf(kNobody, "real.log", d.file("app.log")); }, true,
       "real.log", true},
      {"root's link, for another user",
       [](const TempDir& d) { return symlinkOf(0, "real.log", d.file("app.log")); }, true,
       "real.log", true},
      {"another user's link",
       [](const TempDir& d) { return symlinkOf(kNobody, "real.log", d.file("app.log")); }, false,
       "real.log"},
      {"root's link to another user's link",
       [](const TempDir& d) {
         return symlinkOf(0, "second", d.file("app.log")) &&
                symlinkOf(kNobody, "real.log", d.file("second"));
       },
       false, "real.log"},
      {"a third user's link, for another user",
       [](const TempDir& d) { return symlinkOf(1, "real.log", d.file("app.log")); }, false,
       "real.log", true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    ASSERT_TRUE(c.make(dir)) << c.what;
    const std::string path = dir.file("app.log");
    const std::string target = dir.file(c.target);
    const auto r = runInChild([&] {
      if (c.asNobody && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) return 10;
      ScopedUmask mask(022);
      auto out = fileOutput(path);
      const std::error_code first = out->write("one\n");
      const std::error_code second = out->write("two\n");
      if (c.followed) {
        if (first || second) {
          std::fprintf(stderr, "%s\n", (first ? first : second).message().c_str());
          return 11;
        }
        struct stat st;
        if (stat(target.c_str(), &st) != 0 || (st.st_mode & 07777) != 0640) return 12;
        if (readFile(target) != "one\ntwo\n") return 13;
        return out->lostLines() == 0 ? 0 : 14;
      }
      if (first != std::errc::permission_denied ||
          first.message() != "log file " + path +
                                 " (a symbolic link of another user, not followed): Permission "
                                 "denied") {
        std::fprintf(stderr, "%s\n", first.message().c_str());
        return 15;
      }
      if (second != Errc::StillFailing) return 16;
      if (out->state() != first) return 17;
      if (out->lostLines() != 2) return 18;
      return exists(target) ? 19 : 0;
    });
    EXPECT_EQ(r.exitCode, 0) << c.what << ": " << r.stderrText;
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << c.what;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.what << ": the link itself was replaced";
  }
}

// The classic plant, in logrotate's "create" mode: the file is renamed away, and someone else puts
// a link where the output is to open the new one. reopen() refuses it, the lines go on into the
// file held (and nothing else reports it again), the file the link points at stays as it was, and
// once the link is gone a new file is made by itself.
TEST(FileOutput, ALinkPlantedWhereReopenOpensTheNewFileIsNotFollowed) {
  if (!platform::testing::isRoot()) {
    GTEST_SKIP() << "needs root (a link of another user)";
  }
  TempDir dir;
  const std::string path = dir.file("app.log");
  const std::string victim = dir.file("victim");
  {
    std::FILE* f = std::fopen(victim.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("victim\n", f);
    std::fclose(f);
  }
  auto out = fileOutput(path);
  ASSERT_FALSE(out->write("line 1\n"));
  ASSERT_EQ(rename(path.c_str(), (path + ".1").c_str()), 0);
  ASSERT_TRUE(symlinkOf(kNobody, victim, path));
  EXPECT_EQ(out->reopen(), std::errc::permission_denied);
  EXPECT_FALSE(out->write("line 2\n"));
  EXPECT_EQ(readFile(path + ".1"), "line 1\nline 2\n");
  EXPECT_EQ(readFile(victim), "victim\n");
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_FALSE(out->write("line 3\n"));
  EXPECT_EQ(readFile(path), "line 3\n");
  EXPECT_EQ(out->lostLines(), 0u);
}

}  // namespace
}  // namespace platform::structlog
