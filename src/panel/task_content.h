// What the task windows' contents share: the object behind a window's controls lives exactly as
// long as the window, and a text entry's Enter does what the button beside it does.
//
//   auto* names = panel::keepWhileOpen(window, std::make_unique<NamesWindow>(window));
//   panel::onActivate(entry, [names] { names->lookUp(); });   // Enter in the entry
//
// A content object holds what may call back later (a lookup's handle, a launched program's exit
// callback): destroyed with its window, it takes those with it, so nothing runs into a window that
// is gone. Main thread only (the toolkit's).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "gui/structs.h"

namespace panel {

// Whatever a task window keeps beyond its nodes.
class TaskContent {
 public:
  TaskContent() = default;
  TaskContent(const TaskContent&) = delete;
  TaskContent& operator=(const TaskContent&) = delete;
  virtual ~TaskContent() = default;
};

namespace internal {
// Hands `content` to the GTK window of `window`, which destroys it when it is destroyed (closed).
// Where the window is not open, `content` is destroyed at once and false returned.
bool handToWindow(const gui::Node* window, std::unique_ptr<TaskContent> content);
}  // namespace internal

// Gives `content` to `window`: it is destroyed when the window is. Returns it, or null (and it is
// gone) where the window is not open.
template <class T>
T* keepWhileOpen(const gui::Node* window, std::unique_ptr<T> content) {
  T* kept = content.get();
  return internal::handToWindow(window, std::move(content)) ? kept : nullptr;
}

// Enter in the entry calls `activate` (GtkEntry's "activate"). Nothing for an entry without its
// control.
void onActivate(const gui::GuiEntry* entry, std::function<void()> activate);

// Makes the window `width` x `height` where it is smaller (the node operations make every window
// the configured size; a task with wide tables asks for more room). Never more than the screen.
void atLeast(const gui::Node* window, int width, int height);

// The text an entry shows now ("" without its control).
[[nodiscard]] std::string entryText(const gui::GuiEntry* entry);

// Sets a label's (or any text node's) text where its control is there; a node whose window is
// gone is left alone.
void showText(gui::Node* n, const std::string& text);

}  // namespace panel
