/*
 * Joins two hooks: JournalHook does the sending, structlog's wrapper the queueing.
 */
#include <panel-platform/journal/async_journal_hook.h>

#include <utility>

namespace platform::journal {

std::shared_ptr<structlog::AsyncHook> asyncJournalHook(Client& client,
                                                       structlog::AsyncOptions options) {
  // The shared pointer owns the JournalHook, not `client`.
  return structlog::asyncHook(std::make_shared<JournalHook>(client), options);
}

}  // namespace platform::journal
