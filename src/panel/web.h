// Opening a web address with the desktop's default handler (the user's browser), for the panel's
// links and its "Web" task.
//
//   panel::Outcome<panel::CallHandle> opening = panel::web::openUrl(
//       "https://example.org/help", [](const panel::Outcome<std::string>& r) {
//         if (!r) showError(r.error());
//       });
//   if (!opening) showError(opening.error());   // refused: nothing was started
//   else pending_ = std::move(opening).value();  // dropped with the window: no callback then
//
// Only http and https addresses that parse (GLib's GUri, strictly) and name a host are opened;
// anything else, another scheme (file:, javascript:, ftp:, ...), or an address holding a space
// or a control byte, is refused in words before anything is started. The address goes to the
// handler as it was given, as one argument (GIO's launch of the handler's desktop entry, no
// shell).
//
// The launch runs on GLib's default main context (g_app_info_launch_default_for_uri_async):
// openUrl() returns at once. `done` gets the address as it was opened, or the launch's failure in
// words ("Operation not supported" where no handler is set), if its handle is still held; a
// handle dropped early also cancels the launch where it has not started the handler yet.
// Logged once each through platform::structlog::defaultLogger(): the open (info), its result
// (info) or failure (error), a refusal (warning). A password in the address is never logged.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "panel/outcome.h"
#include "panel/pending.h"

namespace panel::web {

// The address, or why it is refused. Logs nothing.
[[nodiscard]] Outcome<std::string> checkUrl(std::string_view url);

using OpenCallback = std::function<void(const Outcome<std::string>&)>;

[[nodiscard]] Outcome<CallHandle> openUrl(std::string_view url, OpenCallback done = {});

}  // namespace panel::web
