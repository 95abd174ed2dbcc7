// The watcher of the host: it keeps a HostState of this host's links, addresses and resolver
// configuration current, writes one line to the default structured logger for each change, and
// tells its observers.
//
//   panel::Watcher watcher;   // follows /etc/resolv.conf
//   watcher.onChange([&](const panel::HostState& host, const panel::Change& change) {
//     window.show(host);      // or just what `change` says
//   });
//   if (std::error_code ec = watcher.start()) report(ec);
//   window.show(watcher.state());
//   // ... GTK's main loop runs; changes arrive from the default main context
//
// What it follows, and how:
//   - Links and addresses through rtnetlink: a socket subscribed to the kernel's notifications
//     of links and of IPv4 and IPv6 addresses, read by a GLib source on the default main context
//     (no thread of its own). start() subscribes first and then reads the whole state (dumps of
//     every link and address, through a socket of their own), so nothing that happens between
//     the two is missed. Each time the source fires it reads everything the socket holds.
//   - When the kernel dropped notifications (the socket's receive buffer was full: ENOBUFS), or a
//     notification could not be read whole, the watcher throws away what is queued, reads the
//     whole state again, writes one warning line and then the differences, as changes like any
//     other:
//       level=warning msg="lost events, read the host state again" error="No buffer space
//       available"
//     (error says what was lost: an overrun, a notification cut short or malformed). When that
//     reading fails too, an error line says so and the state stays as it was. The receive buffer
//     is large (WatcherOptions) so that this stays rare.
//   - The resolver's configuration through a ResolvConfMonitor (resolv_conf.h) of the path given.
//   - The host name is read at start() and at each full reading; it has no change of its own.
//
// The log lines, one for each change, at level info with the message "host changed":
//   event=link-added ifname=v0                 event=link-removed ifname=v0
//   event=link-up ifname=v0                    event=link-down ifname=v0
//   event=address-added ifname=lo address=127.0.0.2/8
//   event=address-removed ifname=lo address=127.0.0.2/8
//   event=resolver-changed nameservers=127.0.0.53,::1 search=example.test,lan
// (resolver-changed with error="..." too when the file cannot be read; lists are joined with
// commas). The text formatter writes the fields sorted by name, the journal each as a field of
// its own. link-up and link-down follow the administrative state (IFF_UP, what `ip link set
// up|down` changes); a carrier or operational state that changes alone, or a new name, shows in
// state() without a change. The order of a link's changes, and what else counts as a change,
// are host_changes.h's.
//
// Observers are called after the change's line is written, in the order they were added, with
// the state as it is after the change (after all the changes of a full reading, for those). They
// run on the main context's thread, must not throw, and must not destroy the watcher; they may
// add and remove observers (a removed observer is not called again; one added is called from the
// next change on). start() itself tells no observer: draw from state() after it.
//
// Thread safety: none; the watcher belongs to the thread that runs the default main context (the
// panel's main thread), like the rest of the panel. Destroying it removes its source and its
// file monitor and closes its sockets: no callback runs after that.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "panel/host_changes.h"
#include "panel/host_state.h"
#include "panel/netlink.h"
#include "panel/resolv_conf.h"

struct _GSource;

namespace panel {

struct WatcherOptions {
  // The notifications socket's receive buffer: room for several thousand notifications. Beyond
  // net.core.rmem_max only with CAP_NET_ADMIN (see netlink::EventSocket::open).
  int receiveBufferBytes = 8 * 1024 * 1024;
};

class Watcher {
 public:
  using Observer = std::function<void(const HostState&, const Change&)>;
  using ObserverId = std::uint64_t;

  static constexpr const char* kResolvConf = "/etc/resolv.conf";

  explicit Watcher(std::string resolvConfPath = kResolvConf, WatcherOptions options = {});
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  ~Watcher();

  // Subscribes to the kernel's notifications, reads the whole state into state() and starts
  // following it. Errors: the sockets' and the dump's (netlink::readInterfaces); nothing is
  // followed then, and a later call tries again. A resolver file that cannot be read is not an
  // error (state().resolver.error says why); one GIO cannot monitor is a warning line, and the
  // file is then read at start() and at each full reading only. Calling it again once it
  // succeeded does nothing.
  [[nodiscard]] std::error_code start();

  // The state as of the last change (empty before start()). The reference stays valid for the
  // watcher's life; what it holds changes as changes arrive.
  [[nodiscard]] const HostState& state() const noexcept { return state_; }

  // Adds an observer; the id removes it again.
  ObserverId onChange(Observer observer);
  void removeObserver(ObserverId id);

 private:
  static bool onReadable(void* self);
  // Reads everything queued; false when the socket failed for good (the source is removed).
  bool readAll();
  // Notifications were lost (`cause`: ENOBUFS, one cut short, one malformed): drops what is
  // queued, reads the state whole, and logs the warning and the differences.
  void resynchronize(const std::error_code& cause);
  void resolverChanged(const ResolverConfig& config);
  void publish(const std::vector<Change>& changes);

  std::string resolvConfPath_;
  WatcherOptions options_;
  HostState state_;
  netlink::EventSocket events_;
  std::unique_ptr<ResolvConfMonitor> resolver_;
  _GSource* source_ = nullptr;
  bool started_ = false;
  std::vector<std::uint8_t> buffer_;
  std::vector<std::pair<ObserverId, std::shared_ptr<Observer>>> observers_;
  ObserverId nextObserver_ = 1;
};

}  // namespace panel
