// gui-tour: one window built entirely with the GUI layer's node operations.
//
//   gui-tour                      the window, until it is closed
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

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "gui/gui.h"
#include "gui/node.h"
#include "screenshot.h"

namespace {

namespace gui = panel::gui;
namespace sl = platform::structlog;

constexpr const char* kUsage = "usage: gui-tour [--screenshot FILE]";

void say(const std::string& what, gui::Node* n) {
  sl::defaultLogger().log(sl::Level::Info, what, {{"node", n->id}, {"text", n->GetText()}});
}

void buttonsPage(gui::Node* window) {
  gui::Node* page = window->AddTab("Buttons");
  page->NewLabel("Buttons call their node's custom callback when clicked.");
  gui::Node* row = page->AddHorizontalBox("actions");
  for (const char* name : {"Apply", "Revert", "Help"}) {
    row->AddButton(name)->custom = [](gui::Node* n) { say("clicked", n); };
  }
  page->AddHorizontalBreak();
  gui::Node* count = page->NewLabel("Clicked 0 times");
  auto clicks = std::make_shared<int>(0);
  page->AddButton("Count")->custom = [count, clicks](gui::Node*) {
    if (count->SetText("Clicked " + std::to_string(++*clicks) + " times")) {
      platform::stdlog::standard().writeLine("gui-tour: the counter label is gone");
    }
  };
}

void textPage(gui::Node* window) {
  gui::Node* page = window->AddTab("Text");
  page->NewLabel("Host name (lower-cased as you type):");
  gui::GuiEntry* host = page->ShowTextBox("host");
  host->Normalize = [](const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(g_ascii_tolower(c));
    return out;
  };
  host->N->OnChanged = [host] {
    sl::defaultLogger().log(sl::Level::Info, "host changed", {{"last", host->Last}});
  };
  page->NewLabel("Resolver:");
  gui::Node* resolver = page->AddComboBox("resolver", {"systemd-resolved", "dnsmasq", "unbound"});
  resolver->OnChanged = [resolver] { say("resolver changed", resolver); };
  if (resolver->SetText("systemd-resolved")) {
    platform::stdlog::standard().writeLine("gui-tour: the resolver box has no control");
  }
}

void choosersPage(gui::Node* window) {
  gui::Node* page = window->AddTab("Choosers");
  gui::Node* row = page->AddHorizontalBox("choosers");
  row->NewLabel("Accent colour:");
  row->CreateColorButton("accent")->custom = [](gui::Node* n) {
    sl::defaultLogger().log(
        sl::Level::Info, "colour chosen",
        {{"r", n->Color.R}, {"g", n->Color.G}, {"b", n->Color.B}, {"a", n->Color.A}});
  };
  row->AddVerticalBreak();
  row->NewLabel("Terminal font:");
  row->CreateFontButton("font")->custom = [](gui::Node* n) { say("font chosen", n); };
}

void layoutPage(gui::Node* window) {
  gui::Node* page = window->AddTab("Layout");
  gui::Node* group = page->AddGroup("A group holds a box");
  group->NewLabel("first line");
  group->NewLabel("second line");
  gui::Node* table = page->AddTableBox("table", 3);
  for (const char* cell : {"one", "two", "three", "four", "five", "six"}) table->NewLabel(cell);
  gui::Node* row = page->AddHorizontalBox("side by side");
  row->NewLabel("left");
  row->AddVerticalBreak();
  row->NewLabel("right");
}

struct Options {
  std::optional<std::string> screenshot;
};

// Options, or the exit status for a command line that asks for none of them.
std::optional<Options> parse(int argc, char** argv, int& status) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
      o.screenshot = argv[++i];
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
  gui::Config.Width = 720;
  gui::Config.Height = 480;
  gui::Node* window = gui::Root()->Window("");
  // The demonstration page first: one control of each kind, the styled text among them, is what
  // the window opens on (and what --screenshot shows).
  window->DemoZorvekUiTab("Everything");
  buttonsPage(window);
  textPage(window);
  choosersPage(window);
  layoutPage(window);
  window->DebugTab("Debug");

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
  return status;
}
