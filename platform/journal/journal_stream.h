// Whether the process's standard error is the journal's stream: a systemd service started with
// StandardError=journal (the default for services) writes its standard error into journald, which
// stores each line as an entry.
//
//   namespace sl = platform::structlog;
//   // Standard error reaches the journal already: each line gets its priority ("<6>time=...")
//   // instead of being sent a second time through the journal hook.
//   const bool toJournal = platform::journal::stderrIsJournal();
//   sl::Logger log(sl::Settings{.formatter = sl::textFormatter({.priorityPrefix = toJournal})});
//   auto& journal = platform::journal::client();
//   if (!toJournal && journal.available()) {
//     log.addHook(std::make_shared<platform::journal::JournalHook>(journal));
//   }
//
// systemd sets JOURNAL_STREAM to "<device>:<inode>" (both decimal) of the stream it connects
// to a service's standard output or error. The answer is true only when that variable is set,
// reads as two numbers, and descriptor 2 is the very file it names (fstat(2)'s st_dev and st_ino
// equal), as sd_journal_stream_fd(3) and systemd.exec(5) describe: a program started from such
// a service with its standard error redirected elsewhere inherits the variable, but not the
// stream, and gets false.
//
// Opt-in: nothing in the facilities calls it. Thread-safe, as far as getenv(3) is: not while
// another thread changes the environment.
#pragma once

namespace platform::journal {

[[nodiscard]] bool stderrIsJournal() noexcept;

}  // namespace platform::journal
