// A one-time reading of this host for the main window: its name (gethostname), its interfaces
// (getifaddrs, and each one's operational state from /sys/class/net), and the resolver's name
// servers and search domains (/etc/resolv.conf). Temporary: it stands in until the watcher
// (panel/watcher.h) keeps a HostState current, whose state() replaces readHostSnapshot() and
// whose observers call MainWindow::update. It reads once and follows nothing.
//
//   panel::HostState host = panel::readHostSnapshot();
//
// Main thread only, like the rest of the panel.
#pragma once

#include <string_view>

#include "panel/host_state.h"
#include "panel/resolv_conf.h"

namespace panel {

// What the host is now. What cannot be read is left empty: no host name, no interfaces, or the
// resolver's `error` saying why its file could not be read.
[[nodiscard]] HostState readHostSnapshot();

// parseResolvConf (resolv_conf.h) of the file at `path`, or an empty configuration whose `error`
// says why the file could not be read.
[[nodiscard]] ResolverConfig readResolvConf(const char* path);

}  // namespace panel
