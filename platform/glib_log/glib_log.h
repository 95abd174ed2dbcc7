// GLib's structured log messages (g_warning, g_message, g_critical, g_log_structured, and GTK's
// and every other GLib-based library's own messages) written through the process-wide default
// structured logger, platform::structlog::defaultLogger(), so that they read like every other
// line and reach the journal through its hooks like every other entry.
//
//   if (std::error_code ec = platform::structlog::start()) { ... }   // no memory
//   (void)platform::journal::start();            // a journal that is not there: sends say why
//   (void)platform::journal::client().identify();   // a refused name: entries go unnamed
//   platform::structlog::defaultLogger().addHook(
//       std::make_shared<platform::journal::JournalHook>(platform::journal::client()));
//   if (std::error_code ec = platform::glib_log::start()) { ... }   // before gtk_init_check
//   g_warning("no theme");   // in domain "Gtk"
//   // time="2026-12-20T14:03:07+01:00" level=warning msg="no theme" glib_domain=Gtk
//   // journal: PRIORITY=4 MESSAGE=no theme GLIB_DOMAIN=Gtk SYSLOG_IDENTIFIER=<program> ...
//
// start() installs the facility's writer as GLib's log writer (g_log_set_writer_func). GLib takes
// one writer per process, and the process's messages go to GLib's own default writer until one is
// set, so call start() before anything logs through GLib (before gtk_init_check, which may already
// warn). Calling it again, from any thread, does nothing. Where something else in the process
// (another library, the program itself) has set a writer already, GLib ends the process when a
// second one is set ("g_log_set_writer_func() called multiple times", a G_LOG_LEVEL_ERROR), and
// GLib offers no way to ask whether a writer was set, so start() cannot report that case: a program
// that sets a writer of its own cannot use this facility as well.
//
// Each message becomes one entry of the default logger:
//   - its message is the MESSAGE field (empty where the message has none: the text line then has
//     no msg pair, the journal an empty MESSAGE);
//   - its level is levelOf(the message's level): ERROR and CRITICAL -> error, WARNING ->
//     warning, MESSAGE and INFO -> info, DEBUG -> debug. GLib ends the process itself after an
//     ERROR message is written (SIGTRAP or abort, once the writer returns), and after any message
//     made fatal (g_log_set_always_fatal, G_DEBUG=fatal-warnings); so an ERROR is an error entry,
//     not a fatal or panic one, whose own ending (the logger's exit function, an exception thrown
//     through GLib's C frames) would come before GLib's and differ from it. Before the writer
//     returns from an ERROR, a CRITICAL or a message flagged fatal, it flushes the default logger
//     (Logger::flush), so that an asynchronous output or hook has written this entry and every
//     one before it when GLib ends the process. (GLib does not tell a writer that it made a
//     CRITICAL fatal, so every CRITICAL waits for the flush; nor a WARNING, so one made fatal with
//     G_DEBUG=fatal-warnings may leave queued entries unwritten);
//   - its fields: glib_domain, the GLIB_DOMAIN field (absent when the message has no domain),
//     named so that the line reads glib_domain=Gtk and the journal hook, which upper-cases field
//     names, files it as GLIB_DOMAIN, the name GLib's own journal writer gives it; then code_file,
//     code_line and code_func from GLib's CODE_FILE, CODE_LINE and CODE_FUNC where the message
//     has them (g_log_structured and the g_warning family under G_LOG_USE_STRUCTURED do; plain
//     g_log, which most of GTK 3 uses, does not): the place in the C source that logged, which
//     the entry's own call site (always this writer) cannot say. In the journal they are
//     CODE_FILE, CODE_LINE and CODE_FUNC, as GLib's journal writer sends them, and they take the
//     place of the identified client's own (see journal::Client::identify; a logger that reports
//     callers sends its own caller's instead, and these as FIELD_CODE_FILE, ...). code_line is an
//     integer where GLib's text is one (it is a text, "123"), a text otherwise. Then every other
//     field of the message in its order, its key in lower case (MESSAGE_ID -> message_id; the
//     journal gets MESSAGE_ID back), except PRIORITY (the level gives it) and GLIB_OLD_LOG_API
//     (GLib's note that g_log made it).
// Values are taken as GLib defines them: a length of -1 means a NUL-terminated text, any other
// non-negative length that many bytes (no NUL needed, any bytes; the formatters escape what is
// not printable or not UTF-8). A field with a null key or a null value, or a length below -1, is
// left out as if absent; of repeated MESSAGE, GLIB_DOMAIN and CODE_ fields the first counts. No
// value is copied except the domain (GLib's drop rule reads it as a C string), and of the keys
// only those of the other fields (to lower-case them); nothing is cut.
//
// Debug and info messages are dropped as GLib's default writer drops them (unless G_MESSAGES_DEBUG
// names their domain, or is "all", or g_log_set_debug_enabled is on: g_log_writer_default_would_
// drop decides). A message kept by that rule is still subject to the logger's minimum level
// (info by default, so a debug entry also needs setLevel(Level::Debug)).
//
// Thread safety: GLib calls the writer on whichever thread logs, several at once; the writer
// needs no lock of its own (the logger takes its own). Recursion: GLib never re-enters a writer
// on one thread; a message logged while the writer runs (by a hook, a formatter or an output of
// the logger) goes to GLib's fallback writer on standard error, and where the outer message came
// from plain g_log, GLib then ends the process (its old interface treats recursion as fatal). Out
// of memory, or where the logger fails otherwise, the message is lost and GLib is told so
// (G_LOG_WRITER_UNHANDLED); no exception leaves the writer.
//
// This header needs nothing of GLib's (the writer's declaration is the facility's own business);
// the library links GLib.
#pragma once

#include <panel-platform/structlog/logger.h>

#include <string_view>
#include <system_error>

namespace platform::glib_log {

// The name of the field that holds a message's domain (GLIB_DOMAIN in the journal).
inline constexpr std::string_view kDomainField = "glib_domain";

// Makes the facility ready: starts the structured loggers (structlog::start) and installs the
// writer as GLib's log writer. Calling it again once it succeeded does nothing; threads that
// call it at once install it once. Fails with std::errc::not_enough_memory where the default
// logger cannot be made; nothing is installed then, and a later call tries again.
[[nodiscard]] std::error_code start() noexcept;

// Whether start() has installed the writer.
[[nodiscard]] bool started() noexcept;

// Our level for a GLib message's level flags, as their bits (levelOf(G_LOG_LEVEL_WARNING), with
// GLib's header; the program's own levels, G_LOG_LEVEL_USER_SHIFT and above, are not values of a
// C++ GLogLevelFlags). G_LOG_FLAG_FATAL and G_LOG_FLAG_RECURSION are ignored. The most severe of
// GLib's levels set, and info for a message with none of them (a level of the program's own).
// Never fatal or panic.
[[nodiscard]] structlog::Level levelOf(unsigned flags) noexcept;

}  // namespace platform::glib_log
