/*
 * Builds the window and its simpler pages, and turns a burst of typing into one log entry. build()
 * makes the menus, the window and then the tabs in the order they show. Clicks and choices are
 * logged at once, while text changes go through editMade(), which restarts a GLib timer; the timer
 * or flush() then writes the entry. The waiting edit is a single unlocked object, so all of this
 * belongs on the main thread, and flush() has to follow the main loop because no timer fires after
 * it.
 */
#include "tour.h"

#include <glib.h>
#include <panel-platform/stdlog/stdlog.h>
#include <panel-platform/structlog/structlog.h>
#include <panel-platform/ui/ui.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "gui/gui.h"
#include "gui/node.h"
#include "pages.h"

namespace tour {
namespace {

namespace gui = panel::gui;
namespace sl = platform::structlog;
using gui::Mnemonic;

// The text is what the node itself returns, so a button is logged with its mnemonic's marker, as
// in text=_Apply.
void say(const std::string& what, gui::Node* n) {
  sl::defaultLogger().log(sl::Level::Info, what, {{"node", n->id}, {"text", n->GetText()}});
}

// The edit waiting for the user to pause: a timer that each change starts again, so that typing
// a name logs it once, not once a key.
struct PendingEdit {
  // 0 when no timer runs; GLib's source ids are never 0.
  guint timer = 0;
  std::string what;
  // Empty when no edit is waiting. It is called when the entry is written, so it gives the text of
  // that moment.
  std::function<std::string()> text;
};
PendingEdit pending;

void logEdit() {
  if (!pending.text) return;
  sl::defaultLogger().log(sl::Level::Info, pending.what, {{"last", pending.text()}});
  // Clearing it marks the edit as logged, so another call writes nothing.
  pending.text = nullptr;
}

gboolean editPaused(gpointer) {
  // GLib drops this source once the function returns G_SOURCE_REMOVE. The id is forgotten first,
  // or a later editMade() or flush() would try to remove a source that no longer exists.
  pending.timer = 0;
  logEdit();
  return G_SOURCE_REMOVE;
}

void buttonsPage(gui::Node* window) {
  gui::Node* page = window->AddTab("_Buttons", Mnemonic::Yes);
  page->NewLabel(
      "Buttons call their node's custom callback when clicked (Alt and the underlined "
      "letter clicks one).");
  gui::Node* row = page->AddHorizontalBox("actions");
  for (const char* name : {"_Apply", "_Revert", "_Info"}) {
    // One callback serves all three buttons; the node it is given tells them apart.
    row->AddButton(name, Mnemonic::Yes)->custom = [](gui::Node* n) { say("clicked", n); };
  }
  page->AddHorizontalBreak();
  gui::Node* count = page->NewLabel("Clicked 0 times");
  // Held by the callback, so the count lives on after this function returns.
  auto clicks = std::make_shared<int>(0);
  page->AddButton("C_ount", Mnemonic::Yes)->custom = [count, clicks](gui::Node*) {
    // SetText's result is true when it failed, hence the message in this branch.
    if (count->SetText("Clicked " + std::to_string(++*clicks) + " times")) {
      platform::stdlog::standard().writeLine("gui-tour: the counter label is gone");
    }
  };
}

void textPage(gui::Node* window) {
  gui::Node* page = window->AddTab("_Text", Mnemonic::Yes);
  // Just before the entry, so that it names it (and its mnemonic focuses it).
  page->NewLabel("Host na_me (kept in lower case):", Mnemonic::Yes);
  gui::GuiEntry* host = page->ShowTextBox("host");
  gui::Node* kept = page->NewLabel("Kept as: ");
  kept->SetName("kept");
  // Only ASCII letters change, whatever the locale, and other bytes pass through: "MyHost.Example"
  // becomes "myhost.example".
  host->Normalize = [](const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(g_ascii_tolower(c));
    return out;
  };
  // Both the label and the log use `Last`, the normalized text, not the keys as typed. The label
  // follows each change at once; only the log waits.
  host->N->OnChanged = [host, kept] {
    (void)kept->SetText("Kept as: " + host->Last);
    editMade("host changed", [host] { return host->Last; });
  };
  page->NewLabel("_Resolver:", Mnemonic::Yes);
  gui::Node* resolver = page->AddComboBox("resolver", {"systemd-resolved", "dnsmasq", "unbound"});
  resolver->OnChanged = [resolver] { say("resolver changed", resolver); };
  if (resolver->SetText("systemd-resolved")) {
    platform::stdlog::standard().writeLine("gui-tour: the resolver box has no control");
  }
}

void choosersPage(gui::Node* window) {
  gui::Node* page = window->AddTab("_Choosers", Mnemonic::Yes);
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
  gui::Node* page = window->AddTab("_Layout", Mnemonic::Yes);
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

}  // namespace

void editMade(std::string_view what, std::function<std::string()> text) {
  // Edits are told apart by `what`, so each control needs its own. A draft edit within half a
  // second of a host edit logs the host first, instead of overwriting it.
  if (pending.text && pending.what != what) flush();
  pending.what = std::string(what);
  pending.text = std::move(text);
  // Each change starts the wait afresh: with changes at 0, 200 and 400 ms, the one entry is
  // written at about 900 ms.
  if (pending.timer != 0) g_source_remove(pending.timer);
  pending.timer = g_timeout_add(static_cast<guint>(kEditPause.count()), editPaused, nullptr);
}

gui::Node* build() {
  // The menus come before the window that shows them.
  static gui::Node* window = nullptr;
  // `window` is static because the menu items keep its address after build() returns; it is still
  // null here and is set on the next line.
  menus(gui::Root(), &window);
  window = gui::Root()->Window("", gui::Node::Menubar::Yes);
  // The demonstration page first: one control of each kind, the styled text among them, is what
  // the window opens on (and what --screenshot shows).
  window->DemoZorvekUiTab("Everything");
  // The order of these calls is the order of the tabs.
  buttonsPage(window);
  textPage(window);
  choosersPage(window);
  layoutPage(window);
  selectionsPage(window);
  notesPage(window);
  tablePage(window);
  window->DebugTab("Debug");
  // Nothing in the tour is left unsaved: quitting is always agreed to.
  uiOnShouldQuit([](void*) { return 1; }, nullptr);
  uiSetQuitShortcut(1);
  return window;
}

void flush() {
  if (pending.timer == 0) return;
  // The timer goes before the entry is written, so the same edit cannot be logged a second time by
  // editPaused().
  g_source_remove(pending.timer);
  pending.timer = 0;
  logEdit();
}

}  // namespace tour
