// A PNG of the tour's window once it has been drawn (gui/screenshot.h), its failures reported as
// gui-tour's.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "gui/screenshot.h"

namespace tour {

class Screenshot : public panel::gui::Screenshot {
 public:
  Screenshot(GtkWidget* window, std::string path, std::function<void(bool)> done)
      : panel::gui::Screenshot(window, std::move(path), "gui-tour", std::move(done)) {}
};

}  // namespace tour
