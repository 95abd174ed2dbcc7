// gui-tour: one window built entirely with the GUI layer's node operations (tour.h).
//
//   gui-tour                      the window, until it is closed (Ctrl+W) or Ctrl+Q
//   gui-tour --size 800x600       the window at that size (720x480 without it)
//   gui-tour --page TITLE         the window showing the page whose tab reads TITLE ("Table")
//   gui-tour --screenshot FILE    the same window, written as a PNG once it has been drawn; then
//                                 the program exits (status 0, or 1 when the file could not be
//                                 written)
//
// A tab for each group of controls (buttons and labels, text, choosers, layout), the ready-made
// demonstration page with styled text in a drawing area, and the debug page with the node tree.
// What the controls do is written through the structured logger, like GTK's own messages.
#include <gtk/gtk.h>
#include <panel-platform/glib_log/glib_log.h>
#include <panel-platform/journal/journal.h>
#include <panel-platform/journal/journal_hook.h>
#include <panel-platform/platform/start.h>
#include <panel-platform/stdlog/stdlog.h>
#include <panel-platform/structlog/structlog.h>
#include <panel-platform/ui/ui.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "gui/gui.h"
#include "gui/node.h"
#include "screenshot.h"
#include "tour.h"

namespace {

namespace gui = panel::gui;
namespace sl = platform::structlog;

constexpr const char* kUsage =
    "usage: gui-tour [--size WIDTHxHEIGHT] [--page TITLE] [--screenshot FILE]";

// The window's size by default.
constexpr std::int64_t kWidth = 720;
constexpr std::int64_t kHeight = 480;

struct Options {
  std::optional<std::string> screenshot;
  std::optional<std::string> page;
  std::int64_t width = kWidth;
  std::int64_t height = kHeight;
};

// "WIDTHxHEIGHT", each from 1 to 16384.
bool parseSize(const char* text, Options& o) {
  unsigned w = 0;
  unsigned h = 0;
  char end = 0;
  if (std::sscanf(text, "%ux%u%c", &w, &h, &end) != 2) return false;
  if (w < 1 || h < 1 || w > 16384 || h > 16384) return false;
  o.width = w;
  o.height = h;
  return true;
}

// Options, or the exit status for a command line that asks for none of them.
std::optional<Options> parse(int argc, char** argv, int& status) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
      o.screenshot = argv[++i];
    } else if (std::strcmp(argv[i], "--page") == 0 && i + 1 < argc) {
      o.page = argv[++i];
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc && parseSize(argv[i + 1], o)) {
      ++i;
    } else if (std::strcmp(argv[i], "--help") == 0) {
      std::puts(kUsage);
      status = 0;
      return std::nullopt;
    } else {
      platform::stdlog::standard().writeLine(kUsage);
      status = 2;
      return std::nullopt;
    }
  }
  return o;
}

// Shows the page whose tab reads `title` (as it shows, without a mnemonic's marker); false when
// no tab does.
bool showPage(gui::Node* window, const std::string& title) {
  if (window->uiTab == nullptr) return false;
  auto* tabs = GTK_NOTEBOOK(uiControlHandle(uiControl(window->uiTab)));
  for (int i = 0; i < gtk_notebook_get_n_pages(tabs); ++i) {
    GtkWidget* label = gtk_notebook_get_tab_label(tabs, gtk_notebook_get_nth_page(tabs, i));
    if (GTK_IS_LABEL(label) && title == gtk_label_get_text(GTK_LABEL(label))) {
      gtk_notebook_set_current_page(tabs, i);
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  platform::start();
  int status = 0;
  const std::optional<Options> options = parse(argc, argv, status);
  if (!options) return status;

  // Entries, GTK's warnings among them, reach the journal too, under the program's name
  // (journalctl -t gui-tour).
  auto& journal = platform::journal::client();
  if (journal.available() && !journal.identify()) {
    sl::defaultLogger().addHook(std::make_shared<platform::journal::JournalHook>(journal));
  }
  gui::init();
  // GTK's and GLib's own messages as entries of the default logger, from before the toolkit
  // starts (GTK may warn while it does); without memory for that, GLib's own writer keeps them.
  if (std::error_code ec = platform::glib_log::start()) {
    platform::stdlog::standard().writeLine("gui-tour: GLib's messages keep GLib's own writer: " +
                                           ec.message());
  }
  if (std::string err = gui::StartToolkit(); !err.empty()) {
    platform::stdlog::standard().writeLine("gui-tour: " + err);
    return 1;
  }

  gui::Config.Title = "GUI tour";
  gui::Config.Width = options->width;
  gui::Config.Height = options->height;
  gui::Node* window = tour::build();
  if (options->page && !showPage(window, *options->page)) {
    platform::stdlog::standard().writeLine("gui-tour: no page \"" + *options->page + "\"");
    return 2;
  }

  std::unique_ptr<tour::Screenshot> shot;
  if (options->screenshot) {
    if (window->uiWindow == nullptr) return 1;
    auto* widget = reinterpret_cast<GtkWidget*>(uiControlHandle(uiControl(window->uiWindow)));
    shot = std::make_unique<tour::Screenshot>(widget, *options->screenshot, [&status](bool ok) {
      status = ok ? 0 : 1;
      uiQuit();
    });
  }
  uiMain();
  tour::flush();
  return status;
}
