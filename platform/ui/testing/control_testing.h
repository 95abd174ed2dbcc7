// What the tests of single controls share, on top of ui_testing.h: a fixture that fails a case
// on any GLib message it did not take, texts taken back from the library, a watch on a widget's
// finalisation, a window to show a control in, and readers of what GTK's accessibility tells a
// screen reader. For tests only (target platform_ui_testing, not installed).
//
//   class Checkboxes : public platform::ui::testing::ControlTest {};
//
//   TEST_F(Checkboxes, AreNamedAfterTheirText) {
//     uiCheckbox* c = uiNewCheckbox("Wi-Fi");
//     EXPECT_EQ(accessibleName(widgetOf(c)), "Wi-Fi");
//     Finalized gone(widgetOf(c));
//     uiControlDestroy(uiControl(c));
//     EXPECT_TRUE(gone());
//   }
//
// Everything runs on the toolkit's thread.
#pragma once

#include <atk/atk.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/testing/ui_testing.h>
#include <panel-platform/ui/ui.h>

#include <string>
#include <vector>

namespace platform::ui::testing {

// A case with the toolkit started whose GLib warnings, criticals and errors (any domain) fail it
// unless the case took them: libui's misuse reports through takeMisuses, others through
// messages().
class ControlTest : public ToolkitTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  [[nodiscard]] std::vector<std::string> takeMisuses() { return logged_.takeMisuses(); }
  GLibMessages& messages() { return logged_; }

 private:
  GLibMessages logged_;
};

// The text libui returned, freed with uiFreeText; "" (and a failure) for NULL.
std::string takeText(char* text);

// Watches a GObject's finalisation (not its disposal: gtk_widget_destroy disposes a widget that
// is still referenced). The object must outlive the watch or be finalised before it goes.
class Finalized {
 public:
  explicit Finalized(gpointer object);
  ~Finalized();
  Finalized(const Finalized&) = delete;
  Finalized& operator=(const Finalized&) = delete;
  bool operator()() const { return finalized_; }

 private:
  GObject* object_;
  bool finalized_ = false;
};

// A window of width x height holding child, shown; returns once child is mapped and drawn (the
// window's first "draw" has run). Destroying the window destroys child.
[[nodiscard]] uiWindow* showInWindow(uiControl* child, int width = 400, int height = 300);

// A real click of button 1 on the middle of w, once w is shown. The pointer goes to the screen's
// corner first: xdotool's `mousemove --sync` to where the pointer already is waits 15 s for a
// move that never comes (as clickOn does when it clicks one point twice).
[[nodiscard]] bool click(GtkWidget* w);

// The first widget of GType `type` at or under w, internal children (a combobox's button, say)
// included; null when there is none.
GtkWidget* findInternal(GtkWidget* w, GType type);

// What GTK's accessibility gives a screen reader for w: its name ("" when it has none), and the
// widgets its relations of `type` point at (ATK_RELATION_LABELLED_BY, ATK_RELATION_LABEL_FOR).
std::string accessibleName(GtkWidget* w);
std::vector<GtkWidget*> relatedWidgets(GtkWidget* w, AtkRelationType type);

// w's children, in GTK's order.
std::vector<GtkWidget*> childrenOf(GtkWidget* w);

// Presses one key (xdotool's name for it: "Down", "ctrl+a") where the X focus is.
[[nodiscard]] bool key(const char* name);

// Every call of one control's callback, counted, with the sender it was given:
//   Calls<uiSlider> changed;
//   uiSliderOnChanged(s, Calls<uiSlider>::record, &changed);
template <typename T>
struct Calls {
  int count = 0;
  T* sender = nullptr;
  static void record(T* sender, void* data) {
    auto* calls = static_cast<Calls*>(data);
    ++calls->count;
    calls->sender = sender;
  }
};

}  // namespace platform::ui::testing
