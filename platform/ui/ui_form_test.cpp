// Forms and multiline entries over a real GTK in a real X server: made through ui.h, read back
// from GTK's widget tree and accessibility relations, typed into with real X keys (xdotool), and
// destroyed whole.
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

// Adds nothing to ControlTest. The multiline entry cases run under it as well as the form cases,
// so anything put here reaches both.
class Forms : public ControlTest {};

// Column 0 holds the labels and column 1 the controls; row counts from 0, as the form's own index
// does. An empty cell gives NULL, so callers test or compare the result before they use it.
GtkWidget* cell(uiForm* f, int column, int row) {
  return gtk_grid_get_child_at(GTK_GRID(widgetOf(f)), column, row);
}

// Goes from the child to its row, where cell() goes from the row to the child; using both catches
// a grid whose two views disagree. The child must be in the form's grid, since top-attach is a
// property of the pair. The -1 is no row of a form, so a read that wrote nothing fails the
// comparison.
int topOf(uiForm* f, GtkWidget* child) {
  int top = -1;
  gtk_container_child_get(GTK_CONTAINER(widgetOf(f)), child, "top-attach", &top, nullptr);
  return top;
}

// The entry's own widget is the scrolled window. The text view is its direct child, because
// GtkTextView scrolls by itself and needs no viewport between them. Scroll policies are read from
// the outer widget; wrapping, editability and the buffer from this one.
GtkWidget* textViewOf(uiMultilineEntry* e) {
  return gtk_bin_get_child(GTK_BIN(widgetOf(e)));
}

// Value is the top of the visible part, page size its height and upper the height of the whole
// text, so the last reachable value is upper minus page size.
GtkAdjustment* verticalOf(uiMultilineEntry* e) {
  return gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(textViewOf(e)));
}

// ---- Forms ------------------------------------------------------------------------------------

TEST_F(Forms, EachLabelIsItsControlsLabelForScreenReaders) {
  uiForm* form = uiNewForm();
  ASSERT_TRUE(GTK_IS_GRID(widgetOf(form)));
  EXPECT_EQ(uiFormNumChildren(form), 0);
  // The labelled widget is kept apart from the control because they can differ: for the notes, the
  // grid cell holds the scrolled window, but the label must point at the text view inside it.
  struct Row {
    const char* label;
    uiControl* control;
    int stretchy;
    std::function<GtkWidget*()> labelled;  // the widget a screen reader presents
  };
  uiEntry* entry = uiNewEntry();
  uiMultilineEntry* notes = uiNewMultilineEntry();
  uiSlider* slider = uiNewSlider(0, 10);
  uiRadioButtons* radios = uiNewRadioButtons();
  uiRadioButtonsAppend(radios, "On");
  uiDateTimePicker* when = uiNewDatePicker();
  // Rows 1 and 4 are stretchy. The last label is empty and must still get a GtkLabel in column 0,
  // and the tick in the third checks that text beyond ASCII arrives unchanged.
  const std::vector<Row> rows = {
      {"Host name", uiControl(entry), 0, [&] { return widgetOf(entry); }},
      {"Notes", uiControl(notes), 1, [&] { return textViewOf(notes); }},
      {"Volume ✓", uiControl(slider), 0, [&] { return widgetOf(slider); }},
      {"Mode", uiControl(radios), 0, [&] { return widgetOf(radios); }},
      {"", uiControl(when), 1, [&] { return widgetOf(when); }},
  };
  for (const Row& r : rows) uiFormAppend(form, r.label, r.control, r.stretchy);
  EXPECT_EQ(uiFormNumChildren(form), static_cast<int>(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.label);
    const int row = static_cast<int>(i);
    GtkWidget* label = cell(form, 0, row);
    // Asserted, not expected: the lines below cast this widget to a label and read it, which makes
    // no sense for an empty cell.
    ASSERT_TRUE(GTK_IS_LABEL(label));
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(label))), r.label);
    // The alignment places the label widget at the end of its cell, beside the control; xalign
    // does the same for the text inside the label.
    EXPECT_EQ(gtk_widget_get_halign(label), GTK_ALIGN_END);
    EXPECT_EQ(gtk_label_get_xalign(GTK_LABEL(label)), 1.0f);
    GtkWidget* w = widgetOf(r.control);
    EXPECT_EQ(cell(form, 1, row), w);
    EXPECT_EQ(uiControlParent(r.control), uiControl(form));
    EXPECT_TRUE(gtk_widget_get_hexpand(w));
    EXPECT_EQ(gtk_widget_get_halign(w), GTK_ALIGN_FILL);
    // Each control expands sideways, but only a stretchy one expands downwards. Both sides are
    // turned into bools, so a stretchy value other than 1 would compare equally well.
    EXPECT_EQ(gtk_widget_get_vexpand(w) != FALSE, r.stretchy != 0);
    // The label and the control, tied both ways.
    GtkWidget* labelled = r.labelled();
    EXPECT_EQ(gtk_label_get_mnemonic_widget(GTK_LABEL(label)), labelled);
    // The whole list is compared, not searched, so a relation added twice fails just as a missing
    // one does.
    EXPECT_EQ(relatedWidgets(label, ATK_RELATION_LABEL_FOR), std::vector<GtkWidget*>{labelled});
    EXPECT_EQ(relatedWidgets(labelled, ATK_RELATION_LABELLED_BY), std::vector<GtkWidget*>{label});
  }
  EXPECT_EQ(uiFormPadded(form), 0);
  uiFormSetPadded(form, 1);
  EXPECT_EQ(uiFormPadded(form), 1);
  EXPECT_EQ(gtk_grid_get_row_spacing(GTK_GRID(widgetOf(form))), 6u);
  EXPECT_EQ(gtk_grid_get_column_spacing(GTK_GRID(widgetOf(form))), 6u);
  uiFormSetPadded(form, 0);
  EXPECT_EQ(gtk_grid_get_row_spacing(GTK_GRID(widgetOf(form))), 0u);

  // On the screen, the stretchy rows share the height the others leave.
  uiWindow* win = showInWindow(uiControl(form), 400, 500);
  // The entry's row is not stretchy, so its height serves as the yardstick and the check holds for
  // whatever font and theme are in use. If the entry were 30 pixels high, each stretchy row would
  // have to exceed 90.
  const int entryHeight = gtk_widget_get_allocated_height(widgetOf(entry));
  EXPECT_GT(gtk_widget_get_allocated_height(widgetOf(notes)), 3 * entryHeight);
  EXPECT_GT(gtk_widget_get_allocated_height(widgetOf(when)), 3 * entryHeight);

  // The watches are made while the widgets can still be reached: five controls and five labels.
  // After the window is destroyed, neither the rows' controls nor cell() may be used.
  std::vector<std::unique_ptr<Finalized>> gone;
  for (const Row& r : rows) gone.push_back(std::make_unique<Finalized>(widgetOf(r.control)));
  for (int i = 0; i < static_cast<int>(rows.size()); ++i)
    gone.push_back(std::make_unique<Finalized>(cell(form, 0, i)));
  // Only the window is destroyed by hand; the form, its controls and the labels it made must all
  // go with it.
  uiControlDestroy(uiControl(win));
  for (const auto& g : gone) EXPECT_TRUE((*g)());
  EXPECT_TRUE(takeMisuses().empty());
}

TEST_F(Forms, ADeletedRowGivesItsControlBackAsItWas) {
  uiForm* form = uiNewForm();
  uiLabel* first = uiNewLabel("first");
  uiButton* middle = uiNewButton("middle");
  uiEntry* last = uiNewEntry();
  // What the button had before the form: its own expansion and alignment.
  GtkWidget* bw = widgetOf(middle);
  // Setting hexpand, even to FALSE, also turns on its hexpand-set flag, while vexpand is left
  // untouched and unset. The button so enters the form with one flag on and one off, and both
  // states have to come back.
  gtk_widget_set_hexpand(bw, FALSE);
  gtk_widget_set_halign(bw, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(bw, GTK_ALIGN_END);
  ASSERT_FALSE(gtk_widget_get_vexpand_set(bw));
  uiFormAppend(form, "First", uiControl(first), 0);
  uiFormAppend(form, "Middle", uiControl(middle), 1);
  uiFormAppend(form, "Last", uiControl(last), 0);
  // Labels are found by position, so both are fetched before the deletion shifts the rows.
  GtkWidget* middleLabel = cell(form, 0, 1);
  GtkWidget* lastLabel = cell(form, 0, 2);
  Finalized middleLabelGone(middleLabel);

  uiFormDelete(form, 1);
  EXPECT_EQ(uiFormNumChildren(form), 2);
  // The label belongs to the row and dies with it, while the control survives and goes back to the
  // caller.
  EXPECT_TRUE(middleLabelGone());
  EXPECT_EQ(uiControlParent(uiControl(middle)), nullptr);
  EXPECT_EQ(gtk_widget_get_parent(bw), nullptr);
  EXPECT_FALSE(gtk_widget_get_hexpand(bw));
  EXPECT_TRUE(gtk_widget_get_hexpand_set(bw));
  // The flag matters as well as the value: left on, it would make a leftover expansion setting
  // count in the button's next container.
  EXPECT_FALSE(gtk_widget_get_vexpand_set(bw));
  EXPECT_EQ(gtk_widget_get_halign(bw), GTK_ALIGN_CENTER);
  EXPECT_EQ(gtk_widget_get_valign(bw), GTK_ALIGN_END);
  EXPECT_TRUE(relatedWidgets(bw, ATK_RELATION_LABELLED_BY).empty());
  // The rows below moved up, still tied to their labels.
  EXPECT_EQ(topOf(form, widgetOf(last)), 1);
  EXPECT_EQ(topOf(form, lastLabel), 1);
  EXPECT_EQ(cell(form, 0, 1), lastLabel);
  EXPECT_EQ(relatedWidgets(widgetOf(last), ATK_RELATION_LABELLED_BY),
            std::vector<GtkWidget*>{lastLabel});
  // Appended again, it is the last row.
  uiFormAppend(form, "Middle again", uiControl(middle), 0);
  // Two rows are left after the deletion, so the new one lands in row 2.
  EXPECT_EQ(topOf(form, bw), 2);
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(cell(form, 0, 2)))), "Middle again");
  // This time the row is not stretchy, so nothing of the earlier stretchy append may linger.
  EXPECT_FALSE(gtk_widget_get_vexpand(bw));
  EXPECT_TRUE(takeMisuses().empty());

  // Out of range: refused, and nothing moves.
  for (int index : {-1, 3, 99}) {
    // With three rows the valid indexes are 0 to 2, so 3 is the first one past the end.
    SCOPED_TRACE(index);
    uiFormDelete(form, index);
    EXPECT_EQ(takeMisuses().size(), 1u);
    EXPECT_EQ(uiFormNumChildren(form), 3);
  }
  // A column of radio buttons (a GtkBox, which the form relates to its label itself) is untied
  // too.
  uiRadioButtons* radios = uiNewRadioButtons();
  uiFormAppend(form, "Radios", uiControl(radios), 0);
  GtkWidget* radiosLabel = cell(form, 0, 3);
  EXPECT_EQ(relatedWidgets(widgetOf(radios), ATK_RELATION_LABELLED_BY),
            std::vector<GtkWidget*>{radiosLabel});
  // A screen reader's bridge may hold the label's accessible past the label.
  AtkObject* held = ATK_OBJECT(g_object_ref(gtk_widget_get_accessible(radiosLabel)));
  uiFormDelete(form, 3);
  // Checked while the label's accessible is still held, so an empty list means the relation was
  // taken away, not that its target happened to die.
  EXPECT_TRUE(relatedWidgets(widgetOf(radios), ATK_RELATION_LABELLED_BY).empty());
  g_object_unref(held);
  uiControlDestroy(uiControl(radios));
  // Deleted down to nothing, one row at a time from the top.
  std::vector<uiControl*> out;
  // The order is that of the rows by now: the middle button was appended again and comes last.
  // Each deletion of row 0 brings the next control up into row 0, where the following pass looks
  // for it.
  for (uiControl* c : {uiControl(first), uiControl(last), uiControl(middle)}) {
    EXPECT_EQ(cell(form, 1, 0), widgetOf(c));
    uiFormDelete(form, 0);
    EXPECT_EQ(uiControlParent(c), nullptr);
  }
  EXPECT_EQ(uiFormNumChildren(form), 0);
  EXPECT_TRUE(childrenOf(widgetOf(form)).empty());
  // Once out of the form the controls have no parent, so each has to be destroyed on its own.
  for (uiControl* c : {uiControl(form), uiControl(first), uiControl(middle), uiControl(last)})
    uiControlDestroy(c);
  EXPECT_TRUE(takeMisuses().empty());
}

// Builds two trees, other holding form holding the entry, and box holding the label, beside a
// window. After each refused call the same parents and counts are checked again, so a half-done
// append shows up in the case that caused it.
TEST_F(Forms, MisuseIsReportedAndChangesNothing) {
  uiForm* form = uiNewForm();
  uiForm* other = uiNewForm();
  uiBox* box = uiNewVerticalBox();
  uiLabel* placed = uiNewLabel("in a box");
  uiBoxAppend(box, uiControl(placed), 0);
  uiWindow* win = uiNewWindow("not a child", 100, 100, 0);
  uiEntry* entry = uiNewEntry();
  uiFormAppend(form, "Entry", uiControl(entry), 0);
  uiFormAppend(other, "Form", uiControl(form), 0);
  // The setup must leave no reports behind, or the first case would count them as its own.
  ASSERT_TRUE(takeMisuses().empty());
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* function;
  };
  // Appending other to form would close a loop, since other already holds form. The box passed as
  // a form is a live control of the wrong kind, so a NULL check alone would not refuse it.
  const std::vector<Case> cases = {
      {"a NULL form", [&] { uiFormAppend(nullptr, "x", uiControl(placed), 0); }, "uiFormAppend"},
      {"a NULL control", [&] { uiFormAppend(form, "x", nullptr, 0); }, "uiFormAppend"},
      {"a control with a parent", [&] { uiFormAppend(form, "x", uiControl(placed), 0); },
       "uiFormAppend"},
      {"a window", [&] { uiFormAppend(form, "x", uiControl(win), 0); }, "uiFormAppend"},
      {"a form into itself", [&] { uiFormAppend(form, "x", uiControl(form), 0); }, "uiFormAppend"},
      {"a form into its child", [&] { uiFormAppend(form, "x", uiControl(other), 0); },
       "uiFormAppend"},
      {"a NULL form's rows", [] { EXPECT_EQ(uiFormNumChildren(nullptr), 0); }, "uiFormNumChildren"},
      {"a NULL form padded", [] { uiFormSetPadded(nullptr, 1); }, "uiFormSetPadded"},
      {"a box as a form", [&] { uiFormDelete(reinterpret_cast<uiForm*>(box), 0); }, "uiFormDelete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    const std::vector<std::string> misuses = takeMisuses();
    ASSERT_EQ(misuses.size(), 1u);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The colon belongs to the prefix, so a longer function name beginning with the same letters
    // does not pass.
    EXPECT_EQ(misuses[0].rfind(std::string(c.function) + ": ", 0), 0u) << misuses[0];
    EXPECT_EQ(uiFormNumChildren(form), 1);
    EXPECT_EQ(uiFormNumChildren(other), 1);
    EXPECT_EQ(uiControlParent(uiControl(placed)), uiControl(box));
    EXPECT_EQ(uiControlParent(uiControl(form)), uiControl(other));
    // Counted in the grid itself: a label put in before its control was refused would make a third
    // child.
    EXPECT_EQ(childrenOf(widgetOf(form)).size(), 2u);  // the entry and its label
  }
  // These three are the roots; the inner form, the entry and the label go with their parents.
  for (uiControl* c : {uiControl(other), uiControl(box), uiControl(win)}) uiControlDestroy(c);
  EXPECT_TRUE(takeMisuses().empty());
}

// ---- Multiline entries ------------------------------------------------------------------------

TEST_F(Forms, MultilineEntriesWrapOrScrollSideways) {
  struct Kind {
    const char* name;
    uiMultilineEntry* (*make)();
    GtkWrapMode wrap;
    GtkPolicyType horizontal;
  };
  // A wrapping entry breaks its lines to fit the width, even inside a long word, and so never
  // needs to scroll sideways. The other keeps lines whole and gets a horizontal scrollbar when one
  // is too long.
  const Kind kinds[] = {
      {"wrapping", uiNewMultilineEntry, GTK_WRAP_WORD_CHAR, GTK_POLICY_NEVER},
      {"not wrapping", uiNewNonWrappingMultilineEntry, GTK_WRAP_NONE, GTK_POLICY_AUTOMATIC},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    uiMultilineEntry* e = k.make();
    GtkWidget* w = widgetOf(e);
    ASSERT_TRUE(GTK_IS_SCROLLED_WINDOW(w));
    GtkWidget* view = textViewOf(e);
    ASSERT_TRUE(GTK_IS_TEXT_VIEW(view));
    EXPECT_EQ(gtk_text_view_get_wrap_mode(GTK_TEXT_VIEW(view)), k.wrap);
    // Both start from a policy that neither kind should have, so a value left unwritten fails the
    // checks.
    GtkPolicyType h = GTK_POLICY_ALWAYS;
    GtkPolicyType v = GTK_POLICY_ALWAYS;
    gtk_scrolled_window_get_policy(GTK_SCROLLED_WINDOW(w), &h, &v);
    EXPECT_EQ(h, k.horizontal);
    EXPECT_EQ(v, GTK_POLICY_AUTOMATIC);
    EXPECT_TRUE(gtk_widget_get_visible(view));
    EXPECT_EQ(takeText(uiMultilineEntryText(e)), "");
    EXPECT_EQ(uiMultilineEntryReadOnly(e), 0);
    Finalized viewGone(view);
    // The buffer is an object of its own that the view holds a reference to, so it could outlive
    // the view if another reference were left over.
    Finalized bufferGone(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)));
    uiControlDestroy(uiControl(e));
    EXPECT_TRUE(viewGone());
    EXPECT_TRUE(bufferGone());
  }
  EXPECT_TRUE(takeMisuses().empty());
}

TEST_F(Forms, MultilineTextFromCodeCallsNothing) {
  uiMultilineEntry* e = uiNewMultilineEntry();
  Calls<uiMultilineEntry> calls;
  uiMultilineEntryOnChanged(e, Calls<uiMultilineEntry>::record, &calls);
  struct Step {
    const char* name;
    std::function<void()> act;
    std::string text;
  };
  // The steps build on each other, and each text is the whole content expected after its step, so
  // their order matters. Append adds no line break of its own: "one\ntwo" plus "\nthree" gives
  // three lines only because the break is passed in. NULL counts as empty text, which clears on a
  // set and adds nothing on an append.
  const std::vector<Step> steps = {
      {"set", [&] { uiMultilineEntrySetText(e, "one\ntwo"); }, "one\ntwo"},
      {"appended", [&] { uiMultilineEntryAppend(e, "\nthree"); }, "one\ntwo\nthree"},
      {"appended nothing", [&] { uiMultilineEntryAppend(e, ""); }, "one\ntwo\nthree"},
      {"appended NULL", [&] { uiMultilineEntryAppend(e, nullptr); }, "one\ntwo\nthree"},
      {"set again", [&] { uiMultilineEntrySetText(e, "ünïcödé — ✓\n\n"); }, "ünïcödé — ✓\n\n"},
      {"appended after an empty line", [&] { uiMultilineEntryAppend(e, "end"); },
       "ünïcödé — ✓\n\nend"},
      {"set to NULL", [&] { uiMultilineEntrySetText(e, nullptr); }, ""},
      {"appended to nothing", [&] { uiMultilineEntryAppend(e, "alone"); }, "alone"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.act();
    EXPECT_EQ(takeText(uiMultilineEntryText(e)), s.text);
  }
  EXPECT_EQ(calls.count, 0);
  // A copy for each call, the caller's own.
  char* a = uiMultilineEntryText(e);
  char* b = uiMultilineEntryText(e);
  // Both copies are alive here. If the first were freed before the second was made, the allocator
  // could hand out the same address again.
  EXPECT_NE(a, b);
  uiFreeText(a);
  uiFreeText(b);

  uiMultilineEntrySetReadOnly(e, 1);
  EXPECT_EQ(uiMultilineEntryReadOnly(e), 1);
  EXPECT_FALSE(gtk_text_view_get_editable(GTK_TEXT_VIEW(textViewOf(e))));
  uiMultilineEntryAppend(e, " still");  // code may still change a read-only text
  EXPECT_EQ(takeText(uiMultilineEntryText(e)), "alone still");
  uiMultilineEntrySetReadOnly(e, 0);
  EXPECT_EQ(uiMultilineEntryReadOnly(e), 0);
  EXPECT_TRUE(gtk_text_view_get_editable(GTK_TEXT_VIEW(textViewOf(e))));
  EXPECT_EQ(calls.count, 0);
  uiControlDestroy(uiControl(e));
  EXPECT_TRUE(takeMisuses().empty());
}

TEST_F(Forms, TypingIntoAMultilineEntryArrivesUnlessReadOnly) {
  uiMultilineEntry* e = uiNewMultilineEntry();
  uiMultilineEntrySetText(e, "");
  Calls<uiMultilineEntry> calls;
  uiMultilineEntryOnChanged(e, Calls<uiMultilineEntry>::record, &calls);
  uiWindow* win = showInWindow(uiControl(e), 400, 200);
  GtkWidget* view = textViewOf(e);
  ASSERT_TRUE(typeInto(view, "Hello"));
  // Names no widget, so the keys go wherever the keyboard focus is; the view must keep it after
  // the first word.
  ASSERT_TRUE(Xdotool().then({"key", "Return"}).type("World!", 30).run());
  const std::string typed = "Hello\nWorld!";
  EXPECT_TRUE(runUntil([&] { return takeText(uiMultilineEntryText(e)) == typed; }))
      << takeText(uiMultilineEntryText(e));
  // Five keys for Hello, one for Return and six for World! make 12. The wait is needed because the
  // keys come through the X server and are handled only as the main loop runs.
  EXPECT_TRUE(runUntil([&] { return calls.count == 12; })) << calls.count;  // one per key
  EXPECT_EQ(calls.sender, e);

  uiMultilineEntrySetReadOnly(e, 1);
  ASSERT_TRUE(Xdotool().type("ignored", 30).run());
  // There is no event to wait for when nothing should happen. Checking at once would pass before
  // the keys had arrived, so the loop runs for a fixed time first.
  runFor(200ms);
  EXPECT_EQ(takeText(uiMultilineEntryText(e)), typed);
  EXPECT_EQ(calls.count, 12);
  uiControlDestroy(uiControl(win));
  EXPECT_TRUE(takeMisuses().empty());
}

TEST_F(Forms, AppendFollowsTheEndOnlyWhereTheViewShowedIt) {
  uiMultilineEntry* e = uiNewNonWrappingMultilineEntry();
  std::string lines;
  // Every line ends in a break, so the buffer ends with an empty line and what is appended later
  // starts on a line of its own.
  for (int i = 0; i < 200; ++i) lines += "line " + std::to_string(i) + "\n";
  uiMultilineEntrySetText(e, lines.c_str());
  uiWindow* win = showInWindow(uiControl(e), 300, 150);
  GtkAdjustment* v = verticalOf(e);
  // The view measures its lines in the background: wait until it knows them all.
  double upper = 0;
  ASSERT_TRUE(runUntil([&] {
    const double now = gtk_adjustment_get_upper(v);
    // The height must be the same in two polls running; the first compares with 0 and so cannot
    // succeed. The ten pages rule out a height that stands still before most of the lines have
    // been measured.
    const bool settled = now > 10 * gtk_adjustment_get_page_size(v) && now == upper;
    upper = now;
    return settled;
  }));
  // Allows one pixel of slack for rounding. With an upper of 3400 and a page of 150, any value
  // from 3249 up counts as the end.
  auto atEnd = [&] {
    return gtk_adjustment_get_value(v) + gtk_adjustment_get_page_size(v) >=
           gtk_adjustment_get_upper(v) - 1;
  };
  struct Step {
    const char* name;
    double scrollTo;  // -1: the end
    bool follows;
  };
  // Following is decided afresh for each append: having followed once must not carry the view
  // along from the middle, and having stayed must not stop it from following later.
  const Step steps[] = {
      {"at the top, it stays there", 0, false},
      {"at the end, it follows", -1, true},
      {"in the middle, it stays there", 500, false},
      {"at the end again, it follows again", -1, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // Worked out anew in each step, because the text has grown by 30 lines since the last one.
    const double to =
        s.scrollTo < 0 ? gtk_adjustment_get_upper(v) - gtk_adjustment_get_page_size(v) : s.scrollTo;
    gtk_adjustment_set_value(v, to);  // as the user scrolling
    runPending();
    const double before = gtk_adjustment_get_upper(v);
    std::string more;
    for (int i = 0; i < 30; ++i) more += "more\n";
    uiMultilineEntryAppend(e, more.c_str());
    // Until the height grows the view has not taken in the new lines, and a check that it stayed
    // put would prove nothing.
    ASSERT_TRUE(runUntil([&] { return gtk_adjustment_get_upper(v) > before; }));
    if (s.follows) {
      EXPECT_TRUE(runUntil(atEnd))
          << gtk_adjustment_get_value(v) << " of " << gtk_adjustment_get_upper(v);
    } else {
      // Gives a late jump time to happen before the position is compared.
      runFor(300ms);
      EXPECT_EQ(gtk_adjustment_get_value(v), to);
      EXPECT_FALSE(atEnd());
    }
  }
  uiControlDestroy(uiControl(win));
  EXPECT_TRUE(takeMisuses().empty());
}

TEST_F(Forms, MultilineMisuseIsReported) {
  uiMultilineEntry* e = uiNewMultilineEntry();
  uiMultilineEntrySetText(e, "kept");
  uiLabel* label = uiNewLabel("not an entry");
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* function;
  };
  const std::vector<Case> cases = {
      {"a NULL entry's text", [] { EXPECT_EQ(uiMultilineEntryText(nullptr), nullptr); },
       "uiMultilineEntryText"},
      {"a NULL entry set", [] { uiMultilineEntrySetText(nullptr, "x"); },
       "uiMultilineEntrySetText"},
      {"a NULL entry appended to", [] { uiMultilineEntryAppend(nullptr, "x"); },
       "uiMultilineEntryAppend"},
      {"a NULL entry's flag", [] { EXPECT_EQ(uiMultilineEntryReadOnly(nullptr), 0); },
       "uiMultilineEntryReadOnly"},
      {"a label as an entry",
       [&] { uiMultilineEntryAppend(reinterpret_cast<uiMultilineEntry*>(label), "x"); },
       "uiMultilineEntryAppend"},
      {"a single-line entry as a multiline one",
       [&] {
         // Made inside the case and destroyed there, so the count of one report below also shows
         // that reading and destroying the entry afterwards adds none.
         uiEntry* single = uiNewEntry();
         uiMultilineEntrySetText(reinterpret_cast<uiMultilineEntry*>(single), "x");
         EXPECT_EQ(takeText(uiEntryText(single)), "");
         uiControlDestroy(uiControl(single));
       },
       "uiMultilineEntrySetText"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    const std::vector<std::string> misuses = takeMisuses();
    ASSERT_EQ(misuses.size(), 1u);
    EXPECT_EQ(misuses[0].rfind(std::string(c.function) + ": ", 0), 0u) << misuses[0];
    // Neither control may change in any case, including the one where the label itself is passed
    // as an entry.
    EXPECT_EQ(takeText(uiMultilineEntryText(e)), "kept");
    EXPECT_EQ(takeText(uiLabelText(label)), "not an entry");
  }
  uiControlDestroy(uiControl(e));
  uiControlDestroy(uiControl(label));
  EXPECT_TRUE(takeMisuses().empty());
}

}  // namespace
