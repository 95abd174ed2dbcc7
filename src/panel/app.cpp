#include "panel/app.h"

#include <panel-platform/ui/ui.h>

#include <utility>

#include "gui/gui.h"
#include "panel/window_handles.h"

namespace panel {

App::App(HostState host, std::string iconThemeDir) : host_(std::move(host)) {
  gui::Config.Exit = [this](gui::Node* window) { closing(window); };
  showMain();
  // The tray's bus connection, its thread and its menu are nothing the main window shows.
  afterFirstFrame(main_->node(),
                  [self = std::weak_ptr<App*>(self_), dir = std::move(iconThemeDir)]() mutable {
                    if (auto app = self.lock()) (*app)->startTray(std::move(dir));
                  });
}

void App::startTray(std::string iconThemeDir) {
  if (ending_ || tray_ != nullptr) return;
  tray_ =
      std::make_unique<Tray>(Tray::Actions{
                                 .show = [this] { showMain(); },
                                 .task = [this](std::string_view name) { openTask(name); },
                                 .quit = [this] { end(); },
                                 .hostChanged = [this](bool present) { trayHostChanged(present); },
                             },
                             std::move(iconThemeDir));
}

App::~App() {
  self_.reset();
  tray_.reset();
  gui::Config.Exit = nullptr;
}

void App::run() {
  if (!ending_) uiMain();
}

void App::showMain() {
  if (ending_) return;
  if (main_ != nullptr && main_->open()) {
    raise(main_->node());
    return;
  }
  main_ = std::make_unique<MainWindow>(host_, [this](std::string_view name) { openTask(name); });
}

void App::openTask(std::string_view name) {
  if (!ending_) (void)tasks_.open(name);
}

void App::hostChanged(const HostState& host) {
  host_ = host;
  if (main_ != nullptr) main_->update(host_);
}

void App::end(gui::Node* closing) {
  if (ending_) return;
  ending_ = true;
  // Each window's closing handler runs as it goes (with ending_ set, it only lets it go).
  for (gui::Node* w : tasks_.openWindows()) {
    if (w != closing) closeNow(w);
  }
  if (main_ != nullptr && main_->node() != closing) closeNow(main_->node());
  uiQuit();
}

void App::closing(gui::Node* window) {
  if (ending_ || main_ == nullptr || window != main_->node()) return;
  // The main window is going. With a tray host the panel stays there; without one it ends.
  if (tray_ == nullptr || !tray_->hostPresent()) end(window);
}

void App::trayHostChanged(bool present) {
  if (!present && !ending_ && (main_ == nullptr || !main_->open())) showMain();
}

}  // namespace panel
