// The entries of a known_hosts file, for the SSH window's list of the hosts ssh knows.
//
//   panel::Outcome<panel::ssh::KnownHosts> known =
//       panel::ssh::readKnownHosts(panel::ssh::defaultKnownHostsPath());
//   if (!known) return showError(known.error());
//   for (const panel::ssh::KnownHost& h : known->entries) {
//     show(h.line, markerText(h.marker), h.hashed ? "(hashed)" : h.hosts, h.key.kind,
//          h.key.fingerprint);
//   }
//   for (const panel::ssh::KnownHostsProblem& p : known->malformed) showWarning(p.line, p.error);
//
// A line is "[MARKER] HOSTS TYPE BASE64 [COMMENT]", fields apart by spaces or tabs:
//   - MARKER: @cert-authority or @revoked (another word starting with '@' makes the line
//     malformed);
//   - HOSTS: comma-separated patterns as written ("host1,192.0.2.9", "[h.example]:2222",
//     "*.example.test", "!bad.example"; empty ones are passed over, as ssh does), or one hashed
//     name "|1|SALT|HASH" (base64 of 20 bytes each, as ssh-keygen -H writes them), which is kept as
//     it is and marked hashed: the name it stands for cannot be read back;
//   - TYPE BASE64: the key, parsed as parseKey() does (ssh_keys.h), so its kind, bits and
//     fingerprint are those `ssh-keygen -l` shows.
// Blank lines and comments ('#') are skipped. Any other line that does not parse is reported in
// `malformed` with its number and the reason in words, and the lines after it are still read.
//
// Logging: readKnownHosts() logs the listing (info), each malformed line (warning) and a file it
// cannot read (warning), once each, through platform::structlog::defaultLogger();
// parseKnownHosts() logs nothing. No shared state; the file is read on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "panel/outcome.h"
#include "panel/ssh_keys.h"

namespace panel::ssh {

struct KnownHost {
  enum class Marker : std::uint8_t { None, CertAuthority, Revoked };

  std::size_t line = 0;  // from 1
  Marker marker = Marker::None;
  std::string hosts;                  // the host field as written
  std::vector<std::string> patterns;  // hosts split at commas (a hashed name: itself)
  bool hashed = false;
  PublicKey key;
  std::string comment;

  friend bool operator==(const KnownHost&, const KnownHost&) = default;
};

struct KnownHostsProblem {
  std::size_t line = 0;
  std::string error;

  friend bool operator==(const KnownHostsProblem&, const KnownHostsProblem&) = default;
};

struct KnownHosts {
  std::vector<KnownHost> entries;            // in the file's order
  std::vector<KnownHostsProblem> malformed;  // in the file's order

  friend bool operator==(const KnownHosts&, const KnownHosts&) = default;
};

[[nodiscard]] KnownHosts parseKnownHosts(std::string_view text);

// Files larger than this are refused unread.
inline constexpr std::size_t kMaxKnownHostsFile = 16 * 1024 * 1024;

// Reads and parses the file at `path`. Fails (in words, with the path) when it cannot be read.
[[nodiscard]] Outcome<KnownHosts> readKnownHosts(const std::string& path);

// $HOME/.ssh/known_hosts.
[[nodiscard]] std::string defaultKnownHostsPath();

}  // namespace panel::ssh
