#include "panel/web_window.h"

#include <memory>
#include <string>

#include "panel/web.h"

namespace panel {

WebWindow* WebWindow::build(gui::Node* window) {
  WebWindow* self = keepWhileOpen(window, std::make_unique<WebWindow>());
  if (self != nullptr) self->make(window);
  return self;
}

void WebWindow::make(gui::Node* window) {
  gui::Node* group = window->AddGroup("Open a web address in your browser");
  gui::Node* row = group->AddHorizontalBox("address");
  row->NewLabel("_Address:", gui::Mnemonic::Yes);
  address_ = row->ShowTextBox("Address");
  openButton_ = row->AddButton("_Open", gui::Mnemonic::Yes);
  openButton_->custom = [this](gui::Node*) { open(); };
  onActivate(address_, [this] { open(); });
  status_ = group->NewLabel("Type an http:// or https:// address.");
}

void WebWindow::open() {
  const std::string url = entryText(address_);
  Outcome<CallHandle> h = web::openUrl(url, [this](const Outcome<std::string>& r) {
    showText(status_, r ? "Opened " + r.value() : "Cannot open the address: " + r.error());
  });
  if (!h) {
    launch_.cancel();
    showText(status_, "Not opened: " + h.error());
    return;
  }
  showText(status_, "Opening " + url + "\u2026");
  launch_ = std::move(h).value();
}

}  // namespace panel
