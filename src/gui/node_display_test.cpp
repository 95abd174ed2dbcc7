// The node operations on the real toolkit, beside a private X server (scripts/with-display): the
// controls they make are read back from GTK's widget tree, real buttons are clicked and real
// entries typed into (GTK's signals, and xdotool's X input on the mapped window), an area is
// drawn, clicked and sent a key, and windows are closed as a user closes them.
#include <atk/atk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/draw.h>
#include <panel-platform/ui/testing/ui_testing.h>
#include <panel-platform/ui/ui.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "gui/area.h"
#include "gui/gui.h"
#include "gui/node-internal.h"
#include "gui/node.h"
#include "test_support.h"

namespace panel::gui {
namespace {

using internal::Kind;
using internal::kindOf;
using internal::NodeAccess;
using platform::testing::splitLines;
using platform::testing::stderrLinesOf;
using namespace platform::ui::testing;

// The window's widget, once it is on the screen with its size; null (and a failure) otherwise.
GtkWidget* mapped(Node* window) {
  GtkWidget* w = widgetOf(window->uiWindow);
  EXPECT_NE(w, nullptr);
  // The null test comes first, so a missing widget is not waited for.
  return w != nullptr && waitShown(w) ? w : nullptr;
}

// The GtkBox a box control shows its children in: its widget, or for a scrolling box (a page,
// a window's content) the box inside its scroll bars.
GtkWidget* boxOf(const void* box) {
  GtkWidget* w = widgetOf(box);
  return GTK_IS_BOX(w) ? w : findWidget(w, GTK_TYPE_BOX);
}

// The direct child of `container` that holds (or is) w; null when w is not inside it.
GtkWidget* childHolding(GtkWidget* container, GtkWidget* w) {
  // The walk begins at w itself, so a direct child is its own answer. Climbing is needed because a
  // control's widget may sit inside wrapper widgets, which are then what the container really
  // holds.
  for (GtkWidget* p = w; p != nullptr; p = gtk_widget_get_parent(p)) {
    if (gtk_widget_get_parent(p) == container) return p;
  }
  return nullptr;
}

// The position of w (or of what holds it) among container's children; -1 when not inside it.
int positionIn(GtkWidget* container, GtkWidget* w) {
  GtkWidget* child = childHolding(container, w);
  // Asking for the children of a widget that is no GtkContainer would be a GTK error, so that case
  // also gives -1.
  if (child == nullptr || !GTK_IS_CONTAINER(container)) return -1;
  GList* children = gtk_container_get_children(GTK_CONTAINER(container));
  const int at = g_list_index(children, child);
  // GTK hands over the list but not the widgets in it, so only the list is freed.
  g_list_free(children);
  return at;
}

// The first node named `name` at or under n, depth first; null when there is none.
Node* childNamed(Node* n, const std::string& name) {
  std::vector<Node*> stack{n};
  while (!stack.empty()) {
    Node* m = stack.back();
    stack.pop_back();
    if (m->Name == name) return m;
    stack.insert(stack.end(), m->children.begin(), m->children.end());
  }
  return nullptr;
}

// A real click on w, the `nth` of several (0 first) a pixel right of the one before: xdotool's
// synchronous move waits for the pointer to move, in vain where it is already.
bool clickAgain(GtkWidget* w, int nth) {
  return waitShown(w) && Xdotool()
                             .moveTo(w, gtk_widget_get_allocated_width(w) / 2 + nth,
                                     gtk_widget_get_allocated_height(w) / 2)
                             .click(1)
                             .run();
}

// Common ground for the tests: a started toolkit and cleared global callbacks. The node tree,
// Config and Data belong to the process, so they carry over between tests that run in the same
// one.
class NodeDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A static initializer runs once per process, however many tests follow; what it writes to
    // standard error is captured and dropped.
    static const bool ready = [] {
      (void)stderrLinesOf([] { init(); });
      return true;
    }();
    (void)ready;
    const std::string err = StartToolkit();
    ASSERT_EQ(err, "") << "the toolkit does not start beside the test's X server";
    // Tests store lambdas here that refer to their own local variables, so a leftover one must not
    // be called by the next test.
    Config.Exit = nullptr;
    Data.MouseClick = nullptr;
  }
  Node* window(const char* title) {
    Node* w = Root()->Window(title);
    EXPECT_NE(w->uiWindow, nullptr);
    return w;
  }
};

// Every kind, made through the node operations, read back from GTK: its type, its text, its
// place in its container and its order there.
TEST_F(NodeDisplayTest, EveryKindOfControlSitsInItsContainerInOrder) {
  Node* w = window("Widgets");
  Node* page = w->AddTab("Page one");
  Node* button = page->AddButton("OK");
  Node* label = page->NewLabel("A label");
  GuiEntry* entry = page->ShowTextBox("host");
  Node* combo = page->AddComboBox("choice", {"first", "second"});
  Node* colour = page->CreateColorButton("colour");
  Node* font = page->CreateFontButton("font");
  Node* group = page->AddGroup("A group");
  Node* inGroup = group->NewLabel("in the group");
  Node* row = page->AddHorizontalBox("row");
  Node* left = row->NewLabel("left");
  Node* vbreak = row->AddVerticalBreak();
  Node* right = row->NewLabel("right");
  Node* hbreak = page->AddHorizontalBreak();
  Node* table = page->AddTableBox("table", 3);
  std::vector<Node*> cells;
  for (const char* c : {"a", "b", "c", "d"}) cells.push_back(table->NewLabel(c));
  Node* tabs = page->AddTabNode("inner tabs");
  Node* innerPage = tabs->AddTab("Inner page");
  Node* innerButton = innerPage->AddButton("inner");
  Node* area = NodeAccess::makeGenericArea(page, uiNewAttributedString("area"), nullptr);

  GtkWidget* top = widgetOf(w->uiWindow);
  ASSERT_TRUE(GTK_IS_WINDOW(top));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(top)), "Widgets");
  ASSERT_NE(w->uiTab, nullptr) << "the window's tab control came with its first page";
  GtkWidget* notebook = widgetOf(w->uiTab);
  ASSERT_TRUE(GTK_IS_NOTEBOOK(notebook));
  EXPECT_TRUE(gtk_widget_is_ancestor(notebook, top));
  GtkWidget* pageBox = boxOf(page->uiBox);
  ASSERT_TRUE(GTK_IS_BOX(pageBox));
  GtkWidget* pageChild = childHolding(notebook, pageBox);
  ASSERT_NE(pageChild, nullptr);
  EXPECT_STREQ(gtk_notebook_get_tab_label_text(GTK_NOTEBOOK(notebook), pageChild), "Page one");

  struct Expect {
    const char* what;
    Node* node;
    const void* handle;  // the field of its kind
    GType type;
    Node* container;
    std::string text;  // GetText's
  };
  const Expect expected[] = {
      {"button", button, button->uiButton, GTK_TYPE_BUTTON, page, "OK"},
      {"label", label, label->uiControl, GTK_TYPE_LABEL, page, "A label"},
      {"entry", entry->N, entry->N->uiControl, GTK_TYPE_ENTRY, page, ""},
      {"combobox", combo, combo->uiText, GTK_TYPE_COMBO_BOX_TEXT, page, ""},
      {"colour button", colour, colour->uiColorButton, GTK_TYPE_COLOR_BUTTON, page, ""},
      {"font button", font, font->uiFontButton, GTK_TYPE_FONT_BUTTON, page, "Sans 12"},
      {"group", group, group->uiControl, GTK_TYPE_FRAME, page, "A group"},
      {"row", row, row->uiBox, GTK_TYPE_BOX, page, ""},
      {"horizontal break", hbreak, hbreak->uiControl, GTK_TYPE_SEPARATOR, page, ""},
      {"table", table, table->uiControl, GTK_TYPE_GRID, page, ""},
      {"tab control", tabs, tabs->uiTab, GTK_TYPE_NOTEBOOK, page, ""},
      {"area", area, area->uiArea, GTK_TYPE_WIDGET, page, ""},
      {"label in the group", inGroup, inGroup->uiControl, GTK_TYPE_LABEL, group, "in the group"},
      {"left", left, left->uiControl, GTK_TYPE_LABEL, row, "left"},
      {"vertical break", vbreak, vbreak->uiControl, GTK_TYPE_SEPARATOR, row, ""},
      {"right", right, right->uiControl, GTK_TYPE_LABEL, row, "right"},
      {"inner page", innerPage, innerPage->uiBox, GTK_TYPE_SCROLLED_WINDOW, tabs, "Inner page"},
      {"inner button", innerButton, innerButton->uiButton, GTK_TYPE_BUTTON, innerPage, "inner"},
  };
  int lastInPage = -1;
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.what);
    ASSERT_NE(e.handle, nullptr);
    GtkWidget* wdg = widgetOf(e.handle);
    ASSERT_NE(wdg, nullptr);
    EXPECT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(wdg, e.type)) << G_OBJECT_TYPE_NAME(wdg);
    EXPECT_EQ(
        e.node->FindControl() == e.node ? e.node->parent->FindControl() : e.node->FindControl(),
        e.container);
    // The container a control goes into: the box of a window, page or group, or the tab control.
    GtkWidget* into = e.container == tabs ? widgetOf(tabs->uiTab) : boxOf(e.container->uiBox);
    const int at = positionIn(into, wdg);
    EXPECT_GE(at, 0) << "not inside its container's widget";
    if (e.container == page) {
      EXPECT_GT(at, lastInPage) << "out of order";
      lastInPage = at;
    }
    EXPECT_EQ(e.node->GetText(), e.text);
  }
  EXPECT_EQ(positionIn(widgetOf(row->uiBox), widgetOf(left->uiControl)), 0);
  EXPECT_EQ(positionIn(widgetOf(row->uiBox), widgetOf(right->uiControl)), 2);
  EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(widgetOf(row->uiBox))),
            GTK_ORIENTATION_HORIZONTAL);
  EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(widgetOf(hbreak->uiControl))),
            GTK_ORIENTATION_HORIZONTAL);
  EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(widgetOf(vbreak->uiControl))),
            GTK_ORIENTATION_VERTICAL);
  EXPECT_STREQ(gtk_frame_get_label(GTK_FRAME(widgetOf(group->uiControl))), "A group");
  EXPECT_NE(findWidget(widgetOf(area->uiArea), GTK_TYPE_DRAWING_AREA), nullptr);

  // The table box fills its rows left to right.
  GtkWidget* grid = widgetOf(table->uiControl);
  const int cellsAt[][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}};
  for (std::size_t i = 0; i < cells.size(); ++i) {
    GtkWidget* cell = childHolding(grid, widgetOf(cells[i]->uiControl));
    ASSERT_NE(cell, nullptr) << i;
    int leftAttach = -1;
    int topAttach = -1;
    gtk_container_child_get(GTK_CONTAINER(grid), cell, "left-attach", &leftAttach, "top-attach",
                            &topAttach, nullptr);
    EXPECT_EQ(leftAttach, cellsAt[i][0]) << i;
    EXPECT_EQ(topAttach, cellsAt[i][1]) << i;
  }

  // A control put into a tab control itself is a page of its own, titled with its name.
  Node* direct = tabs->AddButton("direct page");
  GtkWidget* innerTabs = widgetOf(tabs->uiTab);
  ASSERT_EQ(gtk_notebook_get_n_pages(GTK_NOTEBOOK(innerTabs)), 2);
  GtkWidget* directPage = childHolding(innerTabs, widgetOf(direct->uiButton));
  ASSERT_NE(directPage, nullptr);
  EXPECT_STREQ(gtk_notebook_get_tab_label_text(GTK_NOTEBOOK(innerTabs), directPage), "direct page");
  EXPECT_EQ(gtk_notebook_page_num(GTK_NOTEBOOK(innerTabs), directPage), 1);

  // The combo box offers its choices.
  GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(widgetOf(combo->uiText)));
  EXPECT_EQ(gtk_tree_model_iter_n_children(model, nullptr), 2);

  // The tree search: the tab controls up the chain, never past the nearest window.
  EXPECT_EQ(page->FindTab(), w);
  EXPECT_EQ(button->FindTab(), w);
  EXPECT_EQ(innerButton->FindTab(), tabs);
  EXPECT_EQ(Root()->FindTab(), nullptr);
  EXPECT_EQ(Root()->FindControl(), nullptr);
  Node* popup = page->Window("Popup");
  EXPECT_EQ(popup->FindTab(), nullptr) << "another window's tab control is not this window's";
  Node* popupPage = popup->AddTab("Popup page");
  EXPECT_EQ(popupPage->parent, popup);
  EXPECT_EQ(popup->FindTab(), popup);
  EXPECT_EQ(gtk_notebook_get_n_pages(GTK_NOTEBOOK(notebook)), 1);
}

TEST_F(NodeDisplayTest, SetTextChangesWhatEveryTextControlShows) {
  Node* w = window("Before");
  Node* page = w->AddTab("Page");
  Node* button = page->AddButton("button");
  Node* label = page->NewLabel("label");
  GuiEntry* entry = page->ShowTextBox("entry");
  Node* combo = page->AddComboBox("combo");
  Node* group = page->AddGroup("group");
  int changes = 0;
  // Both callbacks raise the same counter, which must still be zero after all the SetText calls
  // below.
  entry->N->OnChanged = [&changes] { ++changes; };
  combo->OnChanged = [&changes] { ++changes; };

  // Pairs a node with a function that reads the text straight from the GTK widget, so SetText is
  // not judged by GetText alone.
  struct Case {
    const char* what;
    Node* node;
    std::function<std::string()> shown;  // what GTK shows
  };
  const Case cases[] = {
      {"window", w,
       [&] { return std::string(gtk_window_get_title(GTK_WINDOW(widgetOf(w->uiWindow)))); }},
      {"button", button,
       [&] { return std::string(gtk_button_get_label(GTK_BUTTON(widgetOf(button->uiButton)))); }},
      {"label", label,
       [&] { return std::string(gtk_label_get_text(GTK_LABEL(widgetOf(label->uiControl)))); }},
      {"entry", entry->N,
       [&] { return std::string(gtk_entry_get_text(GTK_ENTRY(widgetOf(entry->N->uiControl)))); }},
      {"combobox", combo,
       [&] {
         // The combo box can be edited, and its text sits in the entry that is its child.
         GtkWidget* e = gtk_bin_get_child(GTK_BIN(widgetOf(combo->uiText)));
         return std::string(gtk_entry_get_text(GTK_ENTRY(e)));
       }},
      {"group", group,
       [&] { return std::string(gtk_frame_get_label(GTK_FRAME(widgetOf(group->uiControl)))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An error_code converts to true on failure, so EXPECT_FALSE means that the call succeeded.
    EXPECT_FALSE(c.node->SetText(std::string("new ") + c.what));
    EXPECT_EQ(c.shown(), std::string("new ") + c.what);
    EXPECT_EQ(c.node->GetText(), std::string("new ") + c.what);
    // What the toolkit cannot show is replaced, never handed over.
    EXPECT_FALSE(c.node->SetText(std::string("nul\0 bad\xff", 9)));
    // The explicit length of 9 keeps the NUL inside the input. Seven bytes pass unchanged and the
    // NUL and the 0xff become three bytes each, which makes 13.
    EXPECT_EQ(c.node->GetText(), "nul\xEF\xBF\xBD bad\xEF\xBF\xBD");
  }
  EXPECT_EQ(changes, 0) << "a text set from code is no user's change";
  EXPECT_EQ(entry->Last, "");
  EXPECT_FALSE(entry->Edit);

  // Nodes without a text say so.
  const std::pair<Node*, Errc> refused[] = {
      {page->CreateColorButton("c"), Errc::NoText},
      {page->AddHorizontalBox("b"), Errc::NoText},
      {page->AddHorizontalBreak(), Errc::NoText},
      {page->AddNode("plain"), Errc::NoText},
      {page, Errc::NotSupported},
  };
  for (const auto& [node, want] : refused) {
    // A plain pointer for the lambda to capture in place of the structured binding.
    Node* n = node;
    std::error_code ec;
    const auto lines = stderrLinesOf([&] { ec = n->SetText("x"); });
    EXPECT_EQ(ec, want) << n->Name;
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 tests for a prefix; the node's id and name follow in the line and are
    // not compared.
    EXPECT_EQ(lines[0].rfind("gui: SetText: " + ec.message(), 0), 0u) << lines[0];
  }
  // The title is readable although setting it was refused.
  EXPECT_EQ(page->GetText(), "Page");
}

// A tab page's text is what its tab shows: the title as the toolkit got it, never the caller's
// bytes where those are no valid UTF-8.
TEST_F(NodeDisplayTest, TabPagesGiveTheTitleTheirTabShows) {
  Node* w = window("Titles");
  using namespace std::string_literals;
  const struct {
    const char* what;
    std::string title;
    std::string shown;
  } cases[] = {
      {"plain", "Network", "Network"},
      {"non-ASCII", "R\xC3\xA9seau \xE2\x82\xAC", "R\xC3\xA9seau \xE2\x82\xAC"},
      {"a NUL", "two\0parts"s, "two\xEF\xBF\xBDparts"},
      {"invalid bytes", "bad\xFF\xFE end", "bad\xEF\xBF\xBD\xEF\xBF\xBD end"},
      {"a cut sequence", "cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Node* page = w->AddTab(c.title);
    ASSERT_NE(page->uiBox, nullptr);
    GtkWidget* notebook = widgetOf(w->uiTab);
    GtkWidget* pageChild = childHolding(notebook, widgetOf(page->uiBox));
    ASSERT_NE(pageChild, nullptr);
    const std::string tab = gtk_notebook_get_tab_label_text(GTK_NOTEBOOK(notebook), pageChild);
    EXPECT_EQ(tab, c.shown);
    EXPECT_EQ(page->GetText(), tab);
    EXPECT_EQ(page->Name, c.title) << "the node keeps its name as given";
  }
}

TEST_F(NodeDisplayTest, ButtonsCallCustomWhenClicked) {
  Node* w = window("Buttons");
  Node* page = w->AddTab("Page");
  Node* button = page->AddButton("Press");
  std::vector<Node*> clicked;
  button->custom = [&clicked](Node* n) { clicked.push_back(n); };

  // Emits the clicked signal directly, which works before the window is on the screen.
  gtk_button_clicked(GTK_BUTTON(widgetOf(button->uiButton)));
  EXPECT_EQ(clicked, std::vector<Node*>{button});

  // The second click goes through the X server, so the window has to be mapped first.
  GtkWidget* top = mapped(w);
  ASSERT_NE(top, nullptr);
  ASSERT_TRUE(clickOn(widgetOf(button->uiButton)));
  EXPECT_TRUE(runUntil([&] { return clicked.size() == 2; })) << "the X click did not arrive";
  EXPECT_EQ(clicked, (std::vector<Node*>{button, button}));

  // A callback that throws is reported, and the toolkit goes on.
  button->custom = [](Node*) { throw std::runtime_error("boom"); };
  const auto lines =
      stderrLinesOf([&] { gtk_button_clicked(GTK_BUTTON(widgetOf(button->uiButton))); });
  // The exception ends in callSafely, which writes this one line; without that it would unwind
  // through GTK's C frames.
  EXPECT_EQ(lines, std::vector<std::string>{"gui: custom threw: boom"});
}

// A callback is called where it is kept, so what it keeps in its captures carries from one
// event to the next: the demonstration page's "Click me" counts real clicks, and so does a
// counting callback of every other kind.
TEST_F(NodeDisplayTest, CallbacksKeepWhatTheyCaptureFromOneEventToTheNext) {
  Node* w = window("Counting");
  Node* demo = w->DemoZorvekUiTab("Demo");
  Node* clickMe = childNamed(demo, "Click me");
  ASSERT_NE(clickMe, nullptr);
  ASSERT_NE(clickMe->uiButton, nullptr);
  ASSERT_NE(mapped(w), nullptr);
  for (int i = 1; i <= 3; ++i) {
    const std::string want = "Clicked " + std::to_string(i) + (i == 1 ? " time" : " times");
    ASSERT_TRUE(clickAgain(widgetOf(clickMe->uiButton), i - 1));
    EXPECT_TRUE(runUntil([&] { return clickMe->GetText() == want; }))
        << "after click " << i << ": " << clickMe->GetText();
  }

  Node* page = w->AddTab("Others");
  Node* button = page->AddButton("count");
  Node* colour = page->CreateColorButton("colour");
  Node* font = page->CreateFontButton("font");
  GuiEntry* entry = page->ShowTextBox("entry");
  Node* combo = page->AddComboBox("combo");
  Node* area = NodeAccess::makeGenericArea(page, nullptr, nullptr);
  gtk_notebook_set_current_page(GTK_NOTEBOOK(widgetOf(w->uiTab)), 1);
  GtkWidget* drawing = findWidget(widgetOf(area->uiArea), GTK_TYPE_DRAWING_AREA);
  ASSERT_NE(drawing, nullptr);
  ASSERT_TRUE(waitShown(drawing));

  int last = 0;  // what the callback counted at its last call
  const auto counting = [&last] { return [&last, count = 0](Node*) mutable { last = ++count; }; };
  const auto countingNoArgs = [&last] { return [&last, count = 0]() mutable { last = ++count; }; };
  int typed = 0;
  const auto typeMore = [&typed](GtkWidget* e) {
    gtk_entry_set_text(GTK_ENTRY(e), std::string(static_cast<std::size_t>(++typed), 'x').c_str());
    return true;
  };
  const struct {
    const char* what;
    std::function<void()> set;         // a counting callback into the field
    std::function<bool(int)> trigger;  // the nth event (0 first)
  } cases[] = {
      {"a button's custom, clicked by X", [&] { button->custom = counting(); },
       [&](int nth) { return clickAgain(widgetOf(button->uiButton), nth); }},
      {"a colour button's custom", [&] { colour->custom = counting(); },
       [&](int) {
         g_signal_emit_by_name(widgetOf(colour->uiColorButton), "color-set");
         return true;
       }},
      {"a font button's custom", [&] { font->custom = counting(); },
       [&](int) {
         g_signal_emit_by_name(widgetOf(font->uiFontButton), "font-set");
         return true;
       }},
      {"an entry's OnChanged", [&] { entry->N->OnChanged = countingNoArgs(); },
       [&](int) { return typeMore(widgetOf(entry->UiEntry)); }},
      {"an entry's Normalize",
       [&] {
         entry->N->OnChanged = nullptr;
         entry->Normalize = [&last, count = 0](const std::string& s) mutable {
           last = ++count;
           return s;
         };
       },
       [&](int) { return typeMore(widgetOf(entry->UiEntry)); }},
      {"a combo box's OnChanged", [&] { combo->OnChanged = countingNoArgs(); },
       [&](int) { return typeMore(gtk_bin_get_child(GTK_BIN(widgetOf(combo->uiText)))); }},
      {"an area's custom, clicked by X", [&] { area->custom = counting(); },
       [&](int nth) { return clickAgain(drawing, nth); }},
      {"Data.MouseClick, an area clicked by X",
       [&] {
         area->custom = nullptr;
         Data.MouseClick = counting();
       },
       [&](int nth) { return clickAgain(drawing, nth); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    last = 0;
    c.set();
    for (int i = 1; i <= 3; ++i) {
      ASSERT_TRUE(c.trigger(i - 1));
      if (!runUntil([&] { return last == i; })) {
        ADD_FAILURE() << "event " << i << " counted " << last;
        break;
      }
    }
  }
}

// A callback may change its own field, or close its node's window, while it runs: it runs on
// with its captures whole (AddressSanitizer sees any use of a freed one), and what it assigned
// counts from the next click.
TEST_F(NodeDisplayTest, ACallbackMayReplaceClearOrCloseItselfWhileItRuns) {
  std::vector<std::string> log;
  // A capture on the heap: a callback destroyed while it runs frees it under its feet.
  const std::string state(64, 's');
  const auto second = [&log](Node*) { log.push_back("second"); };
  const struct {
    const char* what;
    std::function<void(Node*)> body;  // what the callback does before it reads its capture
    std::vector<std::string> afterOne, afterTwo;
    bool stillSet;  // whether the field holds a callback afterwards
  } cases[] = {
      {"replaces itself", [&](Node* n) { n->custom = second; }, {state}, {state, "second"}, true},
      {"clears itself", [](Node* n) { n->custom = nullptr; }, {state}, {state}, false},
      {"replaces itself and calls its field",
       [&](Node* n) {
         n->custom = second;
         n->custom(n);
       },
       {"second", state},
       {"second", state, "second"},
       true},
      {"calls its field, which is itself",
       [&](Node* n) {
         if (log.empty()) {
           log.push_back("outer");
           n->custom(n);
         }
       },
       {"outer", state, state},
       {"outer", state, state, state},
       true},
      {"clicks its own button again",
       [&](Node* n) {
         if (log.empty()) {
           log.push_back("outer");
           gtk_button_clicked(GTK_BUTTON(widgetOf(n->uiButton)));
         }
       },
       {"outer", state, state},
       {"outer", state, state, state},
       true},
      {"closes its window",
       [&](Node* n) {
         Node* window = internal::nearestWindow(n);
         gtk_window_close(GTK_WINDOW(widgetOf(window->uiWindow)));
         EXPECT_TRUE(runUntil([&] { return window->uiWindow == nullptr; }));
         EXPECT_EQ(n->uiButton, nullptr);
       },
       {state},
       {state},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    Node* w = window(c.what);
    Config.Exit = [](Node*) {};
    Node* button = w->AddTab("Page")->AddButton("press");
    GtkWidget* b = widgetOf(button->uiButton);
    g_object_ref(b);  // the case may close the window, which takes the button with it
    const auto body = c.body;
    button->custom = [body, &log, kept = state](Node* n) {
      body(n);
      log.push_back(kept);
    };
    gtk_button_clicked(GTK_BUTTON(b));
    EXPECT_EQ(log, c.afterOne);
    if (button->uiButton != nullptr) gtk_button_clicked(GTK_BUTTON(b));
    EXPECT_EQ(log, c.afterTwo);
    EXPECT_EQ(static_cast<bool>(button->custom), c.stillSet);
    g_object_unref(b);
  }
}

TEST_F(NodeDisplayTest, TypedTextReachesLastThroughNormalizeAndCallsOnChanged) {
  Node* w = window("Entries");
  Node* page = w->AddTab("Page");
  GuiEntry* upper = page->ShowTextBox("upper");
  // Set before any typing, so that the first key already passes through it.
  upper->Normalize = [](const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(g_ascii_toupper(c));
    return out;
  };
  GuiEntry* plain = page->ShowTextBox("plain");
  Node* combo = page->AddComboBox("combo", {"one"});
  int upperChanges = 0;
  int comboChanges = 0;
  upper->N->OnChanged = [&] { ++upperChanges; };
  combo->OnChanged = [&] { ++comboChanges; };
  // AllEntries is shared by the whole process and may hold entries of other tests, so just the
  // last two are checked, in the order they were made.
  EXPECT_EQ(Data.AllEntries.end()[-2], upper);
  EXPECT_EQ(Data.AllEntries.back(), plain);

  GtkWidget* top = mapped(w);
  ASSERT_NE(top, nullptr);
  const std::string typed = "host.example";

  ASSERT_TRUE(typeInto(widgetOf(upper->UiEntry), typed, 5));
  EXPECT_TRUE(runUntil([&] { return upper->Last == "HOST.EXAMPLE"; })) << upper->Last;
  EXPECT_TRUE(upper->Edit);
  // The text has 12 characters and each key changes the entry once, so 12 calls are expected.
  EXPECT_EQ(upperChanges, static_cast<int>(typed.size())) << "one change per key";
  EXPECT_EQ(upper->N->GetText(), typed) << "Normalize changes Last, not the entry";

  ASSERT_TRUE(typeInto(widgetOf(plain->UiEntry), typed, 5));
  EXPECT_TRUE(runUntil([&] { return plain->Last == typed; })) << plain->Last;
  EXPECT_TRUE(plain->Edit);

  // The keys must go to the entry inside the combo box, which is what takes the typing.
  ASSERT_TRUE(typeInto(gtk_bin_get_child(GTK_BIN(widgetOf(combo->uiText))), typed, 5));
  EXPECT_TRUE(runUntil([&] { return combo->GetText() == typed; })) << combo->GetText();
  EXPECT_EQ(comboChanges, static_cast<int>(typed.size()));
}

TEST_F(NodeDisplayTest, ColourAndFontButtonsReportTheUsersChoice) {
  Node* w = window("Choosers");
  Node* page = w->AddTab("Page");
  Node* colour = page->CreateColorButton("colour");
  Node* font = page->CreateFontButton("font");
  EXPECT_EQ(colour->Color, (RGBA{0, 0, 0, 255}));
  std::vector<Node*> calls;
  colour->custom = [&](Node* n) { calls.push_back(n); };
  font->custom = [&](Node* n) { calls.push_back(n); };

  GtkWidget* cb = widgetOf(colour->uiColorButton);
  const GdkRGBA chosen{1.0, 0.5, 0.0, 0.5};
  gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(cb), &chosen);
  g_signal_emit_by_name(cb, "color-set");
  EXPECT_EQ(colour->Color, (RGBA{128, 64, 0, 128})) << "premultiplied by alpha";

  GtkWidget* fb = widgetOf(font->uiFontButton);
  gtk_font_chooser_set_font(GTK_FONT_CHOOSER(fb), "DejaVu Sans Bold 20");
  g_signal_emit_by_name(fb, "font-set");
  EXPECT_EQ(calls, (std::vector<Node*>{colour, font}));

  // The font chosen, as Pango writes its description, is the font button's text; its callback
  // reads it.
  std::vector<std::string> fontsSeen;
  font->custom = [&](Node* n) { fontsSeen.push_back(n->GetText()); };
  const struct {
    const char* set;
    const char* text;
  } fonts[] = {
      {"DejaVu Sans Bold 20", "DejaVu Sans Bold 20"},
      {"Monospace Italic 9.5", "Monospace Italic 9.5"},
      {"Serif Semi-Condensed Light 11", "Serif Light Semi-Condensed 11"},
      {"Sans Small-Caps 14px", "Sans Small-Caps 14px"},
  };
  for (const auto& f : fonts) {
    SCOPED_TRACE(f.set);
    gtk_font_chooser_set_font(GTK_FONT_CHOOSER(fb), f.set);
    g_signal_emit_by_name(fb, "font-set");
    ASSERT_FALSE(fontsSeen.empty());
    EXPECT_EQ(fontsSeen.back(), f.text);
    EXPECT_EQ(font->GetText(), f.text);
  }
  EXPECT_EQ(fontsSeen.size(), std::size(fonts));
}

// Counts the pixels of w's drawing that are not transparent.
int inkOf(GtkWidget* w) {
  // An area asks for the height of its text once it knows its width: drawn once laid out again.
  EXPECT_TRUE(runUntil([w] {
    int requested = 0;
    gtk_widget_get_size_request(w, nullptr, &requested);
    return gtk_widget_get_allocated_height(w) >= requested;
  }));
  runPending();
  const int width = gtk_widget_get_allocated_width(w);
  const int height = gtk_widget_get_allocated_height(w);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(s);
  gtk_widget_draw(w, cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  int ink = 0;
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < width; ++x) ink += (row[x] >> 24) != 0 ? 1 : 0;
  }
  cairo_surface_destroy(s);
  return ink;
}

// The extent of a drawing. The -1 start values mean no ink at all and lose to any real column or
// row.
struct Ink {
  int pixels = 0;
  int right = -1;   // the rightmost column with ink
  int bottom = -1;  // the lowest row with ink
};

// What Draw draws of ga into an area `width` points wide (a 600 x 400 surface).
Ink inkDrawn(const GuiArea& ga, double width) {
  // The surface is wider than the narrow width tried below, so ink that ran past that width would
  // still land on it and be counted.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 600, 400);
  cairo_t* cr = cairo_create(s);
  uiDrawContext context{cr};
  uiAreaDrawParams dp{&context, width, 400, 0, 0, width, 400};
  // Calls the area's drawing function directly with made-up parameters, which lets the width be
  // chosen freely without resizing a window.
  Draw(ga, nullptr, &dp);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  Ink ink;
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < 400; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < 600; ++x) {
      if ((row[x] >> 24) == 0) continue;
      ++ink.pixels;
      ink.right = std::max(ink.right, x);
      ink.bottom = std::max(ink.bottom, y);
    }
  }
  cairo_surface_destroy(s);
  return ink;
}

gboolean noteKey(GtkWidget*, GdkEventKey* e, gpointer data) {
  static_cast<std::vector<guint>*>(data)->push_back(e->keyval);
  // FALSE passes the event on, so noting a key does not consume it.
  return FALSE;
}

TEST_F(NodeDisplayTest, AreasDrawTheirStyledTextReportClicksAndTakeNoKeys) {
  Node* w = window("Areas");
  Node* page = w->AddTab("Page");
  ::uiAttributedString* s = uiNewAttributedString("Some styled text in the area");
  ASSERT_NE(s, nullptr);
  uiAttributedStringSetAttribute(s, uiNewColorAttribute(0.9, 0, 0, 1), 5, 11);
  uiAttributedStringSetAttribute(s, uiNewWeightAttribute(uiTextWeightBold), 5, 11);
  std::vector<Node*> customs;
  Node* area = NodeAccess::makeGenericArea(page, s, [&](Node* n) { customs.push_back(n); });
  Node* blank = NodeAccess::makeGenericArea(page, nullptr, nullptr);
  ASSERT_NE(area->uiArea, nullptr);
  ASSERT_NE(area->area, nullptr);
  EXPECT_EQ(area->area->N, area);
  EXPECT_EQ(area->area->UiArea, area->uiArea);
  EXPECT_EQ(area->uiAttrstr, s);
  std::vector<Node*> clicks;
  Data.MouseClick = [&](Node* n) { clicks.push_back(n); };

  GtkWidget* top = mapped(w);
  ASSERT_NE(top, nullptr);
  GtkWidget* drawing = findWidget(widgetOf(area->uiArea), GTK_TYPE_DRAWING_AREA);
  GtkWidget* blankDrawing = findWidget(widgetOf(blank->uiArea), GTK_TYPE_DRAWING_AREA);
  ASSERT_NE(drawing, nullptr);
  ASSERT_NE(blankDrawing, nullptr);
  ASSERT_TRUE(runUntil([&] { return gtk_widget_get_allocated_width(drawing) > 100; }));

  // A draw: the text's pixels, and none where there is no text.
  EXPECT_GT(inkOf(drawing), 100);
  EXPECT_EQ(inkOf(blankDrawing), 0);
  // Drawn narrower, the same text wraps: more rows of ink, none right of the width.
  const Ink wide = inkDrawn(*area->area, 600);
  const Ink narrow = inkDrawn(*area->area, 90);
  EXPECT_GT(wide.pixels, 100);
  EXPECT_GT(narrow.bottom, wide.bottom);
  EXPECT_LE(narrow.right, 90);
  EXPECT_GT(wide.right, 90);

  // A click (X input): MouseClick, then the area's own custom, each with the node.
  ASSERT_TRUE(clickOn(drawing));
  EXPECT_TRUE(runUntil([&] { return !clicks.empty() && !customs.empty(); }));
  EXPECT_EQ(clicks, std::vector<Node*>{area});
  EXPECT_EQ(customs, std::vector<Node*>{area});

  // Keys: the area's handler takes none, so the area is no Tab stop, and the click left the
  // keyboard focus where it was; a key goes to the focused control, not to the area.
  EXPECT_FALSE(gtk_widget_get_can_focus(drawing));
  EXPECT_FALSE(gtk_widget_is_focus(drawing));
  std::vector<guint> areaKeys;
  g_signal_connect_after(drawing, "key-press-event", G_CALLBACK(noteKey), &areaKeys);
  ASSERT_TRUE(Xdotool().focus(top).then({"key", "a"}).run());
  runFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(areaKeys.empty());
  EXPECT_EQ(clicks.size(), 1u) << "a key is no click";
}

TEST_F(NodeDisplayTest, ClosingAWindowCallsExitAndLetsGoOfItsControls) {
  Node* w = window("Closing");
  Node* page = w->AddTab("Page");
  Node* button = page->AddButton("button");
  GuiEntry* entry = page->ShowTextBox("entry");
  Node* area = NodeAccess::makeGenericArea(page, nullptr, nullptr);
  // A window nested in the tree under the one being closed, to show that closing takes the
  // controls of one window and not those of another below it.
  Node* popup = page->Window("Popup under the page");
  Node* popupButton = popup->AddButton("stays");
  Node* other = window("Another window");
  std::vector<Node*> exits;
  // With Exit set the handler does not call uiQuit, so closing this window leaves the main loop
  // alone.
  Config.Exit = [&](Node* n) { exits.push_back(n); };

  GtkWidget* top = widgetOf(w->uiWindow);
  gtk_window_close(GTK_WINDOW(top));
  // gtk_window_close sends the close request later from the main loop, so the loop has to run
  // until the callback has been seen.
  ASSERT_TRUE(runUntil([&] { return !exits.empty(); }));
  EXPECT_EQ(exits, std::vector<Node*>{w});

  for (Node* n : {w, page, button, entry->N, area}) {
    EXPECT_FALSE(internal::holdsControl(*n)) << n->Name;
  }
  // The entry's record survives the window, and its control pointer is cleared along with the
  // node's.
  EXPECT_EQ(entry->UiEntry, nullptr);
  EXPECT_EQ(area->area->UiArea, nullptr);
  // The other windows are top-level windows of their own and stay.
  EXPECT_NE(popup->uiWindow, nullptr);
  EXPECT_NE(popupButton->uiButton, nullptr);
  EXPECT_NE(other->uiWindow, nullptr);
  EXPECT_EQ(popupButton->GetText(), "stays");

  // The closed window's nodes fail cleanly.
  EXPECT_EQ(button->SetText("x"), Errc::NoControl);
  EXPECT_EQ(button->GetText(), "");
  Node* late = nullptr;
  // The node is made and linked even though its container is gone; it stays without a control, and
  // the failure is logged once.
  const auto lines = stderrLinesOf([&] { late = page->AddButton("late"); });
  EXPECT_FALSE(internal::holdsControl(*late));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "gui: AddButton: its window is closed (" + late->id + " \"late\")");
  const auto dumped = stderrLinesOf([&] { button->Dump(); });
  ASSERT_EQ(dumped.size(), 1u);
  // "closed" differs from "no": this button had a control and lost it with its window.
  EXPECT_NE(dumped[0].find(" control=closed"), std::string::npos) << dumped[0];
  // The popup keeps its window and box, so it still offers itself as a container.
  EXPECT_EQ(popup->FindControl(), popup);
}

gboolean closeWindow(gpointer w) {
  gtk_window_close(GTK_WINDOW(w));
  // Removes the idle source after one run, so the close is requested once.
  return G_SOURCE_REMOVE;
}

// Ends the main loop if the window's closing did not, so that a failure shows as a failed check
// and not as a hang.
gboolean giveUp(gpointer flag) {
  *static_cast<bool*>(flag) = true;
  uiQuit();
  return G_SOURCE_REMOVE;
}

TEST_F(NodeDisplayTest, ClosingAWindowWithoutExitEndsTheMainLoop) {
  Node* w = window("Quit");
  bool gaveUp = false;
  // Queued before uiMain, which does not return until something quits the loop.
  g_idle_add(closeWindow, widgetOf(w->uiWindow));
  const guint watchdog = g_timeout_add(10000, giveUp, &gaveUp);
  uiMain();
  EXPECT_FALSE(gaveUp) << "uiMain went on after the window closed";
  // A watchdog that fired has already removed itself, and removing it a second time would make
  // GLib complain.
  if (!gaveUp) g_source_remove(watchdog);
  EXPECT_EQ(w->uiWindow, nullptr);
}

// Carries what the timer callback saw back to the test, whose own code is blocked while the box is
// open.
struct SeenBox {
  bool found = false;
  MessageDialogText dialog;
};

// Reads and answers the last message dialog shown, once there is one.
gboolean dismissBox(gpointer data) {
  auto* seen = static_cast<SeenBox*>(data);
  GtkWidget* dialog = nullptr;
  for (GtkWidget* d : messageDialogs()) {
    // Invisible dialogs are skipped, and the last visible one in the list wins.
    if (gtk_widget_get_visible(d)) dialog = d;
  }
  // Nothing is shown yet, so the timer stays and looks again at its next tick.
  if (dialog == nullptr) return G_SOURCE_CONTINUE;
  seen->found = true;
  // Read before the answer is sent, because the response makes the box close.
  seen->dialog = readMessageDialog(dialog);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  return G_SOURCE_REMOVE;
}

TEST_F(NodeDisplayTest, MessageBoxesAreModalOverTheNearestWindow) {
  Node* w = window("Messages");
  Node* page = w->AddTab("Page");
  // A plain node without a control, two levels below the window, so the box has to find its parent
  // by climbing.
  Node* inner = page->AddNode("inner");
  using Box = std::error_code (Node::*)(std::string_view, std::string_view);
  const std::pair<Box, GtkMessageType> boxes[] = {{&Node::MessageWindow2, GTK_MESSAGE_INFO},
                                                  {&Node::ErrorWindow2, GTK_MESSAGE_ERROR}};
  for (auto [box, type] : boxes) {
    SeenBox seen;
    // The box runs its own loop and returns only when answered, so the answer must already be
    // scheduled when it opens.
    const guint source = g_timeout_add(20, dismissBox, &seen);
    const std::error_code ec = (inner->*box)("A title", "What happened");
    // The timer points at the local variable seen, so it must not outlive this round of the loop.
    if (!seen.found) g_source_remove(source);
    EXPECT_FALSE(ec);
    ASSERT_TRUE(seen.found) << "the box returned before it was shown";
    EXPECT_EQ(seen.dialog.type, type);
    // The climb from inner passes the page and ends at w, whose GTK window must be the dialog's
    // parent.
    EXPECT_EQ(seen.dialog.parent, GTK_WINDOW(widgetOf(w->uiWindow)));
    EXPECT_EQ(seen.dialog.text, "A title");
    EXPECT_EQ(seen.dialog.secondary, "What happened");
  }
}

TEST_F(NodeDisplayTest, DumpAndListWriteTheTreeWithTheControlsTexts) {
  Node* w = window("Dumped");
  Node* page = w->AddTab("Page");
  Node* button = page->AddButton("Press me");
  Node* colour = page->CreateColorButton("colour");
  const auto dumped = stderrLinesOf([&] { w->Dump(); });
  // Dump indents two spaces per level and shows the size stored in each node: the window keeps
  // what it was opened with, the others were made with 0 x 0. The colour button has a control but
  // no text.
  EXPECT_EQ(dumped,
            (std::vector<std::string>{
                w->id + " window \"Dumped\" size=640x480 text=\"Dumped\" control=yes",
                "  " + page->id + " page \"Page\" size=0x0 text=\"Page\" control=yes",
                "    " + button->id + " button \"Press me\" size=0x0 text=\"Press me\" control=yes",
                "    " + colour->id + " colorbutton \"colour\" size=0x0 text=\"\" control=yes",
            }));
  const auto listed = stderrLinesOf([&] { page->List(); });
  // List counts levels from the node it is called on, so the page is not indented although it lies
  // under a window.
  EXPECT_EQ(listed, (std::vector<std::string>{page->id + " page \"Page\"",
                                              "  " + button->id + " button \"Press me\"",
                                              "  " + colour->id + " colorbutton \"colour\""}));
  const auto children = stderrLinesOf([&] { w->ListChildren(); });
  // ListChildren writes one level: the page appears, indented once, and its buttons do not.
  EXPECT_EQ(children, std::vector<std::string>{"  " + page->id + " page \"Page\""});
}

TEST_F(NodeDisplayTest, DebugTabShowsTheTreeAndTogglesTheConfigFlags) {
  Node* w = window("Debugging");
  Node* page = w->DebugTab("Debug");
  ASSERT_NE(page->uiBox, nullptr);
  EXPECT_EQ(page->parent, w);
  Node* tree = childNamed(page, "Tree");
  ASSERT_NE(tree, nullptr);
  // Reads the label anew on each call, so the same helper serves before and after the refresh.
  const auto labelLines = [tree] {
    return splitLines(gtk_label_get_text(GTK_LABEL(widgetOf(tree->uiControl))));
  };
  // The tree as List writes it: all of it while it is short, else its first 20 lines and how
  // many more there are.
  const auto expectTree = [&] {
    std::vector<std::string> want = internal::treeLines(Root(), false);
    if (want.size() > 20) {
      const std::size_t more = want.size() - 20;
      want.resize(20);
      want.push_back("... and " + std::to_string(more) + " more nodes: Dump writes them all");
    }
    EXPECT_EQ(labelLines(), want);
  };
  ASSERT_LE(internal::treeLines(Root(), false).size(), 20u);
  expectTree();
  EXPECT_EQ(labelLines()[1], "  " + w->id + " window \"Debugging\"");

  // DebugTab names each flag button after its flag, which keeps it findable while its text changes
  // between on and off.
  Node* flag = childNamed(page, "DebugTable");
  ASSERT_NE(flag, nullptr);
  ASSERT_NE(flag->uiButton, nullptr);
  // Gives the flag a known start, since Config may have been changed earlier in the process.
  Config.DebugTable = false;
  gtk_button_clicked(GTK_BUTTON(widgetOf(flag->uiButton)));
  EXPECT_TRUE(Config.DebugTable);
  EXPECT_EQ(flag->GetText(), "DebugTable: on");
  gtk_button_clicked(GTK_BUTTON(widgetOf(flag->uiButton)));
  EXPECT_FALSE(Config.DebugTable);
  EXPECT_EQ(flag->GetText(), "DebugTable: off");

  // Refresh reads the tree again.
  const std::vector<std::string> before = labelLines();
  // Plain nodes lengthen the tree without needing a control, and the label shows nothing of them
  // until Refresh is clicked.
  for (int i = 0; i < 10; ++i) w->AddNode("added later");
  ASSERT_GT(internal::treeLines(Root(), false).size(), 20u);
  Node* refresh = childNamed(page, "Refresh");
  ASSERT_NE(refresh, nullptr);
  gtk_button_clicked(GTK_BUTTON(widgetOf(refresh->uiButton)));
  EXPECT_NE(labelLines(), before);
  expectTree();

  // Dump writes the whole tree.
  Node* dump = childNamed(page, "Dump");
  ASSERT_NE(dump, nullptr);
  const auto lines =
      stderrLinesOf([&] { gtk_button_clicked(GTK_BUTTON(widgetOf(dump->uiButton))); });
  // Dump and List walk the tree the same way and differ only in the detail of a line, so their
  // line counts can be compared.
  ASSERT_EQ(lines.size(), internal::treeLines(Root(), false).size());
  EXPECT_EQ(lines[0].rfind(Root()->id + " root \"root\"", 0), 0u) << lines[0];
}

TEST_F(NodeDisplayTest, DemoTabHoldsOneControlOfEachKind) {
  Node* w = window("Demo");
  Node* page = w->DemoZorvekUiTab("Demo");
  ASSERT_NE(page->uiBox, nullptr);
  std::set<Kind> kinds;
  // Starts from the page's children, so the page itself is not counted among the kinds.
  std::vector<Node*> stack(page->children.begin(), page->children.end());
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    kinds.insert(kindOf(n));
    // Holds for each node under the page, so a control the toolkit refused would be reported with
    // its id and name.
    EXPECT_TRUE(internal::holdsControl(*n)) << n->id << " " << n->Name;
    stack.insert(stack.end(), n->children.begin(), n->children.end());
  }
  for (Kind k :
       {Kind::Button, Kind::Label, Kind::Entry, Kind::Combobox, Kind::ColorButton, Kind::FontButton,
        Kind::Group, Kind::Table, Kind::Separator, Kind::Area, Kind::Box}) {
    // A set counts a kind as 0 or 1, so this asks whether it occurs, not how often.
    EXPECT_EQ(kinds.count(k), 1u) << internal::kindName(k);
  }
  // Its area shows styled text.
  Node* area = nullptr;
  // Looking at direct children is enough, since the demonstration adds its area to the page
  // itself.
  for (Node* n : page->children) {
    if (kindOf(n) == Kind::Area) area = n;
  }
  ASSERT_NE(area, nullptr);
  ASSERT_NE(area->uiAttrstr, nullptr);
  int attributes = 0;
  // A lambda without captures converts to the C callback libui wants, so the counter travels
  // through the data pointer.
  uiAttributedStringForEachAttribute(
      area->uiAttrstr,
      [](const uiAttributedString*, const uiAttribute*, size_t, size_t, void* data) {
        ++*static_cast<int*>(data);
        return uiForEach(uiForEachContinue);
      },
      &attributes);
  // The bold and the red range give one attribute each.
  EXPECT_GE(attributes, 2);
  GtkWidget* top = mapped(w);
  ASSERT_NE(top, nullptr);
  GtkWidget* drawing = findWidget(widgetOf(area->uiArea), GTK_TYPE_DRAWING_AREA);
  ASSERT_NE(drawing, nullptr);
  // An unallocated GTK widget reports a width of 1, so anything larger means that the layout has
  // happened.
  ASSERT_TRUE(runUntil([&] { return gtk_widget_get_allocated_width(drawing) > 1; }));
  EXPECT_GT(inkOf(drawing), 0);
}

// ---- A screen reader and the keyboard ---------------------------------------------------------

std::string accessibleName(GtkWidget* w) {
  const char* name = atk_object_get_name(gtk_widget_get_accessible(w));
  return name != nullptr ? name : "";
}

std::string accessibleDescription(GtkWidget* w) {
  const char* d = atk_object_get_description(gtk_widget_get_accessible(w));
  return d != nullptr ? d : "";
}

// The widget of a node's control that a screen reader names: an editable combo box's entry, a
// drawing area, the widget itself otherwise.
GtkWidget* namedWidget(::uiControl* c) {
  GtkWidget* w = widgetOf(c);
  if (GTK_IS_COMBO_BOX(w)) return gtk_bin_get_child(GTK_BIN(w));
  return w;
}

// Every control made by a node operation has a name: a label made just before it in its
// container names it and is tied to it (once, and only to a control without a text of its own);
// otherwise its Name does, and SetName renames it. An area also tells its text.
TEST_F(NodeDisplayTest, EveryControlHasANameForAScreenReader) {
  Node* w = window("Names");
  Node* page = w->AddTab("Named page");
  page->NewLabel("Host name:");
  GuiEntry* host = page->ShowTextBox("host");
  Node* resolver = page->AddComboBox("resolver", {"one"});
  Node* row = page->AddHorizontalBox("row");
  Node* colourLabel = row->NewLabel("Colour:");
  Node* colour = row->CreateColorButton("colour");
  Node* font = row->CreateFontButton("font");
  page->NewLabel("Counted:");
  Node* count = page->AddButton("Count");
  GuiEntry* afterButton = page->ShowTextBox("after the button");
  page->NewLabel("Both:");
  GuiEntry* first = page->ShowTextBox("first");
  GuiEntry* second = page->ShowTextBox("second");
  Node* table = page->AddTableBox("form", 2);
  table->NewLabel("Port:");
  GuiEntry* port = table->ShowTextBox("port");
  Node* tabs = page->AddTabNode("Inner tabs");
  ::uiAttributedString* text = uiNewAttributedString("What the area shows");
  Node* area = NodeAccess::makeGenericArea(page, text, nullptr);
  ASSERT_NE(mapped(w), nullptr);

  struct Expect {
    const char* what;
    ::uiControl* control;
    std::string name;
  };
  const Expect expected[] = {
      {"entry after its label", host->N->uiControl, "Host name:"},
      {"combo box without a label", internal::asControl(resolver->uiText), "resolver"},
      {"colour button after its label", internal::asControl(colour->uiColorButton), "Colour:"},
      {"font button after another control", internal::asControl(font->uiFontButton), "font"},
      {"a button keeps its own text", internal::asControl(count->uiButton), "Count"},
      {"entry after a button", afterButton->N->uiControl, "after the button"},
      {"the first entry after a label", first->N->uiControl, "Both:"},
      {"the second entry after that label", second->N->uiControl, "second"},
      {"an entry beside its label in a table", port->N->uiControl, "Port:"},
      {"a tab control", internal::asControl(tabs->uiTab), "Inner tabs"},
      {"a window's own tab control", internal::asControl(w->uiTab), "Names"},
      {"a page's frame", internal::asControl(page->uiBox), "Named page"},
      {"a window's content", internal::asControl(w->uiBox), "Names"},
      {"an area", internal::asControl(area->uiArea), "area"},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.what);
    ASSERT_NE(e.control, nullptr);
    EXPECT_EQ(accessibleName(namedWidget(e.control)), e.name);
  }
  // Tied: the label names the entry for GTK too (the label-for relation).
  GtkWidget* hostLabel = gtk_label_get_mnemonic_widget(GTK_LABEL(widgetOf(colourLabel->uiControl)));
  EXPECT_EQ(hostLabel, widgetOf(colour->uiColorButton));
  EXPECT_EQ(accessibleDescription(findWidget(widgetOf(area->uiArea), GTK_TYPE_DRAWING_AREA)),
            "What the area shows");

  // SetName renames a control its Name names, not one a label names.
  area->SetName("Preview");
  host->N->SetName("renamed host");
  resolver->SetName("Resolver");
  EXPECT_EQ(accessibleName(namedWidget(internal::asControl(area->uiArea))), "Preview");
  EXPECT_EQ(accessibleName(namedWidget(host->N->uiControl)), "Host name:");
  EXPECT_EQ(accessibleName(namedWidget(internal::asControl(resolver->uiText))), "Resolver");
}

// A mnemonic is asked for, never guessed: "_Apply" with Mnemonic::Yes is clicked by Alt+A and
// keeps reading its marker after SetText; the same text without it shows its underscore and
// answers no key; a page's and a label's mnemonics show the page and focus the labelled entry.
TEST_F(NodeDisplayTest, MnemonicsAreAskedForNotGuessed) {
  Node* w = window("Mnemonics");
  Node* page = w->AddTab("_Keys", Mnemonic::Yes);
  Node* other = w->AddTab("_Other");
  int applied = 0;
  int literal = 0;
  Node* apply = page->AddButton("_Apply", Mnemonic::Yes);
  apply->custom = [&](Node*) { ++applied; };
  Node* plain = page->AddButton("_Literal");
  plain->custom = [&](Node*) { ++literal; };
  page->NewLabel("_Name:", Mnemonic::Yes);
  GuiEntry* name = page->ShowTextBox("name");
  GtkWidget* top = mapped(w);
  ASSERT_NE(top, nullptr);
  GtkNotebook* nb = GTK_NOTEBOOK(widgetOf(w->uiTab));
  EXPECT_EQ(apply->GetText(), "_Apply");
  EXPECT_EQ(page->GetText(), "_Keys");
  EXPECT_EQ(other->GetText(), "_Other");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(widgetOf(plain->uiButton))), "_Literal");
  EXPECT_FALSE(gtk_button_get_use_underline(GTK_BUTTON(widgetOf(plain->uiButton))));
  EXPECT_EQ(accessibleName(widgetOf(name->N->uiControl)), "Name:");

  ASSERT_TRUE(Xdotool().focus(top).then({"key", "--delay", "30", "alt+a", "alt+l", "alt+n"}).run());
  EXPECT_TRUE(runUntil([&] { return applied == 1; }));
  EXPECT_TRUE(runUntil([&] { return gtk_widget_has_focus(widgetOf(name->N->uiControl)); }));
  EXPECT_EQ(literal, 0);
  ASSERT_TRUE(apply->SetText("A_gain") == std::error_code());
  ASSERT_TRUE(Xdotool().then({"key", "--delay", "30", "alt+g", "alt+o"}).run());
  EXPECT_TRUE(runUntil([&] { return applied == 2; }));
  runFor(std::chrono::milliseconds(100));
  EXPECT_EQ(gtk_notebook_get_current_page(nb), 0) << "a page without Mnemonic::Yes answered";
  gtk_notebook_set_current_page(nb, 1);
  ASSERT_TRUE(Xdotool().then({"key", "alt+k"}).run());
  EXPECT_TRUE(runUntil([&] { return gtk_notebook_get_current_page(nb) == 0; }));
}

// A page taller than its window scrolls, and so does a window's own content: the window keeps
// Config's size, and its minimum is no more.
TEST_F(NodeDisplayTest, PagesAndWindowContentsScrollInsteadOfGrowingTheWindow) {
  const std::int64_t width = Config.Width;
  const std::int64_t height = Config.Height;
  Config.Width = 400;
  Config.Height = 300;
  Node* tabbed = window("Tall page");
  Node* page = tabbed->AddTab("Tall");
  Node* plain = window("Tall content");
  for (int i = 0; i < 40; ++i) {
    page->AddButton("Button " + std::to_string(i));
    plain->AddButton("Button " + std::to_string(i));
  }
  Config.Width = width;
  Config.Height = height;
  for (Node* w : {tabbed, plain}) {
    SCOPED_TRACE(w->Name);
    GtkWidget* top = mapped(w);
    ASSERT_NE(top, nullptr);
    runPending();
    int actualWidth = 0, actualHeight = 0;
    gtk_window_get_size(GTK_WINDOW(top), &actualWidth, &actualHeight);
    EXPECT_EQ(actualWidth, 400);
    EXPECT_EQ(actualHeight, 300);
    GtkRequisition minimum{};
    gtk_widget_get_preferred_size(top, &minimum, nullptr);
    EXPECT_LE(minimum.width, 400);
    EXPECT_LE(minimum.height, 300);
    Node* scrolls = w == tabbed ? page : plain;
    GtkAdjustment* v =
        gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(widgetOf(scrolls->uiBox)));
    EXPECT_GT(gtk_adjustment_get_upper(v), gtk_adjustment_get_page_size(v) * 2);
  }
  EXPECT_EQ(
      gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(widgetOf(tabbed->uiBox))) != nullptr,
      true);
}

// Built after it was shown (Window shows at once), a window still has its first control focused
// once it is on the screen: Ctrl+PageDown turns the page without a Tab first, and Ctrl+W closes
// the window as the user's close does.
TEST_F(NodeDisplayTest, TheKeyboardWorksAsSoonAsTheWindowOpens) {
  Node* w = window("Keyboard");
  w->AddTab("One")->AddButton("on one");
  w->AddTab("Two")->AddButton("on two");
  std::vector<Node*> exits;
  Config.Exit = [&](Node* n) { exits.push_back(n); };
  GtkWidget* top = mapped(w);
  ASSERT_NE(top, nullptr);
  GtkNotebook* nb = GTK_NOTEBOOK(widgetOf(w->uiTab));
  ASSERT_EQ(gtk_notebook_get_current_page(nb), 0);
  ASSERT_TRUE(Xdotool().focus(top).then({"key", "ctrl+Next"}).run());
  EXPECT_TRUE(runUntil([&] { return gtk_notebook_get_current_page(nb) == 1; }))
      << "focused: "
      << (gtk_window_get_focus(GTK_WINDOW(top)) != nullptr
              ? G_OBJECT_TYPE_NAME(gtk_window_get_focus(GTK_WINDOW(top)))
              : "nothing");
  ASSERT_TRUE(Xdotool().then({"key", "ctrl+w"}).run());
  EXPECT_TRUE(runUntil([&] { return !exits.empty(); }));
  EXPECT_EQ(exits, std::vector<Node*>{w});
  EXPECT_EQ(w->uiWindow, nullptr);
  Config.Exit = nullptr;
}

}  // namespace
}  // namespace panel::gui
