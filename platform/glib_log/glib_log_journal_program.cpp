// A program that routes GLib's messages to the journal the way a program of the GUI layer does:
// the default logger forwards its entries to the identified journal client, and glib_log::start()
// sends GLib's messages to that logger. It logs one message of each kind in the domain given
// (glib_log_journald_test.sh reads them back from the journal and from standard error):
//   glib_log_journal_program DOMAIN
#include <glib.h>
#include <panel-platform/glib_log/glib_log.h>
#include <panel-platform/journal/journal.h>
#include <panel-platform/journal/journal_hook.h>
#include <panel-platform/structlog/structlog.h>

#include <cstdio>
#include <memory>
#include <system_error>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: glib_log_journal_program DOMAIN\n");
    return 2;
  }
  const char* domain = argv[1];
  namespace journal = platform::journal;
  if (platform::structlog::start() || journal::start() || journal::client().identify()) return 3;
  if (!journal::client().available()) return 4;
  platform::structlog::defaultLogger().addHook(
      std::make_shared<journal::JournalHook>(journal::client()));
  if (platform::glib_log::start()) return 5;

  g_log(domain, G_LOG_LEVEL_WARNING, "a warning from %s", "GLib");
  g_log(domain, G_LOG_LEVEL_CRITICAL, "assertion '%s' failed", "widget != NULL");
  g_log(domain, G_LOG_LEVEL_MESSAGE, "a message");
  g_log(domain, G_LOG_LEVEL_INFO, "an info message, dropped unless G_MESSAGES_DEBUG names it");
  g_log_structured(domain, G_LOG_LEVEL_WARNING, "CODE_FILE", "gtkwidget.c", "CODE_LINE", "4242",
                   "CODE_FUNC", "gtk_widget_show", "GTK_WIDGET", "GtkButton", "MESSAGE",
                   "two lines:\n%s", "the second");
  return 0;
}
