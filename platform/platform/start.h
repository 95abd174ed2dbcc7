// One call that makes the whole package ready for a program, and the one a program needs:
//
//   #include <panel-platform/platform/start.h>
//
//   int main() {
//     platform::start();   // first thing, before any thread starts
//     platform::stdlog::standard().writeLine("starting");
//     ...
//   }
//
// In this order it: makes sure descriptors 0, 1 and 2 are open (a closed one gets /dev/null, so
// no file or socket opened later becomes standard error; io/standard_fds.h); adopts the
// write-signal policy, so that no write costs a system call beyond itself and none can end the
// process by SIGPIPE or SIGXFSZ (io/write_signals.h); starts the standard logger (stdlog::start:
// reads the time zone, makes standard() ready), the structured loggers (structlog::start: takes
// the base time of the coloured lines' counter, makes the default logger) and the journal
// client (journal::start: creates and connects its socket), and identifies the process-wide
// journal client (journal::Client::identify: every entry carries SYSLOG_IDENTIFIER, the
// program's short name, and its call site in CODE_FILE, CODE_LINE and CODE_FUNC).
//
// Calling it again, from any thread, does nothing; calls made while the first one runs wait for
// it. Every facility works without it: each makes what it needs on first use, and writes then
// keep the signals away with a per-write guard (two more system calls a write) instead of the
// policy. Without it, start each facility yourself at the moment you choose (the control panel's
// own main does, to keep its start-up order).
//
// Fork: nothing to do here. The package's locks register their fork handlers themselves, on the
// first one made (base/fork.h), so a child forked from a multi-threaded process can use every
// facility, whether or not start() was called.
//
// Thread safety: call it before other threads start, since the policy changes process-wide
// signal dispositions (a sigaction of another thread at the same time could be lost).
//
// It reports nothing: a descriptor that cannot be filled or a journal that is not there is no
// failure of the start (each facility reports on use). Memory running out while the loggers are
// made ends the program (std::terminate), as it would at their first use.
#pragma once

namespace platform {

void start() noexcept;

}  // namespace platform
