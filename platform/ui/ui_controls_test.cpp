// The controls, containers, main loop and message boxes over a real GTK in a real X server
// (each case runs beside its own Xvfb, without a window manager). Controls are made through
// ui.h, then the GTK widget tree is read back; signals are GTK's own, and one case drives the
// window with real X input from xdotool.
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/testing/ui_testing.h>
#include <panel-platform/ui/ui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace platform::ui::testing;
using namespace std::chrono_literals;

// ---- Helpers --------------------------------------------------------------------------------

std::string take(char* text) {
  // Takes over a text returned by ui.h: copies it, frees the original and returns the copy. A null
  // text fails the test but gives an empty string, so the caller can go on comparing.
  EXPECT_NE(text, nullptr);
  std::string s = text != nullptr ? text : "";
  // The copy has to be made before this, as the characters are gone afterwards.
  uiFreeText(text);
  return s;
}

// Lists the direct children in the container's order. GTK allocates the list for the caller but
// keeps the widgets, so only the list is freed.
std::vector<GtkWidget*> gtkChildren(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  GList* list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* l = list; l != nullptr; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(list);
  return out;
}

// The widget a window, group or tab page shows its child in: the one box between them.
GtkWidget* holderOf(GtkWidget* container) {
  // A container without the box fails the check here, yet the pointer is returned all the same, so
  // a wrong holder shows up in the caller's checks too.
  GtkWidget* holder = gtk_bin_get_child(GTK_BIN(container));
  EXPECT_TRUE(GTK_IS_BOX(holder));
  return holder;
}

// Reads a child property, a value the container keeps for one child, such as its grid column. The
// -1 would remain if GTK set nothing, and no test expects it.
int intProperty(GtkWidget* container, GtkWidget* child, const char* name) {
  int value = -1;
  gtk_container_child_get(GTK_CONTAINER(container), child, name, &value, nullptr);
  return value;
}

bool boolProperty(GtkWidget* container, GtkWidget* child, const char* name) {
  // GTK writes a gboolean, which is as wide as an int, so it needs a variable of that type;
  // writing into a bool would overrun it.
  gboolean value = FALSE;
  gtk_container_child_get(GTK_CONTAINER(container), child, name, &value, nullptr);
  return value != FALSE;
}

// Finalisation of a GObject, watched: data set on the object is released when it is finalised
// (a weak reference would tell of its disposal only, which gtk_widget_destroy runs on a widget
// still referenced).
struct Gone {
  // Deliberately no reference: holding one would keep the object alive, and the finalisation
  // waited for would never come.
  GObject* object;
  // GObject keeps the address of this flag, so a Gone must stay where it was made; that is why
  // copying is deleted below and why vectors of them hold pointers.
  bool finalized = false;
  explicit Gone(GtkWidget* w) : object(G_OBJECT(w)) {
    // One object can carry only one Gone at a time. Setting data under the same key again releases
    // the earlier data, which would mark the first watcher as finalised although the object lives.
    g_object_set_data_full(object, key(), &finalized,
                           [](gpointer flag) { *static_cast<bool*>(flag) = true; });
  }
  ~Gone() {
    // When the watcher goes first, its data is taken off without running the release function,
    // which would otherwise write later into a flag that no longer exists. After finalisation the
    // object must not be touched at all.
    if (!finalized) g_object_steal_data(object, key());
  }
  Gone(const Gone&) = delete;
  Gone& operator=(const Gone&) = delete;
  bool gone() const { return finalized; }
  // Setting and stealing must use the same key, so both take it from here.
  static const char* key() { return "ui-controls-test-gone"; }
};

// ---- The fixture: the toolkit started once for the process ---------------------------------

class Ui : public platform::ui::testing::ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    // The base may have skipped the test or failed to start the toolkit; nothing more is prepared
    // then.
    if (IsSkipped() || HasFatalFailure()) return;
    logged_.takeAll();  // what starting the toolkit logged is no case's
  }
  // Fails the test for each message still in the log. A test that provokes a report must therefore
  // take it with takeMisuses before it ends.
  void TearDown() override {
    // Whatever GTK or this library reported and the case did not expect is a fault.
    for (const GLibMessages::Message& m : logged_.takeAll()) {
      // Records the failure and goes on, so every leftover message is shown and not just the
      // first.
      ADD_FAILURE() << m.domain << ": " << m.text;
    }
  }
  // Takes libui's misuse reports logged so far; anything else logged stays for TearDown.
  std::vector<std::string> takeMisuses() { return logged_.takeMisuses(); }

 private:
  // As a member it is built with the fixture object, which gtest does before it calls SetUp, so it
  // is already there when the base starts the toolkit.
  GLibMessages
      logged_;  // GLib's warnings and worse of every domain, from before the toolkit starts
};

// ---- Every kind, as GTK sees it -------------------------------------------------------------

TEST_F(Ui, EveryKindIsItsGtkWidget) {
  // A row gives the factory, the GTK type expected and a further check, because the type check
  // alone accepts subclasses.
  struct Kind {
    const char* name;
    std::function<uiControl*()> make;
    GType type;
    std::function<bool(GtkWidget*)> looks;  // more of what GTK must say about it
  };
  auto orientation = [](GtkOrientation o) {
    // The inner function outlives the call that makes it, so it must hold the orientation by
    // value.
    return [o](GtkWidget* w) { return gtk_orientable_get_orientation(GTK_ORIENTABLE(w)) == o; };
  };
  auto any = [](GtkWidget*) { return true; };
  const std::vector<Kind> kinds = {
      {"window", [] { return uiControl(uiNewWindow("W", 200, 100, 0)); }, GTK_TYPE_WINDOW,
       [](GtkWidget* w) { return std::string(gtk_window_get_title(GTK_WINDOW(w))) == "W"; }},
      {"button", [] { return uiControl(uiNewButton("B")); }, GTK_TYPE_BUTTON,
       [](GtkWidget* w) { return std::string(gtk_button_get_label(GTK_BUTTON(w))) == "B"; }},
      {"label", [] { return uiControl(uiNewLabel("L")); }, GTK_TYPE_LABEL,
       [](GtkWidget* w) { return std::string(gtk_label_get_text(GTK_LABEL(w))) == "L"; }},
      {"entry", [] { return uiControl(uiNewEntry()); }, GTK_TYPE_ENTRY,
       [](GtkWidget* w) {
         // A GtkSearchEntry is a GtkEntry too, so a plain entry has to be told apart from it
         // explicitly.
         return gtk_entry_get_visibility(GTK_ENTRY(w)) && !GTK_IS_SEARCH_ENTRY(w);
       }},
      {"password entry", [] { return uiControl(uiNewPasswordEntry()); }, GTK_TYPE_ENTRY,
       [](GtkWidget* w) { return !gtk_entry_get_visibility(GTK_ENTRY(w)); }},
      {"search entry", [] { return uiControl(uiNewSearchEntry()); }, GTK_TYPE_SEARCH_ENTRY, any},
      {"editable combobox", [] { return uiControl(uiNewEditableCombobox()); },
       GTK_TYPE_COMBO_BOX_TEXT,
       [](GtkWidget* w) { return gtk_combo_box_get_has_entry(GTK_COMBO_BOX(w)) != FALSE; }},
      {"horizontal separator", [] { return uiControl(uiNewHorizontalSeparator()); },
       GTK_TYPE_SEPARATOR, orientation(GTK_ORIENTATION_HORIZONTAL)},
      {"vertical separator", [] { return uiControl(uiNewVerticalSeparator()); }, GTK_TYPE_SEPARATOR,
       orientation(GTK_ORIENTATION_VERTICAL)},
      {"colour button", [] { return uiControl(uiNewColorButton()); }, GTK_TYPE_COLOR_BUTTON,
       [](GtkWidget* w) { return gtk_color_chooser_get_use_alpha(GTK_COLOR_CHOOSER(w)) != FALSE; }},
      {"group", [] { return uiControl(uiNewGroup("G")); }, GTK_TYPE_FRAME,
       [](GtkWidget* w) { return std::string(gtk_frame_get_label(GTK_FRAME(w))) == "G"; }},
      {"grid", [] { return uiControl(uiNewGrid()); }, GTK_TYPE_GRID, any},
      {"tab", [] { return uiControl(uiNewTab()); }, GTK_TYPE_NOTEBOOK, any},
      {"horizontal box", [] { return uiControl(uiNewHorizontalBox()); }, GTK_TYPE_BOX,
       orientation(GTK_ORIENTATION_HORIZONTAL)},
      {"vertical box", [] { return uiControl(uiNewVerticalBox()); }, GTK_TYPE_BOX,
       orientation(GTK_ORIENTATION_VERTICAL)},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    uiControl* c = k.make();
    ASSERT_NE(c, nullptr);
    GtkWidget* w = widgetOf(c);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(w, k.type)) << G_OBJECT_TYPE_NAME(w);
    EXPECT_TRUE(k.looks(w));
    // Windows differ from the other kinds in two answers: they are toplevels, and they start
    // hidden.
    const bool isWindow = k.type == GTK_TYPE_WINDOW;
    EXPECT_EQ(uiControlToplevel(c), isWindow ? 1 : 0);
    // libui shows every control when it is made, except windows.
    EXPECT_EQ(uiControlVisible(c), isWindow ? 0 : 1);
    EXPECT_EQ(uiControlParent(c), nullptr);
    EXPECT_EQ(uiControlEnabled(c), 1);
    // Set last, when the reads through w are done; after the destruction w may not be used.
    Gone gone(w);
    uiControlDestroy(c);
    EXPECT_TRUE(gone.gone());
  }
  EXPECT_TRUE(takeMisuses().empty());
}

TEST_F(Ui, TextsGoInAndComeBackAsCopies) {
  uiWindow* win = uiNewWindow("", 10, 10, 0);
  uiButton* button = uiNewButton("");
  uiLabel* label = uiNewLabel("");
  uiEntry* entry = uiNewEntry();
  uiEditableCombobox* combo = uiNewEditableCombobox();
  uiGroup* group = uiNewGroup("");
  // Each row sets a text through ui.h and reads it back twice, once through ui.h and once straight
  // from the GTK widget, so an error in the getter cannot hide one in the setter.
  struct Text {
    const char* name;
    std::function<void(const char*)> set;
    std::function<char*()> get;
    std::function<std::string()> gtk;  // what GTK shows
  };
  const std::vector<Text> texts = {
      {"window title", [&](const char* t) { uiWindowSetTitle(win, t); },
       [&] { return uiWindowTitle(win); },
       [&] { return std::string(gtk_window_get_title(GTK_WINDOW(widgetOf(win)))); }},
      {"button", [&](const char* t) { uiButtonSetText(button, t); },
       [&] { return uiButtonText(button); },
       [&] { return std::string(gtk_button_get_label(GTK_BUTTON(widgetOf(button)))); }},
      {"label", [&](const char* t) { uiLabelSetText(label, t); },
       [&] { return uiLabelText(label); },
       [&] { return std::string(gtk_label_get_text(GTK_LABEL(widgetOf(label)))); }},
      {"entry", [&](const char* t) { uiEntrySetText(entry, t); },
       [&] { return uiEntryText(entry); },
       [&] { return std::string(gtk_entry_get_text(GTK_ENTRY(widgetOf(entry)))); }},
      {"combobox", [&](const char* t) { uiEditableComboboxSetText(combo, t); },
       [&] { return uiEditableComboboxText(combo); },
       [&] {
         // An editable combobox shows its text in the entry inside it, its one child, so GTK is
         // asked there.
         return std::string(
             gtk_entry_get_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(widgetOf(combo))))));
       }},
      {"group title", [&](const char* t) { uiGroupSetTitle(group, t); },
       [&] { return uiGroupTitle(group); },
       [&] { return std::string(gtk_frame_get_label(GTK_FRAME(widgetOf(group)))); }},
  };
  // The empty text follows a non-empty one, so it also proves that the old text is removed; the
  // others cover characters of several bytes and a line break.
  const char* const values[] = {"plain", "ünïcödé — ✓", "", "two\nlines"};
  for (const Text& t : texts) {
    SCOPED_TRACE(t.name);
    for (const char* v : values) {
      // A buffer of the test's own, so that it can be overwritten after the call.
      std::string mine = v;
      t.set(mine.c_str());
      // The buffer is filled with as many x's as it had bytes, so "plain" becomes "xxxxx" in
      // place. A control that had kept the pointer would now show the x's.
      mine.assign(mine.size(), 'x');  // the control kept its own copy
      EXPECT_EQ(take(t.get()), v);
      EXPECT_EQ(t.gtk(), v);
    }
    // Each call returns a fresh copy the caller owns.
    char* a = t.get();
    char* b = t.get();
    // Both copies are held at once. If the first were freed before the second call, the allocator
    // could return the same address and the comparison would prove nothing.
    EXPECT_NE(a, b);
    uiFreeText(a);
    uiFreeText(b);
    // The control still shows "two\nlines" from the loop above, so the null has something to
    // clear.
    t.set(nullptr);  // as an empty text
    EXPECT_EQ(take(t.get()), "");
  }
  // None of the six was put into another, so each needs a destruction of its own.
  for (uiControl* c : {uiControl(win), uiControl(button), uiControl(label), uiControl(entry),
                       uiControl(combo), uiControl(group)})
    uiControlDestroy(c);
  EXPECT_TRUE(takeMisuses().empty());
}

// ---- Containers -----------------------------------------------------------------------------

TEST_F(Ui, WindowHoldsItsChildWithinItsMargins) {
  uiWindow* win = uiNewWindow("Margins", 300, 200, 0);
  GtkWidget* gw = widgetOf(win);
  // Fetched while the window is still empty: the same box serves every child that follows, so the
  // pointer holds for the whole test.
  GtkWidget* holder = holderOf(gw);
  EXPECT_EQ(uiWindowMargined(win), 0);
  EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(holder)), 0u);
  uiWindowSetMargined(win, 1);
  EXPECT_EQ(uiWindowMargined(win), 1);
  // The margin is a border of 12 pixels on the holder, which leaves it in place when the child is
  // replaced.
  EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(holder)), 12u);

  uiBox* box = uiNewVerticalBox();
  uiWindowSetChild(win, uiControl(box));
  EXPECT_EQ(uiControlParent(uiControl(box)), uiControl(win));
  // Stops the test unless there is exactly one child, since the next line reads element 0.
  ASSERT_EQ(gtkChildren(holder).size(), 1u);
  EXPECT_EQ(gtkChildren(holder)[0], widgetOf(box));
  // Margins are the holder's: the child's own widget keeps none.
  EXPECT_EQ(gtk_widget_get_margin_start(widgetOf(box)), 0);

  // A new child replaces the old, which is the caller's again.
  uiLabel* label = uiNewLabel("second");
  uiWindowSetChild(win, uiControl(label));
  EXPECT_EQ(uiControlParent(uiControl(box)), nullptr);
  EXPECT_EQ(gtk_widget_get_parent(widgetOf(box)), nullptr);
  ASSERT_EQ(gtkChildren(holder).size(), 1u);
  EXPECT_EQ(gtkChildren(holder)[0], widgetOf(label));
  // A null child empties the window and gives the label back to the caller.
  uiWindowSetChild(win, nullptr);
  EXPECT_TRUE(gtkChildren(holder).empty());
  EXPECT_EQ(uiControlParent(uiControl(label)), nullptr);
  // Put back so that the window has content when it is shown, and so that the label is destroyed
  // with it.
  uiWindowSetChild(win, uiControl(label));

  // The content size is the window's size when mapped (no menus, no decorations of GTK's).
  uiControlShow(uiControl(win));
  // GTK gives a window its size as it is shown, through the loop, so the size is only asked for
  // after mapping.
  ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(gw) != FALSE; }));
  int w = 0, h = 0;
  // The size is polled into the outer variables, so that a failure prints the last one seen.
  ASSERT_TRUE(runUntil([&] {
    uiWindowContentSize(win, &w, &h);
    return w == 300 && h == 200;
  })) << w
      << "x" << h;
  uiWindowSetContentSize(win, 420, 240);
  // Waits for GTK's own allocation to reach the new size first; only then is the library's answer
  // compared with it.
  ASSERT_TRUE(runUntil([&] {
    return gtk_widget_get_allocated_width(gw) == 420 && gtk_widget_get_allocated_height(gw) == 240;
  }));
  uiWindowContentSize(win, &w, &h);
  EXPECT_EQ(w, 420);
  EXPECT_EQ(h, 240);

  uiControlDestroy(uiControl(win));
  // The box was replaced by the label earlier and belongs to the caller again, so destroying the
  // window did not include it.
  uiControlDestroy(uiControl(box));
  EXPECT_TRUE(takeMisuses().empty());
}

TEST_F(Ui, BoxKeepsOrderStretchAndPadding) {
  // Both orientations run the same checks, so neither can drift from the other.
  for (bool vertical : {false, true}) {
    SCOPED_TRACE(vertical ? "vertical" : "horizontal");
    uiBox* box = vertical ? uiNewVerticalBox() : uiNewHorizontalBox();
    GtkWidget* gb = widgetOf(box);
    uiButton* a = uiNewButton("a");
    uiEntry* b = uiNewEntry();
    uiLabel* c = uiNewLabel("c");
    uiBoxAppend(box, uiControl(a), 0);
    // Only the middle child is stretchy. That must appear in GTK as both expand and fill: expand
    // gives it the spare room, fill makes the widget use it.
    uiBoxAppend(box, uiControl(b), 1);
    uiBoxAppend(box, uiControl(c), 0);
    ASSERT_EQ(gtkChildren(gb), (std::vector<GtkWidget*>{widgetOf(a), widgetOf(b), widgetOf(c)}));
    EXPECT_FALSE(boolProperty(gb, widgetOf(a), "expand"));
    EXPECT_TRUE(boolProperty(gb, widgetOf(b), "expand"));
    EXPECT_FALSE(boolProperty(gb, widgetOf(c), "expand"));
    EXPECT_TRUE(boolProperty(gb, widgetOf(b), "fill"));
    for (uiControl* k : {uiControl(a), uiControl(b), uiControl(c)})
      EXPECT_EQ(uiControlParent(k), uiControl(box));

    EXPECT_EQ(uiBoxPadded(box), 0);
    uiBoxSetPadded(box, 1);
    EXPECT_EQ(uiBoxPadded(box), 1);
    // Padding is a spacing of 6 pixels between the children, and turning it off must bring back 0.
    EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(gb)), 6);
    uiBoxSetPadded(box, 0);
    EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(gb)), 0);

    // Deleting takes the child out without destroying it: it may go elsewhere.
    Gone bGone(widgetOf(b));
    // Index 1 is the entry b, so a and c remain, in that order.
    uiBoxDelete(box, 1);
    EXPECT_EQ(gtkChildren(gb), (std::vector<GtkWidget*>{widgetOf(a), widgetOf(c)}));
    EXPECT_EQ(uiControlParent(uiControl(b)), nullptr);
    EXPECT_FALSE(bGone.gone());
    uiBox* other = uiNewHorizontalBox();
    // The other box accepts b only because the deletion cleared its parent; a control that still
    // has one is refused.
    uiBoxAppend(other, uiControl(b), 0);
    EXPECT_EQ(gtk_widget_get_parent(widgetOf(b)), widgetOf(other));
    // The remaining children move down after a deletion, so index 0 is a the first time and c the
    // second.
    uiBoxDelete(box, 0);
    uiBoxDelete(box, 0);
    EXPECT_TRUE(gtkChildren(gb).empty());
    EXPECT_TRUE(takeMisuses().empty());
    // The reports were taken just before, so the single one counted next can only come from this
    // call on an empty box.
    uiBoxDelete(box, 0);  // nothing left
    EXPECT_EQ(takeMisuses().size(), 1u);
    // The entry b is missing from this list on purpose: it now belongs to the other box and goes
    // with it, which the check after the loop confirms.
    for (uiControl* k : {uiControl(box), uiControl(other), uiControl(a), uiControl(c)})
      uiControlDestroy(k);
    EXPECT_TRUE(bGone.gone());
  }
  EXPECT_TRUE(takeMisuses().empty());
}

TEST_F(Ui, TabPagesInsertDeleteAndMargins) {
  uiTab* tab = uiNewTab();
  auto* nb = GTK_NOTEBOOK(widgetOf(tab));
  uiLabel* one = uiNewLabel("1");
  uiLabel* two = uiNewLabel("2");
  uiLabel* three = uiNewLabel("3");
  uiLabel* zero = uiNewLabel("0");
  // The pages are put in out of order: "one" and "three" are appended, "two" goes in at index 1
  // between them, and "zero" at 0 shifts the rest up by one.
  uiTabAppend(tab, "one", uiControl(one));
  uiTabAppend(tab, "three", uiControl(three));
  uiTabInsertAt(tab, "two", 1, uiControl(two));
  uiTabInsertAt(tab, "zero", 0, uiControl(zero));
  auto names = [&] {
    std::vector<std::string> out;
    for (int i = 0; i < gtk_notebook_get_n_pages(nb); ++i)
      out.emplace_back(gtk_notebook_get_tab_label_text(nb, gtk_notebook_get_nth_page(nb, i)));
    return out;
  };
  // Each page is a holder box with the control inside. The at(0) throws for an empty page, which
  // fails the test instead of reading past the end.
  auto shown = [&] {  // the control inside each page
    std::vector<GtkWidget*> out;
    for (int i = 0; i < gtk_notebook_get_n_pages(nb); ++i)
      out.push_back(gtkChildren(gtk_notebook_get_nth_page(nb, i)).at(0));
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"zero", "one", "two", "three"}));
  EXPECT_EQ(shown(), (std::vector<GtkWidget*>{widgetOf(zero), widgetOf(one), widgetOf(two),
                                              widgetOf(three)}));
  EXPECT_EQ(uiTabNumPages(tab), 4);
  EXPECT_EQ(uiControlParent(uiControl(two)), uiControl(tab));

  // The page index comes before the flag: this gives page 2, "two", a margin and leaves the other
  // three at 0.
  uiTabSetMargined(tab, 2, 1);
  for (int page = 0; page < 4; ++page) {
    EXPECT_EQ(uiTabMargined(tab, page), page == 2 ? 1 : 0) << page;
    EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(gtk_notebook_get_nth_page(nb, page))),
              page == 2 ? 12u : 0u);
  }

  Gone twoGone(widgetOf(two));
  // Deleting the page hands its control back alive, with no parent on either side, so it can be
  // appended again below.
  uiTabDelete(tab, 2);
  // "three" has moved down to index 2, so the next read of that index asks about a page that never
  // had a margin.
  EXPECT_EQ(names(), (std::vector<std::string>{"zero", "one", "three"}));
  EXPECT_EQ(uiControlParent(uiControl(two)), nullptr);
  EXPECT_EQ(gtk_widget_get_parent(widgetOf(two)), nullptr);
  EXPECT_FALSE(twoGone.gone());
  EXPECT_EQ(uiTabMargined(tab, 2), 0);  // the margin went with its page
  uiTabAppend(tab, "two again", uiControl(two));
  EXPECT_EQ(names(), (std::vector<std::string>{"zero", "one", "three", "two again"}));
  EXPECT_TRUE(takeMisuses().empty());

  // Pages out of range are refused, and change nothing.
  uiLabel* stray = uiNewLabel("stray");
  // With four pages, 9 is past every place where a page could go, and -1 is before the first.
  uiTabInsertAt(tab, "late", 9, uiControl(stray));
  uiTabInsertAt(tab, "early", -1, uiControl(stray));
  // The last page has index 3, so 4 is one too far.
  uiTabDelete(tab, 4);
  uiTabSetMargined(tab, -1, 1);
  EXPECT_EQ(uiTabMargined(tab, 4), 0);
  // Five calls, five reports: two insertions, a deletion, and the setting and the reading of a
  // margin.
  EXPECT_EQ(takeMisuses().size(), 5u);
  EXPECT_EQ(uiTabNumPages(tab), 4);
  EXPECT_EQ(uiControlParent(uiControl(stray)), nullptr);
  // The refused insertions did not adopt the label, so it is still the caller's to destroy.
  uiControlDestroy(uiControl(stray));
  uiControlDestroy(uiControl(tab));
  // The label was appended a second time and so belongs to the tab again; now it goes with it.
  EXPECT_TRUE(twoGone.gone());
  EXPECT_TRUE(takeMisuses().empty());
}

TEST_F(Ui, GroupFramesItsChild) {
  uiGroup* group = uiNewGroup("Settings");
  GtkWidget* frame = widgetOf(group);
  // As with the window, one holder box stays for the group's whole life, and both the margin and
  // the changing child are looked up on it.
  GtkWidget* holder = holderOf(frame);
  uiEntry* entry = uiNewEntry();
  uiGroupSetChild(group, uiControl(entry));
  EXPECT_EQ(gtkChildren(holder), std::vector<GtkWidget*>{widgetOf(entry)});
  EXPECT_EQ(uiControlParent(uiControl(entry)), uiControl(group));
  EXPECT_EQ(uiGroupMargined(group), 0);
  uiGroupSetMargined(group, 1);
  EXPECT_EQ(uiGroupMargined(group), 1);
  EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(holder)), 12u);
  uiGroupSetMargined(group, 0);
  EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(holder)), 0u);
  uiButton* button = uiNewButton("instead");
  // Setting a new child takes the old one out without destroying it: the entry has no parent
  // afterwards and is destroyed separately at the end.
  uiGroupSetChild(group, uiControl(button));
  EXPECT_EQ(gtkChildren(holder), std::vector<GtkWidget*>{widgetOf(button)});
  EXPECT_EQ(uiControlParent(uiControl(entry)), nullptr);
  Gone buttonGone(widgetOf(button));
  // Takes the frame and its current child, the button, but not the entry.
  uiControlDestroy(uiControl(group));
  EXPECT_TRUE(buttonGone.gone());
  uiControlDestroy(uiControl(entry));
  EXPECT_TRUE(takeMisuses().empty());
}

TEST_F(Ui, GridAttachesWithSpansExpansionAndAlignment) {
  uiGrid* grid = uiNewGrid();
  GtkWidget* gg = widgetOf(grid);
  // The first fields are the arguments of uiGridAppend in its own order; the last two are the GTK
  // alignments they must turn into.
  struct Cell {
    int left, top, xspan, yspan, hexpand;
    uiAlign halign;
    int vexpand;
    uiAlign valign;
    GtkAlign gtkH, gtkV;
  };
  // The four cells fill a grid of four columns and three rows without overlapping: the first two
  // cover columns 0 to 2 of row 0, the third covers the same columns in rows 1 and 2, and the
  // fourth is column 3 from top to bottom. Between them each uiAlign value is used in both
  // directions or one.
  const Cell cells[] = {
      {0, 0, 1, 1, 0, uiAlignFill, 0, uiAlignFill, GTK_ALIGN_FILL, GTK_ALIGN_FILL},
      {1, 0, 2, 1, 1, uiAlignStart, 0, uiAlignCenter, GTK_ALIGN_START, GTK_ALIGN_CENTER},
      {0, 1, 3, 2, 0, uiAlignEnd, 1, uiAlignStart, GTK_ALIGN_END, GTK_ALIGN_START},
      {3, 0, 1, 3, 1, uiAlignCenter, 1, uiAlignEnd, GTK_ALIGN_CENTER, GTK_ALIGN_END},
  };
  std::vector<uiControl*> controls;
  for (const Cell& c : cells) {
    uiControl* k = uiControl(uiNewButton("cell"));
    controls.push_back(k);
    uiGridAppend(grid, k, c.left, c.top, c.xspan, c.yspan, c.hexpand, c.halign, c.vexpand,
                 c.valign);
  }
  // Checked only after all cells are in, so an append that disturbed an earlier cell would be
  // seen.
  for (size_t i = 0; i < controls.size(); ++i) {
    SCOPED_TRACE(i);
    const Cell& c = cells[i];
    GtkWidget* w = widgetOf(controls[i]);
    EXPECT_EQ(gtk_widget_get_parent(w), gg);
    EXPECT_EQ(uiControlParent(controls[i]), uiControl(grid));
    EXPECT_EQ(intProperty(gg, w, "left-attach"), c.left);
    EXPECT_EQ(intProperty(gg, w, "top-attach"), c.top);
    EXPECT_EQ(intProperty(gg, w, "width"), c.xspan);
    EXPECT_EQ(intProperty(gg, w, "height"), c.yspan);
    EXPECT_EQ(gtk_widget_get_hexpand(w) != FALSE, c.hexpand != 0);
    EXPECT_EQ(gtk_widget_get_vexpand(w) != FALSE, c.vexpand != 0);
    EXPECT_EQ(gtk_widget_get_halign(w), c.gtkH);
    EXPECT_EQ(gtk_widget_get_valign(w), c.gtkV);
  }
  // GTK returns the child covering a position, not only the one that starts there. The second cell
  // starts at column 1 and spans two, so it also covers column 2.
  EXPECT_EQ(gtk_grid_get_child_at(GTK_GRID(gg), 2, 0), widgetOf(controls[1]));  // spanned
  // Column 1, row 2 lies inside the third cell, which starts at 0, 1 and spans three by two.
  EXPECT_EQ(gtk_grid_get_child_at(GTK_GRID(gg), 1, 2), widgetOf(controls[2]));

  EXPECT_EQ(uiGridPadded(grid), 0);
  uiGridSetPadded(grid, 1);
  EXPECT_EQ(uiGridPadded(grid), 1);
  // Padding sets the same 6 pixels between rows and between columns.
  EXPECT_EQ(gtk_grid_get_row_spacing(GTK_GRID(gg)), 6u);
  EXPECT_EQ(gtk_grid_get_column_spacing(GTK_GRID(gg)), 6u);

  // Spans below one and unknown alignments are refused.
  uiLabel* stray = uiNewLabel("stray");
  // Position 5, 5 is free, so the zero column span is the only reason to refuse this call; in the
  // next one it is the alignment 77.
  uiGridAppend(grid, uiControl(stray), 5, 5, 0, 1, 0, uiAlignFill, 0, uiAlignFill);
  uiGridAppend(grid, uiControl(stray), 5, 5, 1, 1, 0, 77, 0, uiAlignFill);
  EXPECT_EQ(takeMisuses().size(), 2u);
  EXPECT_EQ(gtk_widget_get_parent(widgetOf(stray)), nullptr);
  uiControlDestroy(uiControl(stray));

  // Held by pointer because a Gone cannot be copied or moved, and a growing vector would have to
  // do so.
  std::vector<Gone*> gone;
  for (uiControl* k : controls) gone.push_back(new Gone(widgetOf(k)));
  uiControlDestroy(uiControl(grid));
  for (Gone* g : gone) {
    EXPECT_TRUE(g->gone());
    delete g;
  }
  EXPECT_TRUE(takeMisuses().empty());
}

// ---- Signals --------------------------------------------------------------------------------

TEST_F(Ui, ButtonCallsBackWhenClicked) {
  uiButton* b = uiNewButton("Press");
  struct Seen {
    int count = 0;
    uiButton* sender = nullptr;
  } seen;
  // gtk_button_clicked runs the handlers before it returns, so the counts can be compared without
  // running the loop.
  gtk_button_clicked(GTK_BUTTON(widgetOf(b)));  // no callback yet: nothing happens
  // The callback is a plain C function pointer, so the lambda captures nothing and reaches the
  // counter through the data argument.
  uiButtonOnClicked(
      b,
      [](uiButton* sender, void* data) {
        auto* s = static_cast<Seen*>(data);
        ++s->count;
        s->sender = sender;
      },
      &seen);
  gtk_button_clicked(GTK_BUTTON(widgetOf(b)));
  gtk_button_clicked(GTK_BUTTON(widgetOf(b)));
  EXPECT_EQ(seen.count, 2);
  EXPECT_EQ(seen.sender, b);
  // Setting the text is not a click.
  uiButtonSetText(b, "Other");
  EXPECT_EQ(seen.count, 2);
  // A null callback takes the old one away; the click that follows must leave the count at 2.
  uiButtonOnClicked(b, nullptr, nullptr);
  gtk_button_clicked(GTK_BUTTON(widgetOf(b)));
  EXPECT_EQ(seen.count, 2);
  uiControlDestroy(uiControl(b));
}

TEST_F(Ui, EntriesReportTheUsersEditsOnly) {
  // The three kinds share the type uiEntry and its functions, so one body tests them with only the
  // factory changing.
  const std::vector<std::pair<const char*, std::function<uiEntry*()>>> kinds = {
      {"entry", uiNewEntry}, {"password", uiNewPasswordEntry}, {"search", uiNewSearchEntry}};
  for (const auto& [name, make] : kinds) {
    SCOPED_TRACE(name);
    uiEntry* e = make();
    GtkWidget* w = widgetOf(e);
    struct Seen {
      int count = 0;
      std::string text;
    } seen;
    uiEntryOnChanged(
        e,
        [](uiEntry* sender, void* data) {
          auto* s = static_cast<Seen*>(data);
          ++s->count;
          // The text is read inside the callback, which proves that the control already answers
          // with the new text when it reports the change.
          s->text = take(uiEntryText(sender));
        },
        &seen);
    // A change made through ui.h must stay silent, so that a program can set a text from its own
    // callback without being called again.
    uiEntrySetText(e, "from code");
    EXPECT_EQ(seen.count, 0);
    EXPECT_EQ(take(uiEntryText(e)), "from code");
    // An edit as typing makes it: inserted at the cursor by GTK's editable interface.
    gint position = 4;
    // The cursor position 4 lies just after "from", so the text becomes "fromXY code". The -1
    // tells GTK to take the whole string up to its end.
    gtk_editable_insert_text(GTK_EDITABLE(w), "XY", -1, &position);
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.text, "fromXY code");
    // Removes the characters from 0 up to but not including 4, which leaves "XY code".
    gtk_editable_delete_text(GTK_EDITABLE(w), 0, 4);
    EXPECT_EQ(seen.count, 2);
    EXPECT_EQ(seen.text, "XY code");
    // Code that bypasses libui and sets GTK's text is a change like any other.
    gtk_entry_set_text(GTK_ENTRY(w), "direct");
    // Only a lower bound, because to GTK replacing a whole text may be a deletion and an
    // insertion, each with its own signal. The count is saved next for the same reason.
    EXPECT_GE(seen.count, 3);
    EXPECT_EQ(seen.text, "direct");
    const int before = seen.count;
    // Setting a text from code must be silent again after real edits, not just before the first
    // one.
    uiEntrySetText(e, "quiet again");
    EXPECT_EQ(seen.count, before);

    EXPECT_EQ(uiEntryReadOnly(e), 0);
    uiEntrySetReadOnly(e, 1);
    EXPECT_EQ(uiEntryReadOnly(e), 1);
    // Read-only in ui.h is the opposite of GTK's editable flag.
    EXPECT_FALSE(gtk_editable_get_editable(GTK_EDITABLE(w)));
    uiEntrySetReadOnly(e, 0);
    EXPECT_TRUE(gtk_editable_get_editable(GTK_EDITABLE(w)));
    uiControlDestroy(uiControl(e));
  }
}

TEST_F(Ui, ComboboxReportsTypedTextAndChosenItems) {
  uiEditableCombobox* c = uiNewEditableCombobox();
  GtkWidget* w = widgetOf(c);
  // Typing happens in the entry inside the combobox, so the edit below is made there and not on
  // the combobox.
  GtkWidget* entry = gtk_bin_get_child(GTK_BIN(w));
  for (const char* item : {"apple", "banana", "cherry"}) uiEditableComboboxAppend(c, item);
  GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(w));
  // The null parent asks for the number of top-level rows, which is the number of items.
  ASSERT_EQ(gtk_tree_model_iter_n_children(model, nullptr), 3);
  struct Seen {
    int count = 0;
    std::string text;
  } seen;
  uiEditableComboboxOnChanged(
      c,
      [](uiEditableCombobox* sender, void* data) {
        auto* s = static_cast<Seen*>(data);
        ++s->count;
        s->text = take(uiEditableComboboxText(sender));
      },
      &seen);
  // This text matches no item, so it shows that the text may be free and that code setting it is
  // not reported.
  uiEditableComboboxSetText(c, "typed by code");
  EXPECT_EQ(seen.count, 0);
  EXPECT_EQ(take(uiEditableComboboxText(c)), "typed by code");

  gtk_combo_box_set_active(GTK_COMBO_BOX(w), 1);  // as the user choosing from the list
  // Choosing an item may reach the library through more than one GTK signal, so only the last text
  // and at least one call are required.
  EXPECT_GE(seen.count, 1);
  EXPECT_EQ(seen.text, "banana");
  EXPECT_EQ(take(uiEditableComboboxText(c)), "banana");

  const int before = seen.count;
  // 6 is the end of "banana", so the "s" makes it "bananas".
  gint position = 6;
  gtk_editable_insert_text(GTK_EDITABLE(entry), "s", -1, &position);
  // One inserted character, one call.
  EXPECT_EQ(seen.count, before + 1);
  EXPECT_EQ(seen.text, "bananas");
  uiEditableComboboxSetText(c, "cherry");  // an item's text, from code: still quiet
  EXPECT_EQ(seen.count, before + 1);
  uiControlDestroy(uiControl(c));
}

TEST_F(Ui, ColorButtonReportsTheUsersChoiceOnly) {
  uiColorButton* b = uiNewColorButton();
  GtkWidget* w = widgetOf(b);
  int changed = 0;
  uiColorButtonOnChanged(
      b, [](uiColorButton*, void* data) { ++*static_cast<int*>(data); }, &changed);
  struct Case {
    double in[4];
    double out[4];
  };
  // In the last row -1 becomes 0, 2 becomes 1 and the NaN becomes 0, while the valid alpha of 0.3
  // passes unchanged.
  const Case cases[] = {
      {{0.25, 0.5, 0.75, 1.0}, {0.25, 0.5, 0.75, 1.0}},
      {{1.0, 0.0, 0.0, 0.5}, {1.0, 0.0, 0.0, 0.5}},
      {{-1.0, 2.0, NAN, 0.3}, {0.0, 1.0, 0.0, 0.3}},  // out of range: clamped
  };
  for (const Case& c : cases) {
    uiColorButtonSetColor(b, c.in[0], c.in[1], c.in[2], c.in[3]);
    // Started at -1, which is no valid component, so an output that was never written fails the
    // comparison.
    double r = -1, g = -1, bl = -1, a = -1;
    uiColorButtonColor(b, &r, &g, &bl, &a);
    EXPECT_DOUBLE_EQ(r, c.out[0]);
    EXPECT_DOUBLE_EQ(g, c.out[1]);
    EXPECT_DOUBLE_EQ(bl, c.out[2]);
    EXPECT_DOUBLE_EQ(a, c.out[3]);
    GdkRGBA rgba{};
    // Asks GTK as well, so that clamping done only in the getter would be noticed.
    gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(w), &rgba);
    EXPECT_DOUBLE_EQ(rgba.red, c.out[0]);
    EXPECT_DOUBLE_EQ(rgba.alpha, c.out[3]);
  }
  // Three colours were set from code and none of them may have called back.
  EXPECT_EQ(changed, 0);
  // The user's choice in the dialog: GTK emits "color-set" after setting the colour.
  const GdkRGBA chosen{0.1, 0.2, 0.3, 0.4};
  gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(w), &chosen);
  // Setting the colour through the chooser does not send this signal, so the test emits it as the
  // dialog would.
  g_signal_emit_by_name(w, "color-set");
  EXPECT_EQ(changed, 1);
  double r = 0, g = 0, bl = 0, a = 0;
  uiColorButtonColor(b, &r, &g, &bl, &a);
  EXPECT_DOUBLE_EQ(bl, 0.3);
  // With every output null the call must neither write nor report a misuse; a report would fail
  // the test in TearDown.
  uiColorButtonColor(b, nullptr, nullptr, nullptr, nullptr);  // outputs are optional
  uiControlDestroy(uiControl(b));
}

TEST_F(Ui, ShowHideEnableDisableReachGtk) {
  uiBox* box = uiNewVerticalBox();
  uiButton* b = uiNewButton("b");
  uiBoxAppend(box, uiControl(b), 0);
  GtkWidget* w = widgetOf(b);
  uiControlHide(uiControl(b));
  EXPECT_EQ(uiControlVisible(uiControl(b)), 0);
  // The library's answer is compared with GTK's own flag after each switch, in both directions.
  EXPECT_FALSE(gtk_widget_get_visible(w));
  uiControlShow(uiControl(b));
  EXPECT_EQ(uiControlVisible(uiControl(b)), 1);
  EXPECT_TRUE(gtk_widget_get_visible(w));

  uiControlDisable(uiControl(b));
  EXPECT_EQ(uiControlEnabled(uiControl(b)), 0);
  EXPECT_FALSE(gtk_widget_get_sensitive(w));
  uiControlEnable(uiControl(b));
  EXPECT_EQ(uiControlEnabled(uiControl(b)), 1);
  // A disabled parent disables the child for the user, not the child's own flag.
  uiControlDisable(uiControl(box));
  // Enabled is the control's own flag, which stays 1 under a disabled parent; EnabledToUser also
  // counts the containers around it and gives 0.
  EXPECT_EQ(uiControlEnabled(uiControl(b)), 1);
  EXPECT_EQ(uiControlEnabledToUser(uiControl(b)), 0);
  // GTK makes the same distinction: gtk_widget_is_sensitive includes the ancestors, while
  // gtk_widget_get_sensitive, used above, reads the widget's own flag.
  EXPECT_FALSE(gtk_widget_is_sensitive(w));
  uiControlEnable(uiControl(box));
  EXPECT_EQ(uiControlEnabledToUser(uiControl(b)), 1);
  // Destroying the box also destroys the button in it.
  uiControlDestroy(uiControl(box));
}

// ---- Destroying -----------------------------------------------------------------------------

TEST_F(Ui, DestroyingAWindowDestroysTheWholeTree) {
  uiWindow* win = uiNewWindow("Tree", 400, 300, 0);
  uiTab* tab = uiNewTab();
  uiBox* box = uiNewVerticalBox();
  uiGroup* group = uiNewGroup("g");
  uiGrid* grid = uiNewGrid();
  uiButton* button = uiNewButton("b");
  uiEntry* entry = uiNewEntry();
  uiEditableCombobox* combo = uiNewEditableCombobox();
  uiColorButton* colour = uiNewColorButton();
  uiLabel* detached = uiNewLabel("taken out");
  // The tree is built from the inside out: button and entry in the grid, grid in the group, group
  // in the box, box in a tab page, tab in the window. Each container then takes a control that has
  // no parent yet.
  uiGridAppend(grid, uiControl(button), 0, 0, 1, 1, 0, uiAlignFill, 0, uiAlignFill);
  uiGridAppend(grid, uiControl(entry), 1, 0, 1, 1, 1, uiAlignFill, 0, uiAlignFill);
  uiGroupSetChild(group, uiControl(grid));
  uiBoxAppend(box, uiControl(group), 1);
  uiBoxAppend(box, uiControl(combo), 0);
  uiBoxAppend(box, uiControl(detached), 0);
  uiTabAppend(tab, "page", uiControl(box));
  uiTabAppend(tab, "colour", uiControl(colour));
  uiWindowSetChild(win, uiControl(tab));
  // Index 2 is the label, after the group and the combobox. It leaves the tree and must outlive
  // it.
  uiBoxDelete(box, 2);
  // Parents, as libui and GTK see them.
  EXPECT_EQ(uiControlParent(uiControl(button)), uiControl(grid));
  EXPECT_EQ(uiControlParent(uiControl(grid)), uiControl(group));
  EXPECT_EQ(uiControlParent(uiControl(group)), uiControl(box));
  EXPECT_EQ(uiControlParent(uiControl(box)), uiControl(tab));
  EXPECT_EQ(uiControlParent(uiControl(tab)), uiControl(win));
  EXPECT_EQ(gtk_widget_get_toplevel(widgetOf(button)), widgetOf(win));
  uiControlShow(uiControl(win));
  // The entry lies deepest in the tree, on the first page, so once it is mapped the containers
  // above it are on screen too.
  ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(widgetOf(entry)) != FALSE; }));

  // The order counts: the check after the refused destruction looks at element 4, the grid.
  std::vector<uiControl*> tree = {uiControl(win),   uiControl(tab),   uiControl(box),
                                  uiControl(group), uiControl(grid),  uiControl(button),
                                  uiControl(entry), uiControl(combo), uiControl(colour)};
  std::vector<Gone*> gone;
  for (uiControl* c : tree) gone.push_back(new Gone(widgetOf(c)));
  Gone detachedGone(widgetOf(detached));
  // Not while it has a parent.
  uiControlDestroy(uiControl(grid));
  // Destroying a control that still has a parent is refused with one report, since its container
  // would be left pointing at something gone. The tree must still be whole for the next step.
  ASSERT_EQ(takeMisuses().size(), 1u);
  EXPECT_FALSE(gone[4]->gone());
  // Only the window is named; the other eight controls must follow through their containers.
  uiControlDestroy(uiControl(win));
  for (size_t i = 0; i < gone.size(); ++i) {
    EXPECT_TRUE(gone[i]->gone()) << i;
    delete gone[i];
  }
  // Taken out of the box before, the label is the caller's and needs its own destruction.
  EXPECT_FALSE(detachedGone.gone());
  EXPECT_EQ(uiControlParent(uiControl(detached)), nullptr);
  uiControlDestroy(uiControl(detached));
  EXPECT_TRUE(detachedGone.gone());
  // The loop goes on without the window.
  runFor(100ms);
  EXPECT_TRUE(takeMisuses().empty());
}

TEST_F(Ui, AButtonMayDestroyItsOwnWindow) {
  uiWindow* win = uiNewWindow("Self", 200, 100, 0);
  uiBox* box = uiNewVerticalBox();
  uiButton* b = uiNewButton("Close");
  uiBoxAppend(box, uiControl(b), 0);
  uiWindowSetChild(win, uiControl(box));
  uiControlShow(uiControl(win));
  ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(widgetOf(b)) != FALSE; }));
  Gone gone(widgetOf(win));
  // The callback destroys the window holding the very button whose click is being handled, so the
  // library must not touch the button after the callback returns.
  uiButtonOnClicked(
      b, [](uiButton*, void* data) { uiControlDestroy(static_cast<uiControl*>(data)); }, win);
  gtk_button_clicked(GTK_BUTTON(widgetOf(b)));
  // The click runs the callback directly, so the window must be gone by now, without another turn
  // of the loop.
  EXPECT_TRUE(gone.gone());
  // Gives work that still refers to the destroyed window a chance to run and show itself.
  runFor(100ms);
}

// ---- Closing windows ------------------------------------------------------------------------

TEST_F(Ui, ClosingAsksTheCallback) {
  // The window is destroyed only when a callback exists and answers non-zero; answer has no
  // meaning in the row without a callback.
  struct Case {
    const char* name;
    bool callback;
    int answer;
    bool destroyed;
  };
  const Case cases[] = {
      {"no callback keeps the window", false, 0, false},
      {"zero keeps the window", true, 0, false},
      {"non-zero destroys the window", true, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uiWindow* win = uiNewWindow("Closing", 200, 100, 0);
    uiLabel* label = uiNewLabel("inside");
    uiWindowSetChild(win, uiControl(label));
    struct Seen {
      int calls = 0;
      int answer = 0;
      uiWindow* sender = nullptr;
    } seen;
    seen.answer = c.answer;
    if (c.callback) {
      uiWindowOnClosing(
          win,
          [](uiWindow* sender, void* data) {
            auto* s = static_cast<Seen*>(data);
            ++s->calls;
            s->sender = sender;
            return s->answer;
          },
          &seen);
    }
    uiControlShow(uiControl(win));
    GtkWidget* gw = widgetOf(win);
    // gtk_window_close works only on a window that has been realized, and it sends the delete
    // event later from the loop, so the tests wait both before and after it.
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(gw) != FALSE; }));
    Gone windowGone(gw);
    Gone labelGone(widgetOf(label));
    // Asks GTK to close it as the user would: GTK sends the window a delete event.
    bool deleteSeen = false;
    // Connected to run after the library's handler. GTK stops at the first handler that returns
    // TRUE, so the probe runs only if the library lets the event through, in which case GTK would
    // destroy the window itself.
    const gulong probe = g_signal_connect_after(
        gw, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
          *static_cast<bool*>(data) = true;
          return FALSE;
        }),
        &deleteSeen);
    gtk_window_close(GTK_WINDOW(gw));
    if (c.callback) {
      ASSERT_TRUE(runUntil([&] { return seen.calls > 0; }));
      // One request to close must ask the callback once.
      EXPECT_EQ(seen.calls, 1);
      EXPECT_EQ(seen.sender, win);
    } else {
      // The event arrives and nobody destroys the window; the probe after ours never runs,
      // since the library ended the event's handling.
      runFor(300ms);
    }
    EXPECT_FALSE(deleteSeen);
    // Leaves time for a destruction that should not happen before the window and its label are
    // checked.
    runFor(100ms);
    EXPECT_EQ(windowGone.gone(), c.destroyed);
    EXPECT_EQ(labelGone.gone(), c.destroyed);
    if (!c.destroyed) {
      EXPECT_TRUE(gtk_widget_get_visible(gw));
      // The probe writes into a local of this turn of the loop, so it is disconnected while the
      // window still exists.
      g_signal_handler_disconnect(gw, probe);
      uiControlDestroy(uiControl(win));
      EXPECT_TRUE(windowGone.gone());
    }
  }
  EXPECT_TRUE(takeMisuses().empty());
}

TEST_F(Ui, AClosingCallbackMayDestroyTheWindowItself) {
  // With answer 1 the callback destroys the window and then also asks for its destruction, so a
  // second one must be avoided; with 0 the window must be gone although the answer says to keep
  // it.
  for (int answer : {0, 1}) {
    SCOPED_TRACE(answer);
    uiWindow* win = uiNewWindow("Closing itself", 200, 100, 0);
    uiWindowSetChild(win, uiControl(uiNewButton("x")));
    struct Seen {
      int calls = 0;
      int answer = 0;
    } seen;
    seen.answer = answer;
    // Whatever it answers afterwards, the window is gone already.
    uiWindowOnClosing(
        win,
        [](uiWindow* sender, void* data) {
          auto* s = static_cast<Seen*>(data);
          ++s->calls;
          uiControlDestroy(uiControl(sender));
          // The answer comes from the test's own struct, as the window can no longer be used at
          // this point.
          return s->answer;
        },
        &seen);
    uiControlShow(uiControl(win));
    Gone gone(widgetOf(win));
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(widgetOf(win)) != FALSE; }));
    gtk_window_close(GTK_WINDOW(widgetOf(win)));
    ASSERT_TRUE(runUntil([&] { return seen.calls > 0; }));
    // Checked as soon as the callback has run: the destruction took place inside it.
    EXPECT_TRUE(gone.gone());
    runFor(100ms);
    EXPECT_EQ(seen.calls, 1);
  }
  EXPECT_TRUE(takeMisuses().empty());
}

// A closing callback that runs the main loop, as a modal dialog does, while the window is asked
// to close again: the calls nest three deep, and whichever destroys the window, the calls still
// running around it leave it alone (no use of the freed window, no second destruction).
TEST_F(Ui, NestedClosingCallsLeaveTheDestroyedWindowAlone) {
  // What the third and deepest call does: answers zero, answers non-zero, or calls
  // uiControlDestroy itself and then answers zero.
  enum class Innermost { Keeps, Closes, DestroysItself };
  struct Case {
    const char* name;
    Innermost innermost;
    int outerAnswer;  // what the two outer calls answer
    bool destroyed;
  };
  // The window survives only when no call wants it gone. In each other row one call destroys it,
  // and the calls still waiting around it return their answers to a window that no longer exists.
  const Case cases[] = {
      {"all keep it", Innermost::Keeps, 0, false},
      {"the innermost keeps it, the middle one destroys it", Innermost::Keeps, 1, true},
      {"the innermost destroys it by its answer, the outer ones keep it", Innermost::Closes, 0,
       true},
      {"every call answers to destroy it", Innermost::Closes, 1, true},
      {"the innermost destroys it itself, the outer ones keep it", Innermost::DestroysItself, 0,
       true},
      {"the innermost destroys it itself, the outer ones answer to destroy it",
       Innermost::DestroysItself, 1, true},
  };
  constexpr int kDepth = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uiWindow* win = uiNewWindow("Closing again", 200, 100, 0);
    uiWindowSetChild(win, uiControl(uiNewLabel("inside")));
    uiControlShow(uiControl(win));
    GtkWidget* gw = widgetOf(win);
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(gw) != FALSE; }));
    Gone gone(gw);
    // Shared by the nested calls. The running field counts the calls now active, returned those
    // finished, and deepest the greatest number active at once.
    struct Seen {
      const Case* c;
      GtkWidget* gw;
      int running = 0;
      int calls = 0;
      int returned = 0;
      int deepest = 0;
    } seen{&c, gw};
    uiWindowOnClosing(
        win,
        [](uiWindow* sender, void* data) {
          auto* s = static_cast<Seen*>(data);
          ++s->calls;
          // The value before the increment is this call's depth: 0 for the outermost, 1 for the
          // middle, 2 for the innermost.
          const int depth = s->running++;
          s->deepest = std::max(s->deepest, depth + 1);
          int answer = s->c->outerAnswer;
          // Depths 0 and 1 ask for another closing and wait for it; depth 2 is the last and acts
          // by the case.
          if (depth + 1 < kDepth) {
            // Asked again while this call runs its loop: the nested call, and the ones it
            // nests, return before this one does.
            gtk_window_close(GTK_WINDOW(s->gw));
            // Each call waits for the ones nested in it. Depth 0 waits for two more returns and
            // depth 1 for one: with three levels that is 3 - 1 - depth.
            const int before = s->returned;
            EXPECT_TRUE(runUntil([&] { return s->returned == before + kDepth - 1 - depth; }));
          } else if (s->c->innermost == Innermost::DestroysItself) {
            uiControlDestroy(uiControl(sender));
            // The answer is zero so that the destruction comes from the call above and not from
            // the answer.
            answer = 0;
          } else {
            answer = s->c->innermost == Innermost::Closes ? 1 : 0;
          }
          // Lowered only when the call is about to return, so nested calls see the right depth.
          --s->running;
          ++s->returned;
          return answer;
        },
        &seen);
    gtk_window_close(GTK_WINDOW(gw));
    ASSERT_TRUE(runUntil([&] { return seen.returned == kDepth; }));
    runFor(100ms);
    EXPECT_EQ(seen.calls, kDepth);
    // Three calls one after another would also make calls equal 3, but deepest would then be 1;
    // this proves that they really ran inside each other.
    EXPECT_EQ(seen.deepest, kDepth) << "the calls did not nest";
    EXPECT_EQ(gone.gone(), c.destroyed);
    if (!c.destroyed) {
      EXPECT_TRUE(gtk_widget_get_visible(gw));
      uiControlDestroy(uiControl(win));
      EXPECT_TRUE(gone.gone());
    }
  }
  EXPECT_TRUE(takeMisuses().empty());
}

// ---- Message boxes --------------------------------------------------------------------------

TEST_F(Ui, MessageBoxesAreModalAndReturnWhenDismissed) {
  struct Case {
    const char* name;
    // Both functions have the same signature, so one body tests them; the dialog's message type is
    // what must differ.
    void (*show)(uiWindow*, const char*, const char*);
    GtkMessageType type;
    bool withParent;
  };
  const Case cases[] = {
      {"message with a parent", uiMsgBox, GTK_MESSAGE_INFO, true},
      {"error with a parent", uiMsgBoxError, GTK_MESSAGE_ERROR, true},
      {"message alone", uiMsgBox, GTK_MESSAGE_INFO, false},
      {"error alone", uiMsgBoxError, GTK_MESSAGE_ERROR, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uiWindow* parent = nullptr;
    if (c.withParent) {
      parent = uiNewWindow("Owner", 300, 200, 0);
      uiControlShow(uiControl(parent));
    }
    struct Seen {
      bool found = false;
      MessageDialogText dialog;
      int ticks = 0;
    } seen;
    // Runs inside the message box's own loop: finds the dialog, reads it, and answers it.
    uiTimer(
        20,
        [](void* data) {
          // The message box does not return until it is answered, so this timer, started before
          // it, is the only code of the test that can reach the dialog.
          auto* s = static_cast<Seen*>(data);
          if (++s->ticks > 500) return 0;  // 10 s: give up (the box then never returns)
          const std::vector<GtkWidget*> dialogs = messageDialogs();
          // Returning 1 keeps the timer going, so the search is repeated every 20 ms until the
          // dialog is on screen.
          if (dialogs.empty() || !gtk_widget_get_mapped(dialogs[0])) return 1;
          s->found = true;
          // The dialog is read before it is answered, because the answer ends the box and the
          // dialog goes with it.
          s->dialog = readMessageDialog(dialogs[0]);
          gtk_dialog_response(GTK_DIALOG(dialogs[0]), GTK_RESPONSE_OK);
          return 0;
        },
        &seen);
    // Blocks here until the timer answers the dialog; the checks below work on the copy made in
    // the timer.
    c.show(parent, "Title ✓", "The description\nof two lines");
    // Tells a dialog that was read from one that was never found, in which case the fields would
    // hold their defaults.
    EXPECT_TRUE(seen.found);
    EXPECT_TRUE(seen.dialog.modal);
    EXPECT_EQ(seen.dialog.type, c.type);
    EXPECT_EQ(seen.dialog.text, "Title ✓");
    EXPECT_EQ(seen.dialog.secondary, "The description\nof two lines");
    // A dialog with a parent must be tied to that window, and one shown alone to none.
    EXPECT_EQ(seen.dialog.parent, parent != nullptr ? GTK_WINDOW(widgetOf(parent)) : nullptr);
    // Gone once dismissed.
    EXPECT_TRUE(messageDialogs().empty());
    if (parent != nullptr) uiControlDestroy(uiControl(parent));
  }
  EXPECT_TRUE(takeMisuses().empty());
}

TEST_F(Ui, AMessageBoxWhoseParentGoesReturns) {
  uiWindow* parent = uiNewWindow("Owner", 300, 200, 0);
  uiControlShow(uiControl(parent));
  // Gives the timer the address of the variable, so that it can both destroy the window and clear
  // the pointer.
  uiWindow** slot = &parent;
  uiTimer(
      20,
      [](void* data) {
        auto** p = static_cast<uiWindow**>(data);
        // Tries again until the dialog exists; destroying the window earlier would test something
        // else.
        if (messageDialogs().empty()) return 1;
        uiControlDestroy(uiControl(*p));  // takes the dialog with it
        *p = nullptr;
        return 0;
      },
      slot);
  uiMsgBox(parent, "Orphan", "Its window goes while it shows");
  // Null only if the timer got as far as destroying the window, so the box returned because of
  // that and not for another reason.
  EXPECT_EQ(parent, nullptr);
  EXPECT_TRUE(messageDialogs().empty());
}

TEST_F(Ui, ASecondInitIsRefusedAndTheToolkitGoesOn) {
  uiInitOptions options{};
  // The fixture has started the toolkit already, so this is the second start, and it must answer
  // with an error text.
  const char* err = uiInit(&options);
  ASSERT_NE(err, nullptr);
  EXPECT_STRNE(err, "");
  // The error text is released with its own function, not with uiFreeText.
  uiFreeInitError(err);
  // Making a control afterwards proves that the refused start did not disturb the running toolkit.
  uiLabel* label = uiNewLabel("still here");
  ASSERT_NE(label, nullptr);
  uiControlDestroy(uiControl(label));
}

// ---- The main loop --------------------------------------------------------------------------

TEST_F(Ui, QueueMainRunsWorkOfOtherThreadsOnTheLoop) {
  // Four threads with 250 jobs each queue 1000 jobs at the same time.
  constexpr int kThreads = 4;
  constexpr int kEach = 250;
  struct State {
    // The State is built on the test's thread, the same one that runs uiMain below, so this is the
    // thread on which each job must run.
    GThread* loop = g_thread_self();
    // Atomic so that the counts stay right even if jobs wrongly ran on several threads at once.
    std::atomic<int> ran{0};
    std::atomic<int> offThread{0};
    std::atomic<int> outOfOrder{0};
    // Starts at -1 so that each thread's first job, index 0, follows on like the later ones.
    int last[kThreads] = {-1, -1, -1, -1};
  } state;
  struct Job {
    State* state;
    int thread;
    int index;
  };
  // Static, so the thread functions can use it while capturing only their number.
  static std::vector<Job> jobs;
  jobs.clear();
  // The vector is complete before a thread starts and does not grow afterwards, so the addresses
  // passed to the queue stay valid. Job i of thread t lies at t * 250 + i; job 10 of thread 2, for
  // example, is element 510.
  jobs.reserve(kThreads * kEach);
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) jobs.push_back(Job{&state, t, i});
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        uiQueueMain(
            [](void* data) {
              auto* job = static_cast<Job*>(data);
              State* s = job->state;
              if (g_thread_self() != s->loop) ++s->offThread;
              // Order is kept per thread only. Jobs of different threads may mix freely, so each
              // is compared with the last one of its own thread.
              if (job->index != s->last[job->thread] + 1) ++s->outOfOrder;
              s->last[job->thread] = job->index;
              // Exactly one job sees the count reach 1000, so the loop is ended once, after the
              // last job.
              if (++s->ran == kThreads * kEach) uiQuit();
            },
            &jobs[static_cast<size_t>(t * kEach + i)]);
      }
    });
  }
  // If jobs were lost, the count would never be reached and uiMain would not return; after 10
  // seconds the timer ends it and the test fails instead.
  bool timedOut = false;
  uiTimer(
      10000,
      [](void* data) {
        *static_cast<bool*>(data) = true;
        uiQuit();
        return 0;
      },
      &timedOut);
  // The loop runs while the threads are still queuing, so work arrives both before and during it;
  // the threads are joined only afterwards.
  uiMain();
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(state.ran.load(), kThreads * kEach);
  EXPECT_EQ(state.offThread.load(), 0);
  EXPECT_EQ(state.outOfOrder.load(), 0);  // each thread's work in the order it was queued

  // uiMain runs again after a uiQuit.
  bool again = false;
  uiQueueMain(
      [](void* data) {
        *static_cast<bool*>(data) = true;
        uiQuit();
      },
      &again);
  // A quit must end one run only. If it stayed in force, this call would return before the queued
  // function had run.
  uiMain();
  EXPECT_TRUE(again);
}

TEST_F(Ui, QuitBeforeMainEndsItAtOnce) {
  // Tells the two ways out of the loop apart: it turns true only if the loop had to wait for the
  // timer.
  bool timedOut = false;
  uiTimer(
      10000,
      [](void* data) {
        *static_cast<bool*>(data) = true;
        uiQuit();
        return 0;
      },
      &timedOut);
  // Called with no loop running, the quit must be remembered, so that the next uiMain returns at
  // once.
  uiQuit();
  uiMain();
  EXPECT_FALSE(timedOut);
}

TEST_F(Ui, TimerRepeatsUntilItsCallbackSaysNo) {
  struct State {
    int ticks = 0;
    int stopAt = 3;
  } state;
  uiTimer(
      5,
      [](void* data) {
        auto* s = static_cast<State*>(data);
        ++s->ticks;
        // The return value decides about the next tick: 1 after the first and second, 0 after the
        // third.
        return s->ticks < s->stopAt ? 1 : 0;
      },
      &state);
  // A slower timer ends the loop well after the first would have gone on.
  uiTimer(
      200,
      [](void*) {
        uiQuit();
        return 0;
      },
      nullptr);
  uiMain();
  // In 200 ms a timer of 5 ms could tick dozens of times, so exactly 3 shows that the zero stopped
  // it.
  EXPECT_EQ(state.ticks, 3);
  // A negative interval and a null callback are refused, with one report each.
  uiTimer(
      -1, [](void*) { return 0; }, nullptr);
  uiTimer(5, nullptr, nullptr);
  EXPECT_EQ(takeMisuses().size(), 2u);
}

TEST_F(Ui, MainStepRunsUntilQuit) {
  // Starts stepping, the alternative to uiMain in which the caller turns the loop itself.
  uiMainSteps();
  struct State {
    bool ran = false;
    int stepsAfterQuit = 0;
  } state;
  uiQueueMain(
      [](void* data) {
        static_cast<State*>(data)->ran = true;
        uiQuit();
      },
      &state);
  int steps = 0;
  // The loop below stops when a step answers 0, which means that the program has quit. The limit
  // of 10000 steps keeps a missing quit from running on for ever, and the check of result then
  // fails.
  int result = 1;
  while (steps < 10000 && (result = uiMainStep(1)) != 0) ++steps;
  // The queued function runs within a step, just as it would in uiMain.
  EXPECT_TRUE(state.ran);
  EXPECT_EQ(result, 0);
  // A step after the quit does not start the loop again; only uiMainSteps does that, as the next
  // lines show.
  EXPECT_EQ(uiMainStep(0), 0);  // and it stays so
  // Stepping afresh.
  uiMainSteps();
  EXPECT_EQ(uiMainStep(0), 1);
  // Without waiting, a step with nothing to do returns at once.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(uiMainStep(0), 1);
  // A quit made outside any callback counts for the steps as well.
  uiQuit();
  EXPECT_EQ(uiMainStep(0), 0);
  // Starts afresh once more, so this test leaves no quit standing.
  uiMainSteps();
}

// ---- Misuse: reported, and nothing happens --------------------------------------------------

TEST_F(Ui, MisuseIsReportedAndIgnored) {
  uiWindow* win = uiNewWindow("Misuse", 100, 100, 0);
  uiWindow* other = uiNewWindow("Other", 100, 100, 0);
  uiBox* box = uiNewVerticalBox();
  uiBox* box2 = uiNewHorizontalBox();
  uiButton* b = uiNewButton("b");
  uiLabel* label = uiNewLabel("l");
  uiTab* tab = uiNewTab();
  uiGroup* group = uiNewGroup("g");
  uiGrid* grid = uiNewGrid();
  uiGroup* outer = uiNewGroup("outer");
  uiBox* inner = uiNewVerticalBox();
  // Two small trees are prepared, win holding box holding b, and outer holding inner. The
  // remaining controls stand alone, so each misuse has both a control with a parent and one
  // without to work on.
  uiBoxAppend(box, uiControl(b), 0);
  uiWindowSetChild(win, uiControl(box));
  uiGroupSetChild(outer, uiControl(inner));
  // The trees must be built without a report, since each case below counts exactly one.
  ASSERT_TRUE(takeMisuses().empty());
  // Unlike the text tests, a row holds no expected values: the outcome is the same for each, one
  // report naming the function and no change.
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* function;  // named in the report
  };
  const std::vector<Case> cases = {
      {"a second parent: box", [&] { uiBoxAppend(box2, uiControl(b), 0); }, "uiBoxAppend"},
      {"a second parent: tab", [&] { uiTabAppend(tab, "x", uiControl(b)); }, "uiTabAppend"},
      {"a second parent: group", [&] { uiGroupSetChild(group, uiControl(b)); }, "uiGroupSetChild"},
      {"a second parent: grid",
       [&] { uiGridAppend(grid, uiControl(b), 0, 0, 1, 1, 0, uiAlignFill, 0, uiAlignFill); },
       "uiGridAppend"},
      {"a second parent: window", [&] { uiWindowSetChild(other, uiControl(box)); },
       "uiWindowSetChild"},
      {"a window into a box", [&] { uiBoxAppend(box2, uiControl(other), 0); }, "uiBoxAppend"},
      {"a window into a window", [&] { uiWindowSetChild(win, uiControl(other)); },
       "uiWindowSetChild"},
      {"a window into a tab", [&] { uiTabInsertAt(tab, "w", 0, uiControl(other)); },
       "uiTabInsertAt"},
      {"destroy with a parent", [&] { uiControlDestroy(uiControl(b)); }, "uiControlDestroy"},
      {"a parent for a window", [&] { uiControlSetParent(uiControl(other), uiControl(box)); },
       "uiControlSetParent"},
      {"a parent for a child that has one",
       [&] { uiControlSetParent(uiControl(b), uiControl(box2)); }, "uiControlSetParent"},
      {"no parent to remove", [&] { uiControlSetParent(uiControl(label), nullptr); },
       "uiControlSetParent"},
      {"a box into itself", [&] { uiBoxAppend(box2, uiControl(box2), 0); }, "uiBoxAppend"},
      {"a container into its own child", [&] { uiBoxAppend(inner, uiControl(outer), 0); },
       "uiBoxAppend"},
      {"a NULL child", [&] { uiBoxAppend(box2, nullptr, 0); }, "uiBoxAppend"},
      {"a NULL container", [&] { uiBoxAppend(nullptr, uiControl(label), 0); }, "uiBoxAppend"},
      {"the wrong kind", [&] { uiFreeText(uiButtonText(reinterpret_cast<uiButton*>(label))); },
       "uiButtonText"},
      {"the wrong kind of container",
       [&] { uiBoxAppend(reinterpret_cast<uiBox*>(tab), uiControl(label), 0); }, "uiBoxAppend"},
      {"not a control",
       [&] {
         // A zeroed record that the library never made. It has to be recognised as no control
         // before anything in it is used.
         uiControl fake{};
         uiControlShow(&fake);
       },
       "uiControlShow"},
      {"a message box's parent of the wrong kind",
       [&] { uiMsgBox(reinterpret_cast<uiWindow*>(label), "t", "d"); }, "uiMsgBox"},
  };
  // Fetched once before the misuses, so the later checks look at the original box even if a
  // refused call had replaced it.
  GtkWidget* holder = holderOf(widgetOf(win));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    const std::vector<std::string> misuses = takeMisuses();
    // One report for one mistake. The function named is the one the program called, not one used
    // inside it.
    ASSERT_EQ(misuses.size(), 1u);
    EXPECT_EQ(misuses[0].rfind(std::string(c.function) + ": ", 0), 0u) << misuses[0];
    // Nothing moved.
    EXPECT_EQ(uiControlParent(uiControl(b)), uiControl(box));
    // The parent is checked in both trees, since a refusal halfway could leave the library and GTK
    // disagreeing.
    EXPECT_EQ(gtk_widget_get_parent(widgetOf(b)), widgetOf(box));
    EXPECT_EQ(uiControlParent(uiControl(box)), uiControl(win));
    EXPECT_EQ(gtkChildren(holder), std::vector<GtkWidget*>{widgetOf(box)});
    EXPECT_EQ(uiControlParent(uiControl(other)), nullptr);
    EXPECT_EQ(uiControlParent(uiControl(label)), nullptr);
    EXPECT_EQ(gtk_widget_get_parent(widgetOf(label)), nullptr);
    // The containers that were offered a control must still be empty, and so must the inner box
    // that was offered its own ancestor.
    EXPECT_TRUE(gtkChildren(widgetOf(box2)).empty());
    EXPECT_EQ(uiTabNumPages(tab), 0);
    EXPECT_EQ(uiControlParent(uiControl(outer)), nullptr);
    EXPECT_TRUE(gtkChildren(widgetOf(inner)).empty());
  }

  // Every generic function takes NULL, reports it, and answers "nothing".
  uiControlDestroy(nullptr);
  EXPECT_EQ(uiControlHandle(nullptr), 0u);
  EXPECT_EQ(uiControlParent(nullptr), nullptr);
  uiControlSetParent(nullptr, nullptr);
  EXPECT_EQ(uiControlToplevel(nullptr), 0);
  EXPECT_EQ(uiControlVisible(nullptr), 0);
  uiControlShow(nullptr);
  uiControlHide(nullptr);
  EXPECT_EQ(uiControlEnabled(nullptr), 0);
  EXPECT_EQ(uiControlEnabledToUser(nullptr), 0);
  uiControlEnable(nullptr);
  uiControlDisable(nullptr);
  // One report for each of the twelve calls above, those with a return value included.
  EXPECT_EQ(takeMisuses().size(), 12u);
  // And so does each kind's.
  EXPECT_EQ(uiWindowTitle(nullptr), nullptr);
  EXPECT_EQ(uiButtonText(nullptr), nullptr);
  EXPECT_EQ(uiLabelText(nullptr), nullptr);
  EXPECT_EQ(uiEntryText(nullptr), nullptr);
  EXPECT_EQ(uiEditableComboboxText(nullptr), nullptr);
  EXPECT_EQ(uiGroupTitle(nullptr), nullptr);
  EXPECT_EQ(uiTabNumPages(nullptr), 0);
  // Started at 7 so that the zeros can only have been written by the call: a refused call still
  // sets its outputs.
  int w = 7, h = 7;
  uiWindowContentSize(nullptr, &w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  double r = 7;
  // Only the first output is asked for; it must become 0 while the null ones are passed over.
  uiColorButtonColor(nullptr, &r, nullptr, nullptr, nullptr);
  EXPECT_EQ(r, 0);
  // Six texts, the page count, the window size and the colour make nine reports.
  EXPECT_EQ(takeMisuses().size(), 9u);

  // A control from another thread is refused as well.
  std::thread([&] {
    // The toolkit belongs to the thread that started it. Showing a control from another thread is
    // refused, and making one gives null.
    uiControlShow(uiControl(label));
    EXPECT_EQ(uiNewButton("elsewhere"), nullptr);
  }).join();
  // Read after the join, so both reports of the other thread are in the log by now.
  EXPECT_EQ(takeMisuses().size(), 2u);

  // box, b and inner are missing from this list because they still have parents; they go with win
  // and outer.
  for (uiControl* c : {uiControl(win), uiControl(other), uiControl(box2), uiControl(label),
                       uiControl(tab), uiControl(group), uiControl(grid), uiControl(outer)})
    uiControlDestroy(c);
  EXPECT_TRUE(takeMisuses().empty());
}

// ---- Real X input ---------------------------------------------------------------------------

TEST_F(Ui, RealClicksAndTypingArrive) {
  uiWindow* win = uiNewWindow("Real input", 320, 120, 0);
  uiBox* box = uiNewVerticalBox();
  uiButton* button = uiNewButton("Press me");
  uiEntry* entry = uiNewEntry();
  uiBoxAppend(box, uiControl(button), 0);
  uiBoxAppend(box, uiControl(entry), 0);
  uiWindowSetChild(win, uiControl(box));
  // Written by the callbacks while the loop runs, and polled by the waits below.
  struct Seen {
    int clicks = 0;
    int changes = 0;
    std::string text;
    bool drawn = false;
  } seen;
  uiButtonOnClicked(
      button, [](uiButton*, void* data) { ++static_cast<Seen*>(data)->clicks; }, &seen);
  uiEntryOnChanged(
      entry,
      [](uiEntry* e, void* data) {
        auto* s = static_cast<Seen*>(data);
        ++s->changes;
        s->text = take(uiEntryText(e));
      },
      &seen);
  GtkWidget* gw = widgetOf(win);
  // Watches the window's drawing without replacing it: returning FALSE lets GTK go on and draw the
  // widgets.
  g_signal_connect(gw, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                     static_cast<Seen*>(data)->drawn = true;
                     return FALSE;
                   }),
                   &seen);
  uiControlShow(uiControl(win));
  // Mapped alone would not be enough: the first drawing shows that the window is really up and can
  // take pointer input.
  ASSERT_TRUE(runUntil([&] { return seen.drawn && gtk_widget_get_mapped(widgetOf(entry)); }));
  // Focus the window (there is no window manager to do it), click the button, click into the
  // entry, and type, all as X input events.
  const std::string typed = "Hello 42";
  // The steps are sent as one sequence whose order matters: the click into the entry gives it the
  // keyboard focus before the typing starts.
  ASSERT_TRUE(Xdotool()
                  .focus(gw)
                  .moveTo(widgetOf(button))
                  .click(1)
                  .moveTo(widgetOf(entry))
                  .click(1)
                  .type(typed, 30)
                  .run());
  // Waits for the results of both clicks and of the last key. The click into the entry must not
  // count as a click on the button.
  EXPECT_TRUE(runUntil([&] { return seen.clicks == 1 && seen.text == typed; }))
      << "clicks " << seen.clicks << ", text '" << seen.text << "'";
  // "Hello 42" has eight characters, so eight calls are expected, the one for the space included.
  EXPECT_EQ(seen.changes, static_cast<int>(typed.size()));  // one per key
  EXPECT_EQ(take(uiEntryText(entry)), typed);
  uiControlDestroy(uiControl(win));
  EXPECT_TRUE(takeMisuses().empty());
}

}  // namespace
