// This layer's extensions of libui (ui.h's last section) over a real GTK in a real X server:
// mnemonics pressed with real Alt keys, accessible names and tied labels read back through ATK
// (what GTK's bridge hands a screen reader), the window's keys (Ctrl+W, Escape, Ctrl+Q) and its
// first focus, and scrolling boxes in a window smaller than their content.
#include <atk/atk.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/testing/control_testing.h>
#include <panel-platform/ui/testing/ui_testing.h>
#include <panel-platform/ui/ui.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace platform::ui::testing;
using namespace std::chrono_literals;

std::string take(char* text) {
  EXPECT_NE(text, nullptr);
  std::string s = text != nullptr ? text : "";
  uiFreeText(text);
  return s;
}

std::string nameOf(GtkWidget* w) {
  const char* name = atk_object_get_name(gtk_widget_get_accessible(w));
  return name != nullptr ? name : "";
}

std::string descriptionOf(GtkWidget* w) {
  const char* d = atk_object_get_description(gtk_widget_get_accessible(w));
  return d != nullptr ? d : "";
}

// The accessibles w's accessible is related to by `type`.
std::vector<AtkObject*> related(GtkWidget* w, AtkRelationType type) {
  std::vector<AtkObject*> out;
  AtkRelationSet* set = atk_object_ref_relation_set(gtk_widget_get_accessible(w));
  AtkRelation* relation = atk_relation_set_get_relation_by_type(set, type);
  if (relation != nullptr) {
    GPtrArray* targets = atk_relation_get_target(relation);
    for (guint i = 0; i < targets->len; ++i) {
      out.push_back(ATK_OBJECT(g_ptr_array_index(targets, i)));
    }
  }
  g_object_unref(set);
  return out;
}

// The GTK label a button shows its text in.
GtkLabel* buttonLabel(GtkWidget* button) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(button));
  return GTK_IS_LABEL(child) ? GTK_LABEL(child) : nullptr;
}

class Extensions : public platform::ui::testing::ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    logged_.takeAll();
  }
  void TearDown() override {
    if (window_ != nullptr) uiControlDestroy(uiControl(window_));
    uiSetQuitShortcut(0);
    uiOnShouldQuit(nullptr, nullptr);
    runPending();
    for (const GLibMessages::Message& m : logged_.takeAll()) {
      ADD_FAILURE() << m.domain << ": " << m.text;
    }
  }
  // A window of the case's own (destroyed with the case) holding `child`, shown and drawn.
  GtkWidget* show(uiControl* child, int width = 320, int height = 200) {
    window_ = uiNewWindow("ui-extensions-test", width, height, 0);
    uiWindowSetChild(window_, child);
    uiControlShow(uiControl(window_));
    GtkWidget* w = widgetOf(window_);
    EXPECT_TRUE(waitShown(w));
    return w;
  }
  std::vector<std::string> takeMisuses() { return logged_.takeMisuses(); }

  uiWindow* window_ = nullptr;

 private:
  GLibMessages logged_;
};

// ---- Mnemonics ------------------------------------------------------------------------------

// A button made with a mnemonic is clicked by Alt and its letter, and shows its text without the
// marker; libui's own button shows the underscore as it is and Alt does nothing; libui's setter
// turns a mnemonic off again, the extension's on.
TEST_F(Extensions, ButtonMnemonicsAnswerAltOnlyWhereAskedFor) {
  uiBox* box = uiNewVerticalBox();
  uiButton* apply = uiNewButtonWithMnemonic("_Apply");
  uiButton* literal = uiNewButton("_Literal");
  uiButton* later = uiNewButton("Later");
  uiBoxAppend(box, uiControl(apply), 0);
  uiBoxAppend(box, uiControl(literal), 0);
  uiBoxAppend(box, uiControl(later), 0);
  struct Clicks {
    int apply = 0, literal = 0, later = 0;
  } clicks;
  uiButtonOnClicked(
      apply, [](uiButton*, void* d) { ++static_cast<Clicks*>(d)->apply; }, &clicks);
  uiButtonOnClicked(
      literal, [](uiButton*, void* d) { ++static_cast<Clicks*>(d)->literal; }, &clicks);
  uiButtonOnClicked(
      later, [](uiButton*, void* d) { ++static_cast<Clicks*>(d)->later; }, &clicks);
  GtkWidget* top = show(uiControl(box));
  ASSERT_NE(top, nullptr);

  EXPECT_EQ(take(uiButtonText(apply)), "_Apply");
  EXPECT_STREQ(gtk_label_get_text(buttonLabel(widgetOf(apply))), "Apply");
  EXPECT_EQ(take(uiButtonText(literal)), "_Literal");
  EXPECT_STREQ(gtk_label_get_text(buttonLabel(widgetOf(literal))), "_Literal");

  ASSERT_TRUE(Xdotool().focus(top).then({"key", "--delay", "30", "alt+a", "alt+l"}).run());
  EXPECT_TRUE(runUntil([&] { return clicks.apply == 1; }));
  runFor(100ms);
  EXPECT_EQ(clicks.apply, 1);
  EXPECT_EQ(clicks.literal, 0) << "libui's button has no mnemonic";

  // The setters: libui's shows the text as it is, the extension's reads the marker.
  uiButtonSetText(apply, "_Apply");
  uiButtonSetTextWithMnemonic(later, "La_ter");
  EXPECT_STREQ(gtk_label_get_text(buttonLabel(widgetOf(apply))), "_Apply");
  EXPECT_EQ(take(uiButtonText(later)), "La_ter");
  ASSERT_TRUE(Xdotool().then({"key", "--delay", "30", "alt+a", "alt+t"}).run());
  EXPECT_TRUE(runUntil([&] { return clicks.later == 1; }));
  runFor(100ms);
  EXPECT_EQ(clicks.apply, 1) << "libui's setter left the mnemonic on";
  EXPECT_TRUE(takeMisuses().empty());
}

// A checkbox made with a mnemonic is toggled by Alt and its letter; libui's own keeps its
// underscore, and its setter turns the mnemonic off again.
TEST_F(Extensions, CheckboxMnemonicsToggleOnlyWhereAskedFor) {
  uiBox* box = uiNewVerticalBox();
  uiCheckbox* wrap = uiNewCheckboxWithMnemonic("_Wrap lines");
  uiCheckbox* literal = uiNewCheckbox("_Literal");
  uiBoxAppend(box, uiControl(wrap), 0);
  uiBoxAppend(box, uiControl(literal), 0);
  int toggles = 0;
  uiCheckboxOnToggled(
      wrap, [](uiCheckbox*, void* d) { ++*static_cast<int*>(d); }, &toggles);
  GtkWidget* top = show(uiControl(box));
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(take(uiCheckboxText(wrap)), "_Wrap lines");
  EXPECT_EQ(take(uiCheckboxText(literal)), "_Literal");
  EXPECT_TRUE(gtk_button_get_use_underline(GTK_BUTTON(widgetOf(wrap))));
  EXPECT_FALSE(gtk_button_get_use_underline(GTK_BUTTON(widgetOf(literal))));

  ASSERT_TRUE(Xdotool().focus(top).then({"key", "--delay", "30", "alt+w", "alt+l"}).run());
  EXPECT_TRUE(runUntil([&] { return toggles == 1; }));
  runFor(100ms);
  EXPECT_TRUE(uiCheckboxChecked(wrap));
  EXPECT_FALSE(uiCheckboxChecked(literal)) << "libui's checkbox has no mnemonic";

  uiCheckboxSetText(wrap, "_Wrap lines");
  EXPECT_FALSE(gtk_button_get_use_underline(GTK_BUTTON(widgetOf(wrap))));
  uiCheckboxSetTextWithMnemonic(literal, "_Literal");
  ASSERT_TRUE(Xdotool().then({"key", "--delay", "30", "alt+w", "alt+l"}).run());
  EXPECT_TRUE(runUntil([&] { return uiCheckboxChecked(literal) != 0; }));
  runFor(100ms);
  EXPECT_EQ(toggles, 1) << "libui's setter left the mnemonic on";
  EXPECT_TRUE(takeMisuses().empty());
}

// A tab page's mnemonic shows the page; a label's focuses the control it is tied to; libui's
// own page names and labels keep their underscores.
TEST_F(Extensions, TabAndLabelMnemonicsShowThePageAndFocusTheControl) {
  uiTab* tab = uiNewTab();
  uiBox* first = uiNewVerticalBox();
  uiLabel* hostLabel = uiNewLabelWithMnemonic("_Host name:");
  uiEntry* host = uiNewEntry();
  uiBoxAppend(first, uiControl(hostLabel), 0);
  uiBoxAppend(first, uiControl(host), 0);
  uiLabelSetFor(hostLabel, uiControl(host));
  uiTabAppend(tab, "_Plain", uiControl(first));
  uiTabAppendWithMnemonic(tab, "_Second", uiControl(uiNewLabel("two")));
  uiTabInsertAtWithMnemonic(tab, "_Third", 2, uiControl(uiNewLabel("three")));
  GtkWidget* top = show(uiControl(tab));
  ASSERT_NE(top, nullptr);
  GtkNotebook* nb = GTK_NOTEBOOK(widgetOf(tab));
  const auto tabText = [&](int page) {
    return std::string(gtk_label_get_text(
        GTK_LABEL(gtk_notebook_get_tab_label(nb, gtk_notebook_get_nth_page(nb, page)))));
  };
  EXPECT_EQ(tabText(0), "_Plain");
  EXPECT_EQ(tabText(1), "Second");
  EXPECT_EQ(tabText(2), "Third");
  EXPECT_EQ(take(uiLabelText(hostLabel)), "_Host name:");

  ASSERT_TRUE(Xdotool().focus(top).then({"key", "alt+t"}).run());
  EXPECT_TRUE(runUntil([&] { return gtk_notebook_get_current_page(nb) == 2; }));
  ASSERT_TRUE(Xdotool().then({"key", "--delay", "30", "alt+p", "alt+s"}).run());
  EXPECT_TRUE(runUntil([&] { return gtk_notebook_get_current_page(nb) == 1; }))
      << "at page " << gtk_notebook_get_current_page(nb);
  gtk_notebook_set_current_page(nb, 0);
  ASSERT_TRUE(Xdotool().then({"key", "alt+h"}).run());
  EXPECT_TRUE(runUntil([&] { return gtk_widget_has_focus(widgetOf(host)) != FALSE; }))
      << "the label's mnemonic did not focus its entry";
  EXPECT_TRUE(takeMisuses().empty());
}

// ---- Accessible names and tied labels ----------------------------------------------------------

// A tied label names its control and is related to it both ways, following its text; a name set
// by hand wins; an editable combobox is named and labelled on both of its nodes; untying takes
// the relations away.
TEST_F(Extensions, TiedLabelsAndSetNamesNameTheControls) {
  uiBox* box = uiNewVerticalBox();
  uiLabel* entryLabel = uiNewLabel("Host name:");
  uiEntry* entry = uiNewEntry();
  uiLabel* comboLabel = uiNewLabel("Resolver:");
  uiEditableCombobox* combo = uiNewEditableCombobox();
  uiColorButton* colour = uiNewColorButton();
  for (uiControl* c : {uiControl(entryLabel), uiControl(entry), uiControl(comboLabel),
                       uiControl(combo), uiControl(colour)}) {
    uiBoxAppend(box, c, 0);
  }
  GtkWidget* top = show(uiControl(box));
  ASSERT_NE(top, nullptr);
  GtkWidget* e = widgetOf(entry);
  GtkWidget* el = widgetOf(entryLabel);
  GtkWidget* cb = widgetOf(combo);
  GtkWidget* cbEntry = gtk_bin_get_child(GTK_BIN(cb));
  GtkWidget* cl = widgetOf(comboLabel);
  GtkWidget* col = widgetOf(colour);
  EXPECT_EQ(nameOf(e), "");
  EXPECT_EQ(nameOf(cbEntry), "");
  EXPECT_EQ(nameOf(col), "");

  uiLabelSetFor(entryLabel, uiControl(entry));
  uiLabelSetFor(comboLabel, uiControl(combo));
  uiControlSetAccessibleName(uiControl(colour), "Accent colour");
  uiControlSetAccessibleDescription(uiControl(colour), "The colour of highlights");
  EXPECT_EQ(nameOf(e), "Host name:");
  EXPECT_EQ(nameOf(cb), "Resolver:");
  EXPECT_EQ(nameOf(cbEntry), "Resolver:");
  EXPECT_EQ(nameOf(col), "Accent colour");
  EXPECT_EQ(descriptionOf(col), "The colour of highlights");
  EXPECT_EQ(related(e, ATK_RELATION_LABELLED_BY),
            std::vector<AtkObject*>{gtk_widget_get_accessible(el)});
  EXPECT_EQ(related(el, ATK_RELATION_LABEL_FOR),
            std::vector<AtkObject*>{gtk_widget_get_accessible(e)});
  EXPECT_EQ(related(cb, ATK_RELATION_LABELLED_BY),
            std::vector<AtkObject*>{gtk_widget_get_accessible(cl)});
  EXPECT_EQ(related(cbEntry, ATK_RELATION_LABELLED_BY),
            std::vector<AtkObject*>{gtk_widget_get_accessible(cl)});

  // The name follows the label's text, until one is set by hand.
  uiLabelSetText(entryLabel, "Computer name:");
  EXPECT_EQ(nameOf(e), "Computer name:");
  uiControlSetAccessibleName(uiControl(entry), "Host");
  uiLabelSetText(entryLabel, "Machine:");
  EXPECT_EQ(nameOf(e), "Host");

  // Tied to another control, the label leaves the first; untied, it names nothing.
  uiLabelSetFor(comboLabel, uiControl(colour));
  EXPECT_TRUE(related(cb, ATK_RELATION_LABELLED_BY).empty());
  EXPECT_TRUE(related(cbEntry, ATK_RELATION_LABELLED_BY).empty());
  EXPECT_EQ(nameOf(cb), "") << "named by a label that left";
  EXPECT_EQ(nameOf(cbEntry), "");
  EXPECT_EQ(related(col, ATK_RELATION_LABELLED_BY),
            std::vector<AtkObject*>{gtk_widget_get_accessible(cl)});
  EXPECT_EQ(nameOf(col), "Accent colour") << "a name set by hand lost to a label";
  uiLabelSetFor(comboLabel, nullptr);
  EXPECT_TRUE(related(col, ATK_RELATION_LABELLED_BY).empty());
  EXPECT_TRUE(related(cl, ATK_RELATION_LABEL_FOR).empty());
  EXPECT_TRUE(takeMisuses().empty());

  // Refused: a window, the label itself, another kind of control as the label.
  uiLabelSetFor(entryLabel, uiControl(window_));
  uiLabelSetFor(entryLabel, uiControl(entryLabel));
  uiLabelSetFor(reinterpret_cast<uiLabel*>(entry), uiControl(colour));
  EXPECT_EQ(takeMisuses().size(), 3u);
  EXPECT_EQ(related(e, ATK_RELATION_LABELLED_BY),
            std::vector<AtkObject*>{gtk_widget_get_accessible(el)});
}

// A model of one text column and three rows, for a table to show.
struct ThreeRows {
  uiTableModelHandler handler{
      [](uiTableModelHandler*, uiTableModel*) { return 1; },
      [](uiTableModelHandler*, uiTableModel*, int) {
        return uiTableValueType(uiTableValueTypeString);
      },
      [](uiTableModelHandler*, uiTableModel*) { return 3; },
      [](uiTableModelHandler*, uiTableModel*, int row, int) {
        return uiNewTableValueString(row == 0 ? "first" : row == 1 ? "second" : "third");
      },
      [](uiTableModelHandler*, uiTableModel*, int, int, const uiTableValue*) {},
  };
};

// A control inside scroll bars (a multiline entry, a table) is named, labelled and focused on the
// widget inside them, the one a screen reader presents and the keyboard reaches; a column of
// radio buttons takes its label's mnemonic to its selected item (the first while none is), with
// no complaint from GTK (the fixture fails on any message).
TEST_F(Extensions, ScrolledControlsAndRadioColumnsTakeTheirLabels) {
  ThreeRows rows;
  uiTableModel* model = uiNewTableModel(&rows.handler);
  ASSERT_NE(model, nullptr);
  uiTableParams params{model, -1};
  uiTable* table = uiNewTable(&params);
  ASSERT_NE(table, nullptr);
  uiTableAppendTextColumn(table, "Row", 0, uiTableModelColumnNeverEditable, nullptr);
  uiMultilineEntry* notes = uiNewMultilineEntry();
  uiRadioButtons* mode = uiNewRadioButtons();
  for (const char* item : {"Automatic", "Manual", "Off"}) uiRadioButtonsAppend(mode, item);
  uiLabel* notesLabel = uiNewLabelWithMnemonic("_Notes:");
  uiLabel* tableLabel = uiNewLabelWithMnemonic("_Rows:");
  uiLabel* modeLabel = uiNewLabelWithMnemonic("_Mode:");
  uiBox* box = uiNewVerticalBox();
  for (uiControl* c : {uiControl(notesLabel), uiControl(notes), uiControl(tableLabel),
                       uiControl(table), uiControl(modeLabel), uiControl(mode)}) {
    uiBoxAppend(box, c, 0);
  }
  uiLabelSetFor(notesLabel, uiControl(notes));
  uiLabelSetFor(tableLabel, uiControl(table));
  uiLabelSetFor(modeLabel, uiControl(mode));
  GtkWidget* top = show(uiControl(box), 320, 400);
  ASSERT_NE(top, nullptr);

  struct Case {
    const char* what;
    uiLabel* label;
    GtkWidget* outer;
    GtkWidget* inner;  // presented, focused and labelled
  };
  const Case cases[] = {
      {"a multiline entry", notesLabel, widgetOf(notes),
       findWidget(widgetOf(notes), GTK_TYPE_TEXT_VIEW)},
      {"a table", tableLabel, widgetOf(table), findWidget(widgetOf(table), GTK_TYPE_TREE_VIEW)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.inner, nullptr);
    const std::string label = gtk_label_get_text(GTK_LABEL(widgetOf(c.label)));
    EXPECT_EQ(gtk_label_get_mnemonic_widget(GTK_LABEL(widgetOf(c.label))), c.inner);
    EXPECT_EQ(nameOf(c.inner), label);
    EXPECT_EQ(nameOf(c.outer), label);
    EXPECT_EQ(related(c.inner, ATK_RELATION_LABELLED_BY),
              std::vector<AtkObject*>{gtk_widget_get_accessible(widgetOf(c.label))});
  }
  uiControlSetAccessibleName(uiControl(table), "Hosts");
  EXPECT_EQ(nameOf(cases[1].inner), "Hosts");

  // The mnemonics focus what the keyboard works in.
  ASSERT_TRUE(Xdotool().focus(top).then({"key", "alt+n"}).run());
  EXPECT_TRUE(runUntil([&] { return gtk_widget_has_focus(cases[0].inner) != FALSE; }));
  ASSERT_TRUE(Xdotool().then({"key", "alt+r"}).run());
  EXPECT_TRUE(runUntil([&] { return gtk_widget_has_focus(cases[1].inner) != FALSE; }));
  std::vector<GtkWidget*> items;
  for (GtkWidget* w : childrenOf(widgetOf(mode))) items.push_back(w);
  ASSERT_EQ(items.size(), 3u);
  ASSERT_TRUE(Xdotool().then({"key", "alt+m"}).run());
  EXPECT_TRUE(runUntil([&] { return gtk_widget_has_focus(items[0]) != FALSE; }))
      << "with none selected, the first item";
  uiRadioButtonsSetSelected(mode, 2);
  ASSERT_TRUE(Xdotool().then({"key", "alt+n", "alt+m"}).run());
  EXPECT_TRUE(runUntil([&] { return gtk_widget_has_focus(items[2]) != FALSE; }))
      << "the selected item";
  EXPECT_EQ(uiRadioButtonsSelected(mode), 2) << "focusing selected nothing else";
  EXPECT_TRUE(takeMisuses().empty());

  uiControlDestroy(uiControl(window_));
  window_ = nullptr;
  uiFreeTableModel(model);
}

// ---- The window's keys and first focus ----------------------------------------------------------

// Ctrl+W asks to close any window, Escape a dialog's only, each through the closing callback;
// Ctrl+Q asks the should-quit callback only where the program asked for the shortcut, and quits
// when it allows it. A key the focused control takes is its own (a search entry's Escape).
TEST_F(Extensions, WindowKeysCloseAndQuitThroughTheCallbacks) {
  struct Case {
    const char* name;
    const char* key;
    bool dialog;
    bool quitShortcut;
    bool searchFocused;  // a search entry has the focus
    int closings;
    int quitAsks;
  };
  const Case cases[] = {
      {"Ctrl+W on a window", "ctrl+w", false, false, false, 1, 0},
      {"Ctrl+W on a dialog", "ctrl+w", true, false, false, 1, 0},
      {"Escape on a window", "Escape", false, false, false, 0, 0},
      {"Escape on a dialog", "Escape", true, false, false, 1, 0},
      {"Escape that a search entry takes", "Escape", true, false, true, 0, 0},
      {"Ctrl+Q without the shortcut", "ctrl+q", false, false, false, 0, 0},
      {"Ctrl+Q with the shortcut", "ctrl+q", false, true, false, 0, 1},
      {"W alone", "w", true, true, false, 0, 0},
  };
  struct Seen {
    int closings = 0;
    int quitAsks = 0;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    uiBox* box = uiNewVerticalBox();
    uiButton* button = uiNewButton("A button");
    uiEntry* search = uiNewSearchEntry();
    uiEntrySetText(search, "query");
    uiBoxAppend(box, uiControl(button), 0);
    uiBoxAppend(box, uiControl(search), 0);
    uiWindow* w = uiNewWindow("keys", 300, 120, 0);
    uiWindowSetChild(w, uiControl(box));
    uiWindowSetDialog(w, c.dialog ? 1 : 0);
    uiWindowOnClosing(
        w,
        [](uiWindow*, void* d) {
          ++static_cast<Seen*>(d)->closings;
          return 0;
        },
        &seen);
    uiSetQuitShortcut(c.quitShortcut ? 1 : 0);
    uiOnShouldQuit(
        [](void* d) {
          ++static_cast<Seen*>(d)->quitAsks;
          return 0;
        },
        &seen);
    uiControlShow(uiControl(w));
    GtkWidget* gw = widgetOf(w);
    ASSERT_TRUE(waitShown(gw));
    EXPECT_EQ(gtk_window_get_type_hint(GTK_WINDOW(gw)),
              c.dialog ? GDK_WINDOW_TYPE_HINT_DIALOG : GDK_WINDOW_TYPE_HINT_NORMAL);
    if (c.searchFocused) {
      ASSERT_TRUE(focusOn(widgetOf(search)));
    } else {
      ASSERT_TRUE(focusOn(widgetOf(button)));
    }
    ASSERT_TRUE(Xdotool().then({"key", c.key}).run());
    if (c.closings + c.quitAsks > 0) {
      EXPECT_TRUE(runUntil([&] { return seen.closings + seen.quitAsks > 0; }));
    }
    runFor(150ms);
    EXPECT_EQ(seen.closings, c.closings);
    EXPECT_EQ(seen.quitAsks, c.quitAsks);
    uiControlDestroy(uiControl(w));
    uiSetQuitShortcut(0);
    uiOnShouldQuit(nullptr, nullptr);
  }

  // A should-quit callback that allows it ends the main loop.
  uiWindow* w = uiNewWindow("quits", 200, 80, 0);
  uiWindowSetChild(w, uiControl(uiNewButton("button")));
  uiSetQuitShortcut(1);
  int asks = 0;
  uiOnShouldQuit(
      [](void* d) {
        ++*static_cast<int*>(d);
        return 1;
      },
      &asks);
  uiControlShow(uiControl(w));
  ASSERT_TRUE(waitShown(widgetOf(w)));
  ASSERT_TRUE(Xdotool().focus(widgetOf(w)).run());
  // The key comes once the loop runs; a timer stands in for a hung loop.
  GPid pid = 0;
  gchar* xdotool = g_find_program_in_path("xdotool");
  ASSERT_NE(xdotool, nullptr);
  gchar* argv[] = {xdotool, const_cast<gchar*>("key"), const_cast<gchar*>("ctrl+q"), nullptr};
  ASSERT_TRUE(
      g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &pid, nullptr));
  g_free(xdotool);
  bool timedOut = false;
  const guint guard = g_timeout_add(
      10000,
      [](gpointer d) -> gboolean {
        *static_cast<bool*>(d) = true;
        uiQuit();
        return G_SOURCE_REMOVE;
      },
      &timedOut);
  uiMain();
  if (!timedOut) g_source_remove(guard);
  EXPECT_FALSE(timedOut) << "Ctrl+Q did not end the main loop";
  EXPECT_EQ(asks, 1);
  uiControlDestroy(uiControl(w));
  EXPECT_TRUE(takeMisuses().empty());
}

// A window shown before its controls were put in gives the focus to its first control once it
// is on the screen, as one filled before it was shown does; where nothing inside a scrolling box
// can take it, the box's frame does.
TEST_F(Extensions, AWindowFocusesItsFirstControlWhenItComesOnTheScreen) {
  struct Case {
    const char* name;
    bool filledFirst;
    bool controls;  // buttons, or labels only
  };
  const Case cases[] = {
      {"shown, then filled", false, true},
      {"filled, then shown", true, true},
      {"shown, then filled with labels only", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uiWindow* w = uiNewWindow("first focus", 300, 150, 0);
    uiBox* scroller = uiNewScrollingVerticalBox();
    uiWindowSetChild(w, uiControl(scroller));
    if (!c.filledFirst) uiControlShow(uiControl(w));
    uiControl* first = c.controls ? uiControl(uiNewButton("First")) : uiControl(uiNewLabel("1"));
    uiBoxAppend(scroller, first, 0);
    uiBoxAppend(scroller,
                c.controls ? uiControl(uiNewButton("Second")) : uiControl(uiNewLabel("2")), 0);
    if (c.filledFirst) uiControlShow(uiControl(w));
    GtkWidget* gw = widgetOf(w);
    ASSERT_TRUE(waitShown(gw));
    runPending();
    GtkWidget* expected = c.controls ? widgetOf(first) : widgetOf(scroller);
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(gw)), expected)
        << (gtk_window_get_focus(GTK_WINDOW(gw)) != nullptr
                ? G_OBJECT_TYPE_NAME(gtk_window_get_focus(GTK_WINDOW(gw)))
                : "nothing");
    uiControlDestroy(uiControl(w));
  }
  EXPECT_TRUE(takeMisuses().empty());
}

// ---- Scrolling boxes ----------------------------------------------------------------------------

// A scrolling box taller than its window scrolls instead of making the window taller, and is a
// uiBox in every other way.
TEST_F(Extensions, AScrollingBoxKeepsItsWindowAtItsOwnSize) {
  struct Case {
    const char* name;
    bool scrolling;
  };
  for (const Case c : {Case{"plain box", false}, Case{"scrolling box", true}}) {
    SCOPED_TRACE(c.name);
    uiBox* box = c.scrolling ? uiNewScrollingVerticalBox() : uiNewVerticalBox();
    uiButton* last = nullptr;
    for (int i = 0; i < 40; ++i) {
      last = uiNewButton(("Button " + std::to_string(i)).c_str());
      uiBoxAppend(box, uiControl(last), 0);
    }
    uiBoxSetPadded(box, 1);
    EXPECT_EQ(uiBoxPadded(box), 1);
    uiBoxDelete(box, 39);  // taken out, the caller's again
    EXPECT_EQ(uiControlParent(uiControl(last)), nullptr);
    uiControlDestroy(uiControl(last));
    GtkWidget* top = show(uiControl(box), 300, 200);
    ASSERT_NE(top, nullptr);
    runPending();
    GtkRequisition minimum{};
    gtk_widget_get_preferred_size(top, &minimum, nullptr);
    int width = 0, height = 0;
    uiWindowContentSize(window_, &width, &height);
    if (c.scrolling) {
      EXPECT_LE(minimum.height, 200);
      EXPECT_EQ(height, 200);
      GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(widgetOf(box)));
      EXPECT_GT(gtk_adjustment_get_upper(v), gtk_adjustment_get_page_size(v) * 2)
          << "the content does not scroll";
    } else {
      EXPECT_GT(minimum.height, 200) << "the case shows nothing: 39 buttons fit";
      EXPECT_GT(height, 200);
    }
    uiControlDestroy(uiControl(window_));
    window_ = nullptr;
  }
  EXPECT_TRUE(takeMisuses().empty());
}

}  // namespace
