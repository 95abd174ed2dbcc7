// A client of the systemd journal's native protocol: entries go to journald as datagrams on an
// AF_UNIX socket, large ones through a file descriptor.
//
//   platform::journal::start();                          // at start-up: creates the socket
//   platform::journal::Client& journal = platform::journal::client();
//   if (journal.available()) {
//     std::error_code ec = journal.send(6, "disk nearly full", {{"mount_point", "/home"}});
//   }
//   // PRIORITY=6, MESSAGE=disk nearly full, MOUNT_POINT=/home
//
// The wire format (also available as the pure function encodeEntry): PRIORITY in decimal, then
// MESSAGE, then CODE_FILE, CODE_LINE and CODE_FUNC when the entry carries its caller, then the
// fields in the order given. A value that holds a line feed, or is longer than kPlainValueMax
// (4096 bytes), is written in the binary-safe form (NAME, "\n", its length as a 64-bit
// little-endian integer, the value, "\n"), every other value as NAME=value\n, so no value can set
// another field or start another entry. (journald stores a value the same in either form; a long
// one is not scanned for line feeds.) Field names are
// mapped by fieldName() to names journald accepts; a field whose name maps to one the client
// writes itself (PRIORITY, MESSAGE, and CODE_FILE, CODE_LINE, CODE_FUNC when the caller is sent)
// goes as FIELD_<name> ("priority" -> FIELD_PRIORITY), so an entry has exactly one of each.
//
// Sending: the client owns one datagram socket, created by start() (close-on-exec, bound to an
// abstract address the kernel assigns). start() connects it to the socket path (or the first
// send does, where nothing was there yet), so that sends skip the path's lookup (about a quarter
// of a small entry's cost); when the peer is
// gone (ECONNREFUSED: journald was restarted and its socket replaced) or the socket is not
// connected, the send connects again and tries once more, so a restarted journald is reached.
// available() probes the path with a separate socket. An entry larger
// than one datagram (EMSGSIZE or ENOBUFS, or larger than datagramLimit()) is written to a sealed
// memfd (memfd_create(2), then sealed against writing, growing and shrinking), which journald
// takes from any sender, and the descriptor is sent in a datagram with an empty payload. Only
// where memfd is unavailable (ENOSYS, EINVAL, EPERM or EACCES from memfd_create or the seals) does
// the entry go through an unnamed file in the shm directory (O_TMPFILE, or mkostemp and an
// immediate unlink where O_TMPFILE is refused), mode 0600. journald reads such a file from a
// sender that is not root only where its path lies directly in /dev/shm, /tmp or /var/tmp; where
// it does not (a /dev/shm that is a symlink, another directory given), send() returns
// Errc::fileRefused instead of an entry journald would drop.
//
// A journald that is alive but not reading (its receive queue full, or the socket's send buffer
// full of entries it has not read) never stalls the caller for long: sendmsg blocks, as
// libsystemd's does, but for at most kSendWait (100 ms, the socket's send timeout), and then the
// entry is dropped with Errc::notReading. A signal that interrupts that wait leaves the rest to a
// poll(2) bounded by another kSendWait at most. After such a timeout the client stops waiting:
// later sends try once without waiting and fail at once with the same error while the queue
// stays full; the first send that gets through makes sends wait again. No SIGPIPE is raised by
// any send.
//
// Errors are values: Errc::notInitialized ("could not initialize socket to journald") when
// start() has not created the socket, the other Errc values below, std::errc values for the rest
// (ENOENT: no socket file at the path; ECONNREFUSED: nobody bound to it; ENOENT/EACCES/ENOTDIR/
// ENOSPC from the shm directory when the file form is needed; ...). A send that succeeded means
// journald's socket took the datagram, not that journald stored it.
//
// Thread safety: all methods may be called from any thread at the same time, start() included,
// and from destructors of static and thread_local objects (the per-thread buffers are a
// base::ThreadCache; client() and the error category are never destroyed). Not async-signal-safe.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/source_location.h"

namespace platform::journal {

inline constexpr std::string_view kDefaultSocketPath = "/run/systemd/journal/socket";
inline constexpr std::string_view kDefaultShmDir = "/dev/shm";

// How long one send may wait in all for a journald whose receive queue is full.
inline constexpr std::chrono::milliseconds kSendWait{100};

// What journald accepts: field names of 1 to 64 characters, at most 1025 fields an entry (what
// journald 252 stores whole; it drops fields from the 1026th), counting PRIORITY, MESSAGE and the
// CODE_ fields the client writes itself, and a file passed by descriptor of at most 385 MiB (its
// limit for an unsealed file; this client keeps it for the memfd too). Entries over these limits
// are refused here with an error rather than cut or dropped silently by journald.
inline constexpr std::size_t kMaxFieldNameLength = 64;
inline constexpr std::size_t kMaxFields = 1025;
inline constexpr std::size_t kMaxEntrySize = std::size_t{385} * 1024 * 1024;

// The longest value written as NAME=value when it holds no line feed.
inline constexpr std::size_t kPlainValueMax = 4096;

// An entry's fields as name and value texts, sent in this order. Names may repeat.
using Fields = std::vector<std::pair<std::string, std::string>>;

enum class Errc {
  notInitialized = 1,  // "could not initialize socket to journald"
  notReading,          // journald's queue stayed full for kSendWait; compares equal to timed_out
  tooManyFields,       // more than kMaxFields fields; compares equal to argument_list_too_long
  entryTooLarge,       // larger than kMaxEntrySize; compares equal to message_size
  fileRefused,         // too large for a datagram, no memfd, and a shm file journald refuses
                       // from this sender; compares equal to permission_denied
};

const std::error_category& journalCategory() noexcept;
std::error_code make_error_code(Errc e) noexcept;

// The journal field name for an entry field's name: the letters a to z upper-cased, A to Z, the
// digits and "_" kept, every other character turned into "_", then one leading "_" dropped.
// "Character" means code point: a valid UTF-8 sequence becomes one "_" ("héllo" -> "H_LLO"), and
// each byte that starts no valid sequence becomes one "_".
//
// journald silently drops a field whose name is empty, starts with a digit or with "_" (its own
// trusted fields), or is longer than 64 characters. So that no field is lost that way, such names
// are made valid: "FIELD_" is put in front of a name that is empty or starts with a digit or "_"
// ("1st" -> "FIELD_1ST", "" -> "FIELD_", "__x" -> "FIELD__X"), and a name longer than 64 is cut
// to 64. Two entry fields may therefore share a journal name; journald keeps both values.
//
// A name that maps to a field the client writes itself gets "FIELD_" in front, so that it cannot
// give the entry a second one: PRIORITY and MESSAGE always ("priority", "Message", "_message" ->
// "FIELD_PRIORITY", "FIELD_MESSAGE"), and CODE_FILE, CODE_LINE and CODE_FUNC when `withCaller`
// is set (the entry carries its caller).
std::string fieldName(std::string_view name, bool withCaller = false);
void appendFieldName(std::string& out, std::string_view name, bool withCaller = false);

// The entry exactly as send() puts it on the wire (or into the descriptor's file). With a caller,
// CODE_FILE (file_name()), CODE_LINE (line(), decimal) and CODE_FUNC (function_name()) follow
// MESSAGE.
std::string encodeEntry(int priority, std::string_view message, const Fields& fields,
                        const std::optional<base::SourceLocation>& caller = std::nullopt);

class Client {
 public:
  explicit Client(std::string socketPath = std::string(kDefaultSocketPath),
                  std::string shmDir = std::string(kDefaultShmDir));
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Creates the client's socket. Calling it again once it succeeded does nothing.
  std::error_code start() noexcept;
  bool started() const noexcept;

  // Why the journal is not available, or no error when it is: the client's socket exists and a
  // datagram socket can connect to the path.
  std::error_code probe() const noexcept;
  bool available() const noexcept { return !probe(); }

  // Sends one entry (see the file comment for the format, the large-entry form and the wait).
  std::error_code send(int priority, std::string_view message, const Fields& fields = {},
                       const std::optional<base::SourceLocation>& caller = std::nullopt) noexcept;

  const std::string& socketPath() const noexcept { return socketPath_; }
  const std::string& shmDir() const noexcept { return shmDir_; }
  // The largest entry that can go as one datagram (the socket's send buffer), 0 before start().
  std::size_t datagramLimit() const noexcept {
    return datagramLimit_.load(std::memory_order_relaxed);
  }

 private:
  std::error_code connectSocket(int fd, bool again) noexcept PANEL_EXCLUDES(connectMu_);
  std::error_code sendMessage(int fd, struct msghdr& msg) noexcept;
  std::error_code sendOnce(int fd, struct msghdr& msg) noexcept;
  std::error_code waitAndSend(const struct msghdr& msg) noexcept;
  std::error_code sendFile(int fd, const struct iovec* iov, std::size_t iovCount,
                           std::size_t size) noexcept;

  const std::string socketPath_;
  const std::string shmDir_;
  struct sockaddr_un address_ {};
  socklen_t addressLength_ = 0;
  std::error_code addressError_;  // the path does not fit in a sockaddr_un

  std::atomic<int> fd_{-1};
  std::atomic<std::size_t> datagramLimit_{0};
  // Connects are made one at a time, and a send uses the socket only once connected_ (stored
  // after the connect, with release) says it is connected.
  base::Mutex connectMu_;
  std::atomic<bool> connected_{false};  // the socket's peer is the path's socket (as far as known)
  std::atomic<bool> stalled_{false};    // the last wait timed out and nothing got through since
};

// The process-wide client for kDefaultSocketPath, never destroyed.
Client& client() noexcept;
// Starts the journal facility: creates the process-wide client's socket (a start-up step).
std::error_code start() noexcept;

}  // namespace platform::journal

template <>
struct std::is_error_code_enum<platform::journal::Errc> : std::true_type {};
