// A fresh process that forks while another of its threads makes its first use of a facility:
// the first line of the standard logger or of the default structured logger, the first local
// time, the first profile, the first journal send. The child then uses every facility itself and
// ends. Exit status: 0 when the child ended well, 1 when it failed, 2 when it hung (killed after
// a bound far above what it takes).
//
//   fork_at_first_use stdlog|structlog|stamps|profile|journal|all  SPIN
//
// SPIN is how many rounds main spins after starting the thread before it forks, so that a run of
// many processes with different SPINs forks at different points of the thread's first use.
#include <panel-platform/base/local_stamps.h>
#include <panel-platform/journal/journal.h>
#include <panel-platform/profile/profile.h>
#include <panel-platform/stdlog/stdlog.h>
#include <panel-platform/structlog/structlog.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace {

namespace sl = platform::structlog;

void useStdlog() {
  platform::stdlog::standard().writeLine("first use");
}
void useStructlog() {
  sl::defaultLogger().info("first use");
}
void useStamps() {
  // A second nothing else converts, so that this converts (under the time-zone lock).
  const platform::base::LocalStamps stamps;
  char out[platform::base::kRfc3339StampBytes];
  (void)stamps.rfc3339(1800000000 + getpid(), out);
}
void useProfile() {
  auto& reg = platform::profile::registry();
  if (reg.lookup("first-use") == nullptr) (void)reg.create("first-use");
}
void useJournal() {
  // Without a journal the send fails: what matters is that it returns.
  (void)platform::journal::client().send(platform::journal::Priority::Info, "first use", {});
}

void use(std::string_view what) {
  const bool all = what == "all";
  if (all || what == "stdlog") useStdlog();
  if (all || what == "structlog") useStructlog();
  if (all || what == "stamps") useStamps();
  if (all || what == "profile") useProfile();
  if (all || what == "journal") useJournal();
}

// 0 when `child` ended well, 1 when it failed, 2 when it had not ended after a bound far above
// what it takes (it is then killed).
int waitForChild(pid_t child) {
  for (int waited = 0; waited < 10000; ++waited) {
    int status = 0;
    const pid_t r = waitpid(child, &status, WNOHANG);
    if (r == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    if (r < 0) return 1;
    const timespec ms{0, 1000 * 1000};
    nanosleep(&ms, nullptr);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  const std::string_view what = argv[1];
  const long spin = std::strtol(argv[2], nullptr, 10);
  std::atomic<bool> go{false};
  std::atomic<bool> childEnded{false};
  std::thread first([&] {
    go.store(true);
    use(what);
    // Alive until the child is gone: ThreadSanitizer reports a thread that finished in the parent
    // and that the child's copy of the process never joined.
    while (!childEnded.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
  });
  while (!go.load()) {
  }
  std::atomic<long> rounds{0};
  while (rounds.load(std::memory_order_relaxed) < spin)
    rounds.fetch_add(1, std::memory_order_relaxed);
  const pid_t child = fork();
  if (child == 0) {
    use("all");
    _exit(0);
  }
  const int result = child < 0 ? 1 : waitForChild(child);
  childEnded.store(true);
  first.join();
  return result;
}
