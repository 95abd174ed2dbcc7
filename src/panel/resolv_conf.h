// The resolver's configuration file (resolv.conf): what it says, read as the C library reads it,
// and a monitor that reads it again whenever it changes.
//
//   panel::ResolverConfig now = panel::parseResolvConf("nameserver 127.0.0.53\nsearch lan\n");
//   // now.nameservers == {"127.0.0.53"}, now.search == {"lan"}
//
//   panel::ResolvConfMonitor monitor("/etc/resolv.conf");
//   if (std::error_code ec = monitor.start([](const panel::ResolverConfig& c) { show(c); })) ...
//
// Parsing follows glibc's resolver (res_init):
//   - A line is read only when its keyword starts it and a space or tab follows the keyword; a
//     line that starts with '#' or ';' is a comment, and so is any other line it does not know.
//   - "nameserver ADDRESS": the address is the first word after the keyword (the rest of the line
//     is ignored). An IPv4 address in any form inet_aton takes whole ("127.1") is given in dotted
//     decimal; an IPv6 address, given in its short form, may carry a zone ("fe80::1%eth0"),
//     kept as written. A word that is neither is skipped. Every valid line counts, in order
//     (glibc itself queries only the first three).
//   - "search DOMAIN..." and "domain DOMAIN" set the search list: the last of them wins. A search
//     line's domains are its words (split at spaces and tabs); a domain line's is its first word.
//     Either without a word is ignored and changes nothing.
//
// The monitor follows the file through GIO (a GFileMonitor watching moves), so it sees the file
// written in place, replaced by a rename, removed, and created again; each time the file may have
// changed it is read again, and the callback runs when what it says differs from what it said
// last. A file that cannot be read reads as no nameservers and no search list, with `error`
// saying why ("No such file or directory"). The callback runs on the thread-default main context
// of the thread that called start() (the panel's: the default one); the monitor belongs to that
// thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "panel/host_state.h"

struct _GFileMonitor;

namespace panel {

[[nodiscard]] ResolverConfig parseResolvConf(std::string_view text);

// The file's configuration now: parsed, or empty with `error` set when it cannot be read.
[[nodiscard]] ResolverConfig readResolvConf(const std::string& path);

class ResolvConfMonitor {
 public:
  using Callback = std::function<void(const ResolverConfig&)>;

  explicit ResolvConfMonitor(std::string path);
  ResolvConfMonitor(const ResolvConfMonitor&) = delete;
  ResolvConfMonitor& operator=(const ResolvConfMonitor&) = delete;
  // Stops following the file: the callback is not called after this.
  ~ResolvConfMonitor();

  // Reads the file (config() has what it says from then on) and follows it, calling `onChange`
  // with the new configuration whenever it changes. Calling it again once it succeeded does
  // nothing. Fails when GIO cannot monitor the path (std::errc::not_supported, or io_error); the
  // file has been read all the same.
  [[nodiscard]] std::error_code start(Callback onChange);

  [[nodiscard]] const ResolverConfig& config() const noexcept { return config_; }
  [[nodiscard]] const std::string& path() const noexcept { return path_; }

  // Reads the file again now, calling the callback (once started) if what it says changed. The
  // monitor does this itself whenever the file may have changed.
  void reread();

 private:
  std::string path_;
  ResolverConfig config_;
  Callback onChange_;
  _GFileMonitor* monitor_ = nullptr;
};

}  // namespace panel
