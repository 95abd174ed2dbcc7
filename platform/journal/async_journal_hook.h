// The journal hook behind a queue and a writer thread of its own, for threads that must not wait
// for journald (a send may wait up to kSendWait when journald is not reading).
//
//   auto hook = platform::journal::asyncJournalHook(platform::journal::client(),
//                                                   {.capacity = 4096});
//   logger.addHook(hook);
//   // the logging thread copies the entry into the queue; the writer thread sends it
//
// What structlog::asyncHook promises (see structlog/async_output.h): entries in order, the full
// queue's policy (Block, or DropNewest with a "N entries dropped" entry at level warning), flush()
// and the logger's flush before a fatal entry ends the process or a panic is thrown, the drain at
// exit, and a child after fork that sends its entries itself. A send's error is reported by the
// writer thread ("Failed to fire hook: <error>\n" on standard error), not returned to the logger.
#pragma once

#include <panel-platform/journal/journal_hook.h>
#include <panel-platform/structlog/async_output.h>
#include <panel-platform/structlog/logger.h>

#include <memory>

namespace platform::journal {

// A JournalHook on `client` (which must outlive it; the process-wide client() does), behind an
// asynchronous hook. May throw std::bad_alloc.
std::shared_ptr<structlog::AsyncHook> asyncJournalHook(Client& client,
                                                       structlog::AsyncOptions options = {});

}  // namespace platform::journal
