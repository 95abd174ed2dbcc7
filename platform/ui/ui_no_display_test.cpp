// Without a display: uiInit reports GTK's reason and the process goes on; then every
// constructor returns NULL, and every other call reports its misuse and does nothing.
#include <glib.h>
#include <gtest/gtest.h>
#include <panel-platform/ui/testing/ui_testing.h>
#include <panel-platform/ui/ui.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using platform::ui::testing::GLibMessages;

// Points GTK at no display at all, or at one that does not exist; X11 only, so that a Wayland
// session of whoever runs the test is not found either.
void noDisplay(const char* display) {
  unsetenv("WAYLAND_DISPLAY");
  setenv("GDK_BACKEND", "x11", 1);
  if (display == nullptr) {
    unsetenv("DISPLAY");
  } else {
    setenv("DISPLAY", display, 1);
  }
}

std::string initError() {
  uiInitOptions options{};
  const char* err = uiInit(&options);
  if (err == nullptr) return "";
  std::string text = err;
  uiFreeInitError(err);
  return text;
}

TEST(NoDisplay, InitSaysWhyAndTheProcessGoesOn) {
  struct Case {
    const char* display;
    const char* expected;
  };
  // One process runs both: a failed start leaves nothing that stops a second try.
  const Case cases[] = {{nullptr, "Cannot open display: "},
                        {":31999", "Cannot open display: :31999"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display != nullptr ? c.display : "(unset)");
    noDisplay(c.display);
    EXPECT_EQ(initError(), c.expected);
  }
}

TEST(NoDisplay, EverythingAfterAFailedInitIsRefused) {
  GLibMessages logged;
  noDisplay(nullptr);
  ASSERT_NE(initError(), "");
  logged.takeMisuses();
  const std::vector<std::pair<const char*, std::function<void*()>>> constructors = {
      {"uiNewWindow", [] { return static_cast<void*>(uiNewWindow("t", 10, 10, 0)); }},
      {"uiNewButton", [] { return static_cast<void*>(uiNewButton("b")); }},
      {"uiNewHorizontalBox", [] { return static_cast<void*>(uiNewHorizontalBox()); }},
      {"uiNewVerticalBox", [] { return static_cast<void*>(uiNewVerticalBox()); }},
      {"uiNewLabel", [] { return static_cast<void*>(uiNewLabel("l")); }},
      {"uiNewTab", [] { return static_cast<void*>(uiNewTab()); }},
      {"uiNewGroup", [] { return static_cast<void*>(uiNewGroup("g")); }},
      {"uiNewEntry", [] { return static_cast<void*>(uiNewEntry()); }},
      {"uiNewPasswordEntry", [] { return static_cast<void*>(uiNewPasswordEntry()); }},
      {"uiNewSearchEntry", [] { return static_cast<void*>(uiNewSearchEntry()); }},
      {"uiNewEditableCombobox", [] { return static_cast<void*>(uiNewEditableCombobox()); }},
      {"uiNewHorizontalSeparator", [] { return static_cast<void*>(uiNewHorizontalSeparator()); }},
      {"uiNewVerticalSeparator", [] { return static_cast<void*>(uiNewVerticalSeparator()); }},
      {"uiNewColorButton", [] { return static_cast<void*>(uiNewColorButton()); }},
      {"uiNewGrid", [] { return static_cast<void*>(uiNewGrid()); }},
      {"uiNewFontButton", [] { return static_cast<void*>(uiNewFontButton()); }},
  };
  for (const auto& [name, make] : constructors) {
    SCOPED_TRACE(name);
    EXPECT_EQ(make(), nullptr);
    const std::vector<std::string> misuses = logged.takeMisuses();
    ASSERT_EQ(misuses.size(), 1u);
    EXPECT_EQ(misuses[0], std::string(name) + ": called before uiInit succeeded");
  }
  // The loop neither runs nor blocks; message boxes show nothing and return.
  uiMain();
  EXPECT_EQ(uiMainStep(1), 0);
  uiMainSteps();
  uiQuit();
  uiTimer(
      10, [](void*) { return 1; }, nullptr);
  uiOnShouldQuit([](void*) { return 1; }, nullptr);
  uiMsgBox(nullptr, "t", "d");
  uiMsgBoxError(nullptr, "t", "d");
  uiUninit();
  EXPECT_EQ(logged.takeMisuses().size(), 9u);
  // Whatever a caller hands in, nothing crashes.
  uiControlShow(nullptr);
  uiControlDestroy(nullptr);
  uiBoxAppend(nullptr, nullptr, 1);
  uiWindowSetChild(nullptr, nullptr);
  uiFreeText(uiButtonText(nullptr));
  EXPECT_EQ(logged.takeMisuses().size(), 5u);
  uiFreeText(nullptr);
  uiFreeInitError(nullptr);
  EXPECT_TRUE(logged.takeMisuses().empty());
  for (const GLibMessages::Message& m : logged.takeAll()) {
    ADD_FAILURE() << "logged: " << m.domain << ": " << m.text;
  }
}

}  // namespace
