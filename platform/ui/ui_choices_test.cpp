// Checkboxes, radio buttons and comboboxes over a real GTK in a real X server: made through
// ui.h, read back from GTK's widget tree and accessibility, driven by real X input (xdotool),
// and destroyed whole.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/testing/control_testing.h>
#include <panel-platform/ui/testing/ui_testing.h>
#include <panel-platform/ui/ui.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace platform::ui::testing;
using namespace std::chrono_literals;

// The fixture adds nothing of its own, so the setup comes from ControlTest. The cases compare two
// views of a control, what ui.h answers and what GTK holds, and each one ends by destroying its
// controls and requiring that no misuse report is left.
class Choices : public ControlTest {};

// The menu of a combobox's list while it is open (mapped), else null.
GtkWidget* openMenu() {
  GtkWidget* found = nullptr;
  // A GTK menu pops up in a toplevel window of its own, not inside the combobox's window, so the
  // search has to go through the toplevels.
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr && found == nullptr; l = l->next) {
    GtkWidget* menu = findInternal(GTK_WIDGET(l->data), GTK_TYPE_MENU);
    // A menu widget can exist while it is closed, so finding one isn't enough; being mapped is
    // what tells that the list is open.
    if (menu != nullptr && gtk_widget_get_mapped(menu)) found = menu;
  }
  // The list is the caller's to free but its widgets are not, so only the links are released and
  // the menu found stays valid.
  g_list_free(all);
  return found;
}

// Reads the texts from the combobox's GTK model, top to bottom, so that the tests compare with
// what GTK stores and not with what the library answers.
std::vector<std::string> comboboxItems(uiCombobox* c) {
  std::vector<std::string> out;
  GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(widgetOf(c)));
  GtkTreeIter it;
  // An empty model gives FALSE for its first row, so a cleared combobox comes back as an empty
  // vector.
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &it); ok;
       ok = gtk_tree_model_iter_next(model, &it)) {
    gchar* text = nullptr;
    // GTK hands out a newly allocated copy of a string column, hence the g_free on every turn; the
    // -1 ends the list of columns.
    gtk_tree_model_get(model, &it, 0, &text, -1);
    out.emplace_back(text != nullptr ? text : "");
    g_free(text);
  }
  return out;
}

// ---- As GTK sees them -------------------------------------------------------------------------

TEST_F(Choices, EachKindIsItsGtkWidgetAndGoesWhole) {
  // One row per kind: how to make it, the GTK type expected, and what a fresh one must look like
  // to GTK.
  struct Kind {
    const char* name;
    std::function<uiControl*()> make;
    GType type;
    std::function<bool(GtkWidget*)> looks;
  };
  const std::vector<Kind> kinds = {
      {"checkbox", [] { return uiControl(uiNewCheckbox("Wi-Fi")); }, GTK_TYPE_CHECK_BUTTON,
       [](GtkWidget* w) {
         return std::string(gtk_button_get_label(GTK_BUTTON(w))) == "Wi-Fi" &&
                !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w));
       }},
      {"radio buttons", [] { return uiControl(uiNewRadioButtons()); }, GTK_TYPE_BOX,
       [](GtkWidget* w) {
         return gtk_orientable_get_orientation(GTK_ORIENTABLE(w)) == GTK_ORIENTATION_VERTICAL &&
                childrenOf(w).empty() &&
                atk_object_get_role(gtk_widget_get_accessible(w)) == ATK_ROLE_GROUPING;
       }},
      {"combobox", [] { return uiControl(uiNewCombobox()); }, GTK_TYPE_COMBO_BOX_TEXT,
       [](GtkWidget* w) {
         // GTK answers -1 when no item is active, the same number ui.h uses for "none selected".
         return !gtk_combo_box_get_has_entry(GTK_COMBO_BOX(w)) &&
                gtk_combo_box_get_active(GTK_COMBO_BOX(w)) == -1;
       }},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    uiControl* c = k.make();
    ASSERT_NE(c, nullptr);
    GtkWidget* w = widgetOf(c);
    // This check also accepts subclasses of the type, so the looks function has to tell the finer
    // differences.
    EXPECT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(w, k.type)) << G_OBJECT_TYPE_NAME(w);
    EXPECT_TRUE(k.looks(w));
    EXPECT_EQ(uiControlVisible(c), 1);
    EXPECT_EQ(uiControlParent(c), nullptr);
    // The watch must be set while the widget is alive; after uiControlDestroy the pointer w may no
    // longer be used.
    Finalized gone(w);
    uiControlDestroy(c);
    EXPECT_TRUE(gone());
  }
  EXPECT_TRUE(takeMisuses().empty());
}

// ---- Checkbox ---------------------------------------------------------------------------------

TEST_F(Choices, CheckboxReportsTheUsersTogglesOnly) {
  uiCheckbox* box = uiNewCheckbox("Start at login");
  GtkWidget* w = widgetOf(box);
  Calls<uiCheckbox> calls;
  // Registered before the first change of text or state, so a callback wrongly caused by code
  // would show in the count.
  uiCheckboxOnToggled(box, Calls<uiCheckbox>::record, &calls);
  uiWindow* win = showInWindow(uiControl(box));
  // The text is its name for screen readers, and stays so when it changes.
  EXPECT_EQ(accessibleName(w), "Start at login");
  uiCheckboxSetText(box, "Start when I log in ✓");
  EXPECT_EQ(takeText(uiCheckboxText(box)), "Start when I log in ✓");
  EXPECT_EQ(accessibleName(w), "Start when I log in ✓");

  // The calls field is the total since the start of the test, not the number for one step: the
  // table runs 0, 0, 1, 2, 2, 3.
  struct Step {
    const char* name;
    std::function<bool()> act;
    int checked;
    int calls;
  };
  const std::vector<Step> steps = {
      {"checked from code",
       [&] {
         uiCheckboxSetChecked(box, 1);
         return true;
       },
       1, 0},
      {"checked again from code",
       [&] {
         // Any non-zero value means checked, and it reads back as 1, not as 7.
         uiCheckboxSetChecked(box, 7);
         return true;
       },
       1, 0},
      {"a click unchecks", [&] { return click(w); }, 0, 1},
      {"Space checks", [&] { return focusOn(w) && key("space"); }, 1, 2},
      {"unchecked from code",
       [&] {
         uiCheckboxSetChecked(box, 0);
         return true;
       },
       0, 2},
      {"a click checks", [&] { return click(w); }, 1, 3},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(s.act());
    // Clicks and keys travel through the X server and arrive only when the loop runs, so the
    // expected state is waited for instead of read at once.
    EXPECT_TRUE(runUntil([&] {
      return calls.count == s.calls && uiCheckboxChecked(box) == s.checked;
    })) << "calls "
        << calls.count << ", checked " << uiCheckboxChecked(box);
    EXPECT_EQ(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)) != FALSE, s.checked != 0);
  }
  EXPECT_EQ(calls.sender, box);
  // runUntil stops as soon as the count fits, so a surplus callback arriving later would be missed
  // without this extra time.
  runFor(100ms);  // nothing more comes
  EXPECT_EQ(calls.count, 3);
  Finalized gone(w);
  uiControlDestroy(uiControl(win));
  EXPECT_TRUE(gone());
  EXPECT_TRUE(takeMisuses().empty());
}

// ---- Radio buttons ----------------------------------------------------------------------------

TEST_F(Choices, RadioButtonsAreSelectedByTheUserWithMouseAndKeys) {
  uiRadioButtons* radios = uiNewRadioButtons();
  const std::vector<std::string> texts = {"Automatic", "Manual", "Off"};
  for (const std::string& t : texts) uiRadioButtonsAppend(radios, t.c_str());
  // Taken once, in the order of appending; the steps below use these pointers for focus, clicks
  // and state.
  const std::vector<GtkWidget*> buttons = childrenOf(widgetOf(radios));
  ASSERT_EQ(buttons.size(), texts.size());
  for (size_t i = 0; i < buttons.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    EXPECT_TRUE(GTK_IS_RADIO_BUTTON(buttons[i]));
    EXPECT_EQ(std::string(gtk_button_get_label(GTK_BUTTON(buttons[i]))), texts[i]);
    EXPECT_EQ(accessibleName(buttons[i]), texts[i]);  // each named after its text
    // A GTK radio group on its own keeps one member active, so three inactive buttons mean that
    // another member holds the active state.
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(buttons[i])));
  }
  EXPECT_EQ(uiRadioButtonsSelected(radios), -1);  // none at first
  Calls<uiRadioButtons> calls;
  uiRadioButtonsOnSelected(radios, Calls<uiRadioButtons>::record, &calls);
  uiWindow* win = showInWindow(uiControl(radios));

  struct Step {
    const char* name;
    std::function<bool()> act;
    int selected;
    int calls;
  };
  // The steps depend on their order: Space gives the first button the focus and the selection, and
  // each arrow key moves on from the button that has the focus.
  const std::vector<Step> steps = {
      {"the last from code",
       [&] {
         uiRadioButtonsSetSelected(radios, 2);
         return true;
       },
       2, 0},
      {"none from code",
       [&] {
         uiRadioButtonsSetSelected(radios, -1);
         return true;
       },
       -1, 0},
      {"Space on the first", [&] { return focusOn(buttons[0]) && key("space"); }, 0, 1},
      {"Down selects the next", [&] { return key("Down"); }, 1, 2},
      {"and the next", [&] { return key("Down"); }, 2, 3},
      {"a click on the second", [&] { return click(buttons[1]); }, 1, 4},
      {"a click on the selected one", [&] { return click(buttons[1]); }, 1, 4},
      {"the last from code",
       [&] {
         // Code moves the selection to the third button but leaves the focus on the second, which
         // was clicked before. Up therefore goes from index 1 to 0, and not from 2 to 1.
         uiRadioButtonsSetSelected(radios, 2);
         return true;
       },
       2, 4},
      {"Up from the focused second selects the first", [&] { return key("Up"); }, 0, 5},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(s.act());
    EXPECT_TRUE(runUntil([&] {
      return calls.count == s.calls && uiRadioButtonsSelected(radios) == s.selected;
    })) << "calls "
        << calls.count << ", selected " << uiRadioButtonsSelected(radios);
    for (size_t i = 0; i < buttons.size(); ++i) {
      // The selected button must be active and the others inactive. With -1 selected no index
      // matches, so all three must be inactive.
      EXPECT_EQ(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(buttons[i])) != FALSE,
                static_cast<int>(i) == s.selected)
          << i;
    }
  }
  EXPECT_EQ(calls.sender, radios);
  runFor(100ms);
  EXPECT_EQ(calls.count, 5);

  // The whole group goes with the control, the hidden button that stands for "none" included.
  std::vector<std::unique_ptr<Finalized>> gone;
  // The group is walked before the window is destroyed, because the list belongs to GTK and its
  // buttons are gone afterwards.
  for (GSList* g = gtk_radio_button_get_group(GTK_RADIO_BUTTON(buttons[0])); g != nullptr;
       g = g->next)
    gone.push_back(std::make_unique<Finalized>(g->data));
  // Three texts give four members: the three visible choices and the one standing for "none".
  EXPECT_EQ(gone.size(), texts.size() + 1);
  uiControlDestroy(uiControl(win));
  for (const auto& g : gone) EXPECT_TRUE((*g)());
  EXPECT_TRUE(takeMisuses().empty());
}

// ---- Combobox ---------------------------------------------------------------------------------

TEST_F(Choices, ComboboxItemsChangeFromCodeWithoutCallbacks) {
  // The combobox is never put in a window, since changes from code need neither a display of it
  // nor a run of the loop.
  uiCombobox* c = uiNewCombobox();
  Calls<uiCombobox> calls;
  uiComboboxOnSelected(c, Calls<uiCombobox>::record, &calls);
  struct Step {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> items;
    int selected;
  };
  // Each step starts from the items and selection the step before left. The selection follows its
  // item: "b" is at 1, moves to 2 when "z" goes in at 0, and returns to 1 when "z" is deleted.
  // Deleting "b" itself leaves -1; no neighbour takes its place. An insertion index equal to the
  // count, here 5 with five items, appends.
  const std::vector<Step> steps = {
      {"appended",
       [&] {
         for (const char* t : {"a", "b", "c"}) uiComboboxAppend(c, t);
       },
       {"a", "b", "c"},
       -1},
      {"selected", [&] { uiComboboxSetSelected(c, 1); }, {"a", "b", "c"}, 1},
      {"inserted before the selected",
       [&] { uiComboboxInsertAt(c, 0, "z"); },
       {"z", "a", "b", "c"},
       2},
      {"inserted after the selected",
       [&] { uiComboboxInsertAt(c, 3, "y"); },
       {"z", "a", "b", "y", "c"},
       2},
      {"inserted at the end",
       [&] { uiComboboxInsertAt(c, 5, "end"); },
       {"z", "a", "b", "y", "c", "end"},
       2},
      {"deleted before the selected",
       [&] { uiComboboxDelete(c, 0); },
       {"a", "b", "y", "c", "end"},
       1},
      {"the selected deleted", [&] { uiComboboxDelete(c, 1); }, {"a", "y", "c", "end"}, -1},
      {"the last selected", [&] { uiComboboxSetSelected(c, 3); }, {"a", "y", "c", "end"}, 3},
      {"none selected", [&] { uiComboboxSetSelected(c, -1); }, {"a", "y", "c", "end"}, -1},
      {"selected again, then cleared",
       [&] {
         // Selects first so that clearing has a selection to lose as well as items.
         uiComboboxSetSelected(c, 0);
         uiComboboxClear(c);
       },
       {},
       -1},
      {"appended after clearing", [&] { uiComboboxAppend(c, "ünïcödé ✓"); }, {"ünïcödé ✓"}, -1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.act();
    EXPECT_EQ(comboboxItems(c), s.items);
    EXPECT_EQ(uiComboboxNumItems(c), static_cast<int>(s.items.size()));
    EXPECT_EQ(uiComboboxSelected(c), s.selected);
    // The library's index and GTK's own must agree, or a later key press would start from a
    // different item than ui.h reports.
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(widgetOf(c))), s.selected);
  }
  // GTK emits its signals within the call that causes them, so the count is final here without
  // running the loop.
  EXPECT_EQ(calls.count, 0);
  uiControlDestroy(uiControl(c));
  EXPECT_TRUE(takeMisuses().empty());
}

TEST_F(Choices, ComboboxIsPickedByTheUserWithTheKeyboard) {
  uiCombobox* c = uiNewCombobox();
  for (const char* t : {"Ethernet", "Wi-Fi", "Bluetooth"}) uiComboboxAppend(c, t);
  Calls<uiCombobox> calls;
  uiComboboxOnSelected(c, Calls<uiCombobox>::record, &calls);
  uiWindow* win = showInWindow(uiControl(c));
  // The keyboard focus goes to the button inside the combobox (one of its internal children).
  GtkWidget* button = findInternal(widgetOf(c), GTK_TYPE_TOGGLE_BUTTON);
  // The steps focus this button, so without it there is nothing to send keys to and the case stops
  // here.
  ASSERT_NE(button, nullptr);
  struct Step {
    const char* name;
    std::function<bool()> act;
    int selected;
    int calls;
  };
  // Only the first step sets the focus; the later keys rely on it staying there. With nothing
  // selected, Down picks index 0.
  const std::vector<Step> steps = {
      {"Down picks the first", [&] { return focusOn(button) && key("Down"); }, 0, 1},
      {"Down again the second", [&] { return key("Down"); }, 1, 2},
      {"End the last", [&] { return key("End"); }, 2, 3},
      {"Up the one before", [&] { return key("Up"); }, 1, 4},
      {"from code",
       [&] {
         // Code selects the first item quietly, and the next Down leads to index 1, which shows
         // that the keys go on from code's choice.
         uiComboboxSetSelected(c, 0);
         return true;
       },
       0, 4},
      {"Down past code's choice", [&] { return key("Down"); }, 1, 5},
      {"Space opens the list, Down and Return pick the next item",
       [&] {
         if (!key("space")) return false;
         // The list must be open before the next keys are sent. A Down that came too early would
         // reach the closed combobox and change the selection by itself.
         if (!runUntil([] { return openMenu() != nullptr; })) {
           // The ASSERT around act would only say that it returned false, so the reason is
           // recorded here.
           ADD_FAILURE() << "the list did not open";
           return false;
         }
         // The list opens at the current item, index 1, so one Down reaches index 2 and Return
         // picks it. Moving through the open list is not reported: the whole step adds one call,
         // from 5 to 6.
         return key("Down") && key("Return");
       },
       2, 6},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(s.act());
    EXPECT_TRUE(runUntil([&] {
      return calls.count == s.calls && uiComboboxSelected(c) == s.selected;
    })) << "calls "
        << calls.count << ", selected " << uiComboboxSelected(c);
  }
  EXPECT_EQ(calls.sender, c);
  runFor(100ms);
  EXPECT_EQ(calls.count, 6);
  EXPECT_EQ(openMenu(), nullptr);  // closed by the choice
  Finalized gone(widgetOf(c));
  uiControlDestroy(uiControl(win));
  EXPECT_TRUE(gone());
  EXPECT_TRUE(takeMisuses().empty());
}

// ---- Misuse ---------------------------------------------------------------------------------

TEST_F(Choices, MisuseIsReportedAndChangesNothing) {
  uiCheckbox* box = uiNewCheckbox("box");
  uiRadioButtons* radios = uiNewRadioButtons();
  uiRadioButtonsAppend(radios, "one");
  uiRadioButtonsAppend(radios, "two");
  // The radio buttons and the combobox start with a selection, so a misuse that reset either to -1
  // would be noticed.
  uiRadioButtonsSetSelected(radios, 1);
  uiCombobox* combo = uiNewCombobox();
  uiComboboxAppend(combo, "x");
  uiComboboxAppend(combo, "y");
  uiComboboxSetSelected(combo, 0);
  uiLabel* label = uiNewLabel("not a choice");
  // The preparation must be free of reports, since each case below counts exactly one.
  ASSERT_TRUE(takeMisuses().empty());
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* function;
  };
  const std::vector<Case> cases = {
      {"a NULL checkbox", [] { uiCheckboxSetChecked(nullptr, 1); }, "uiCheckboxSetChecked"},
      {"a NULL checkbox's text", [] { EXPECT_EQ(uiCheckboxText(nullptr), nullptr); },
       "uiCheckboxText"},
      {"a label as a checkbox",
       [&] { EXPECT_EQ(uiCheckboxChecked(reinterpret_cast<uiCheckbox*>(label)), 0); },
       "uiCheckboxChecked"},
      {"NULL radio buttons", [] { uiRadioButtonsAppend(nullptr, "x"); }, "uiRadioButtonsAppend"},
      {"NULL radio buttons' selection", [] { EXPECT_EQ(uiRadioButtonsSelected(nullptr), -1); },
       "uiRadioButtonsSelected"},
      {"a radio item past the end", [&] { uiRadioButtonsSetSelected(radios, 2); },
       "uiRadioButtonsSetSelected"},
      {"a radio item below -1", [&] { uiRadioButtonsSetSelected(radios, -2); },
       "uiRadioButtonsSetSelected"},
      {"a checkbox as radio buttons",
       [&] { uiRadioButtonsSetSelected(reinterpret_cast<uiRadioButtons*>(box), 0); },
       "uiRadioButtonsSetSelected"},
      {"a NULL combobox", [] { uiComboboxAppend(nullptr, "x"); }, "uiComboboxAppend"},
      {"a NULL combobox's count", [] { EXPECT_EQ(uiComboboxNumItems(nullptr), 0); },
       "uiComboboxNumItems"},
      {"a NULL combobox cleared", [] { uiComboboxClear(nullptr); }, "uiComboboxClear"},
      {"an insertion past the end", [&] { uiComboboxInsertAt(combo, 3, "z"); },
       "uiComboboxInsertAt"},
      {"an insertion before the start", [&] { uiComboboxInsertAt(combo, -1, "z"); },
       "uiComboboxInsertAt"},
      {"a deletion past the end", [&] { uiComboboxDelete(combo, 2); }, "uiComboboxDelete"},
      {"a deletion before the start", [&] { uiComboboxDelete(combo, -1); }, "uiComboboxDelete"},
      {"a combobox item past the end", [&] { uiComboboxSetSelected(combo, 2); },
       "uiComboboxSetSelected"},
      {"a combobox item below -1", [&] { uiComboboxSetSelected(combo, -2); },
       "uiComboboxSetSelected"},
      {"an editable combobox as a combobox",
       [&] {
         // Made and destroyed inside the case, so the only report left is the one for the wrong
         // kind. Both kinds are a GtkComboBoxText to GTK, so the widget's type could not tell them
         // apart.
         uiEditableCombobox* e = uiNewEditableCombobox();
         uiComboboxAppend(reinterpret_cast<uiCombobox*>(e), "x");
         EXPECT_EQ(gtk_tree_model_iter_n_children(
                       gtk_combo_box_get_model(GTK_COMBO_BOX(widgetOf(e))), nullptr),
                   0);
         uiControlDestroy(uiControl(e));
       },
       "uiComboboxAppend"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    const std::vector<std::string> misuses = takeMisuses();
    // Exactly one report: none would mean silence, two that an inner call complained as well. It
    // is an ASSERT because the next line reads element 0.
    ASSERT_EQ(misuses.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // report begins with the function's name, such as "uiComboboxDelete: ".
    EXPECT_EQ(misuses[0].rfind(std::string(c.function) + ": ", 0), 0u) << misuses[0];
    // After every case the same five reads must give the state prepared above, whichever control
    // was misused.
    EXPECT_EQ(uiCheckboxChecked(box), 0);
    EXPECT_EQ(uiRadioButtonsSelected(radios), 1);
    EXPECT_EQ(childrenOf(widgetOf(radios)).size(), 2u);
    EXPECT_EQ(comboboxItems(combo), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(uiComboboxSelected(combo), 0);
  }
  // None of these was put in a container, so each is destroyed on its own.
  for (uiControl* c : {uiControl(box), uiControl(radios), uiControl(combo), uiControl(label)})
    uiControlDestroy(c);
  EXPECT_TRUE(takeMisuses().empty());
}

}  // namespace
