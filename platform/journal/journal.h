// A client of the systemd journal's native protocol: entries go to journald as datagrams on an
// AF_UNIX socket, large ones through a file descriptor.
//
//   platform::journal::Client& journal = platform::journal::client();
//   if (journal.identify()) { /* a name journalctl -t cannot match */ }   // optional
//   if (journal.available()) {
//     std::error_code ec = journal.send(6, "disk nearly full", {{"mount_point", "/home"}});
//   }
//   // PRIORITY=6, MESSAGE=disk nearly full, MOUNT_POINT=/home (and, identified,
//   // SYSLOG_IDENTIFIER=<program>, CODE_FILE, CODE_LINE and CODE_FUNC of the send's call)
//   ec = journal.send(Priority::Warning, "slow", {{"elapsed", elapsed}, {"cause", cause}});
//   // PRIORITY=4, MESSAGE=slow, ELAPSED=1500ms, CAUSE=<its message>, ERRNO=<its number>
//
// Fields are the structured logger's (structlog::Fields: a braced list in the call, a
// std::vector<structlog::Field>, structlog::OwnedFields for fields built ahead; see
// structlog/fields.h), and are not copied: a text is sent from where it is, any other value is
// written as its text (structlog::Value::appendText, the text the formatters write) into the
// sending thread's own buffer. A std::error_code value of the generic or the system category is
// followed by ERRNO=<its value>, as sd_journal_perror writes it.
//
// The wire format (also available as the pure function encodeEntry): PRIORITY in decimal, then
// MESSAGE, then CODE_FILE, CODE_LINE and CODE_FUNC when the entry carries its caller, then the
// fields in the order given (an error code's ERRNO after it), then what identify() adds (see
// there). A value that holds a line
// feed, or is longer than kPlainValueMax (4096 bytes), is written in the binary-safe form (NAME,
// "\n", its length as a 64-bit little-endian integer, the value, "\n"), every other value as
// NAME=value\n, so no value can set another field or start another entry. (journald stores a
// value the same in either form; a long one is not scanned for line feeds.) Field names are
// mapped by fieldName() to names journald accepts; a field whose name maps to one the client
// writes itself (PRIORITY, MESSAGE, and CODE_FILE, CODE_LINE, CODE_FUNC when the caller is sent)
// goes as FIELD_<name> ("priority" -> FIELD_PRIORITY), so an entry has exactly one of each.
// An entry sent through a file (see below) holds the same fields, but not always in this order
// or form: where its largest value would land at a place the kernel copies slowly, other fields
// go before it, and some short ones in the binary form (journald keeps no order of fields and
// stores a value the same in either form).
//
// Sending: the client owns one datagram socket (close-on-exec, bound to an abstract address the
// kernel assigns), made by start() or, where start() was never called, by the first send() or
// probe(). It is connected to the socket path (by start(), or by the first send where nothing was
// there yet), so that sends skip the path's lookup. A
// send that finds the peer gone connects again and tries once more, so a restarted journald is
// reached without an error: ECONNREFUSED (journald's socket closed: the kernel then disconnects
// ours), ECONNRESET (the error a socket is left with when the journald it was sending to died
// under it, returned by the next send), ENOTCONN and EDESTADDRREQ (another thread's reconnect
// failed). available() probes the path with a separate socket (or, just after start(), takes the
// answer of start()'s own connect: see probe()). An entry larger than one datagram
// (EMSGSIZE or ENOBUFS, or larger than datagramLimit()) is written to a sealed memfd
// (memfd_create(2), then sealed against writing, growing and shrinking), which journald takes
// from any sender, and the descriptor is sent in a datagram with an empty payload (a seal the
// kernel refuses as busy, EBUSY, is tried four times before it is the send's error). Only where
// memfd is unavailable (ENOSYS, EINVAL, EPERM or EACCES from memfd_create or the seals) does the
// entry go through an unnamed file in the shm directory (O_TMPFILE, or mkostemp and an immediate
// unlink where O_TMPFILE is refused), mode 0600. journald reads such a file from a sender that is
// not root only where its path lies directly in /dev/shm, /tmp or /var/tmp; where it does not (a
// /dev/shm that is a symlink, another directory given), send() returns Errc::FileRefused instead
// of an entry journald would drop.
//
// A journald that is alive but not reading (its receive queue full, or the socket's send buffer
// full of entries it has not read) never stalls the caller for long: sendmsg blocks, as
// libsystemd's does, but for at most kSendWait (100 ms, the socket's send timeout), and then the
// entry is dropped with Errc::NotReading. A signal that interrupts that wait leaves the rest to a
// poll(2) bounded by another kSendWait at most. After such a timeout the client stops waiting:
// later sends try once without waiting and fail at once with the same error while the queue
// stays full; the first send that gets through makes sends wait again. No SIGPIPE is raised by
// any send.
//
// What a send's success promises: journald's socket took the entry (it is in journald's receive
// queue, or the descriptor holding it is). It does not promise that the entry is stored:
//   - A journald that dies (is stopped, restarted or killed) loses what is still in its queue:
//     at most kLostOnRestart entries a restart where the kernel's queue length is at its default
//     (net.unix.max_dgram_qlen + 2 in general: the queue holds one more than that setting, and a
//     journald killed outright loses the entry it was writing).
//   - journald's storage may refuse an entry the protocol allows: an entry must fit in one journal
//     file, whose size journald caps at an eighth of its space limit (in the default
//     configuration a tenth of the journal's file system, at most 4 GiB) and at 128 MiB. The
//     client refuses entries over kMaxEntrySize (64 MiB), which Debian's journald stores where
//     the journal's file system holds 6 GB or more; where it is smaller (a volatile journal on a
//     small /run), an entry of some MiB may be refused by the storage after the send succeeded, and
//     journald logs "Failed to write entry ... ignoring". Read the entry back where it matters.
//   - journald's rate limit (by default 10000 entries in 30 s per service) drops entries over it.
//
// Errors are values: Errc::NotInitialized ("could not initialize socket to journald") when the
// client's socket cannot be created, the other Errc values below, and errors of the system calls,
// which say where they happened: "journal socket /run/systemd/journal/socket: No such file or
// directory" (no socket file at the path), "journal socket ...: Connection refused" (nobody bound
// to it), "journal file in /dev/shm: ..." (the shm directory, when the file form is needed),
// "journal memfd: ...". Such an error compares equal to its std::errc value
// (ec == std::errc::no_such_file_or_directory).
//
// Thread safety: all methods may be called from any thread at the same time, start() and
// identify() included, and from destructors of static and thread_local objects (the per-thread
// buffers are a base::ThreadCache; client() and the error categories are never destroyed). Not
// async-signal-safe.
//
// Fork: the client's locks are package locks (rank JournalClient, then PlaceCategories for the
// error categories; base/fork.h), so a child of a multi-threaded process sends at once. It sends
// on the socket it inherited: the kernel gives journald the sending process's credentials with
// each datagram, so the child's entries carry the child's _PID.
#pragma once

#include <panel-platform/base/mutex.h>
#include <panel-platform/base/source_location.h>
#include <panel-platform/structlog/fields.h>
#include <panel-platform/structlog/level.h>
#include <panel-platform/structlog/level_names.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform::journal {

inline constexpr std::string_view kDefaultSocketPath = "/run/systemd/journal/socket";
inline constexpr std::string_view kDefaultShmDir = "/dev/shm";

// How long one send may wait in all for a journald whose receive queue is full.
inline constexpr std::chrono::milliseconds kSendWait{100};
// How long the connect made by Client::start() answers the first probe() after it.
inline constexpr std::chrono::milliseconds kStartAnswers{10};

// What journald accepts: field names of 1 to 64 characters, and at most 1025 fields an entry
// (what journald stores whole), counting PRIORITY, MESSAGE and the fields the client writes
// itself (the caller's, identify()'s). And what it stores: an entry of at most 64 MiB as encoded.
// journald's storage keeps an entry only where it fits in one journal file, whose size journald
// caps at an eighth of its space limit and never above 128 MiB in its default configuration
// (what Debian 12's journald was seen to store and to drop: BENCHMARKS.md, "What journald
// stores"); 64 MiB leaves room for the file's own tables wherever the journal's file system
// holds 6 GB. Entries over these
// limits are refused here with an error rather than cut or dropped silently by journald. (Where
// journald has less space, a smaller entry may still be refused by its storage: see the file
// comment for what a send's success promises.)
inline constexpr std::size_t kMaxFieldNameLength = 64;
inline constexpr std::size_t kMaxFields = 1025;
inline constexpr std::size_t kMaxEntrySize = std::size_t{64} * 1024 * 1024;

// The most entries that sends reported successful lose when journald dies, where the kernel's
// queue length (net.unix.max_dgram_qlen) is its default of 10: the 11 its socket's queue holds
// and the one a killed journald was writing. Where systemd's sysctl defaults raise the setting
// to 512, it is 514: net.unix.max_dgram_qlen + 2 in general.
inline constexpr std::size_t kLostOnRestart = 12;

// The longest value written as NAME=value when it holds no line feed.
inline constexpr std::size_t kPlainValueMax = 4096;

// A syslog priority, the PRIORITY journald files an entry under: 0 (emergency) to 7 (debug).
// Made from a number known when the program is compiled (send(6, ...); a number outside 0 to 7
// does not compile), a name (Priority::Warning), or a structured logger's level as
// structlog::syslogPriority maps it (panic 0, fatal 2, error 3, warning 4, info 6, debug and
// trace 7). A number known only at run time goes through Priority::of, which refuses one outside
// 0 to 7.
class Priority {
 public:
  enum Name : std::uint8_t { Emergency, Alert, Critical, Error, Warning, Notice, Info, Debug };

  constexpr Priority(Name name) noexcept  // NOLINT(google-explicit-constructor)
      : value_(name) {}
  consteval Priority(int value)  // NOLINT(google-explicit-constructor)
      : value_(static_cast<std::uint8_t>(value)) {
    if (value < 0 || value > 7) syslogPrioritiesAreZeroToSeven();
  }
  constexpr Priority(structlog::Level level) noexcept  // NOLINT(google-explicit-constructor)
      : value_(static_cast<std::uint8_t>(structlog::syslogPriority(level))) {}

  // The priority `value`, or none when it is outside 0 to 7.
  [[nodiscard]] static constexpr std::optional<Priority> of(int value) noexcept {
    if (value < 0 || value > 7) return std::nullopt;
    return Priority(static_cast<Name>(value));
  }

  constexpr int value() const noexcept { return value_; }
  friend constexpr bool operator==(Priority a, Priority b) noexcept = default;

 private:
  // Not constexpr: called where a constant priority is out of range, it stops the compile.
  static void syslogPrioritiesAreZeroToSeven() noexcept {}

  std::uint8_t value_;
};

enum class Errc {
  NotInitialized = 1,  // "could not initialize socket to journald"
  NotReading,          // journald's queue stayed full for kSendWait; compares equal to timed_out
  TooManyFields,       // more than kMaxFields fields; compares equal to argument_list_too_long
  EntryTooLarge,       // larger than kMaxEntrySize; compares equal to message_size
  FileRefused,         // too large for a datagram, no memfd, and a shm file journald refuses
                       // from this sender; compares equal to permission_denied
  // identify() refused the name (each compares equal to invalid_argument):
  IdentifierControl,      // it holds a control character (C0, DEL or C1)
  IdentifierInvalidUtf8,  // it is not valid UTF-8
  IdentifierTooLong,      // it is longer than kMaxIdentifierLength bytes
};

// The longest name identify() takes, in bytes: NAME_MAX, the longest file name a program can
// have, so the default (the program's own name) always fits. journald itself stores longer
// values, but a name of kilobytes in every entry is a mistake, not a name.
inline constexpr std::size_t kMaxIdentifierLength = 255;

// The category of Errc. (System-call errors come in categories of their own that name where
// they happened; each compares equal to its std::errc value.)
const std::error_category& category() noexcept;
std::error_code make_error_code(Errc e) noexcept;

// The journal field name for an entry field's name: the letters a to z upper-cased, A to Z, the
// digits and "_" kept, every other character turned into "_", then one leading "_" dropped.
// "Character" means code point: a valid UTF-8 sequence becomes one "_" ("h\xc3\xa9llo" ->
// "H_LLO"), and each byte that starts no valid sequence becomes one "_".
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
[[nodiscard]] std::string fieldName(std::string_view name, bool withCaller = false);
void appendFieldName(std::string& out, std::string_view name, bool withCaller = false);

// The entry exactly as send() of a client that was not identified puts it on the wire (or into
// the descriptor's file). With a caller, CODE_FILE (file_name()), CODE_LINE (line(), decimal)
// and CODE_FUNC (function_name()) follow MESSAGE. Throws what allocating or a value's
// fmt::formatter throws.
[[nodiscard]] std::string encodeEntry(
    Priority priority, std::string_view message, structlog::Fields fields,
    const std::optional<base::SourceLocation>& caller = std::nullopt);

class Client {
 public:
  explicit Client(std::string socketPath = std::string(kDefaultSocketPath),
                  std::string shmDir = std::string(kDefaultShmDir));
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Makes the client ready to send: creates its socket (close-on-exec, bound to an abstract
  // address, a send timeout of kSendWait, a send buffer of up to 8 MiB as the kernel allows) and
  // connects it to the socket path where something is bound there. Calling it again once it
  // succeeded does nothing; threads that call it at once make one socket. Optional: the first
  // send() or probe() does the same where it was never called. Fails only where the socket
  // cannot be made (no descriptor left, ...); a journald that is not there is not a failure.
  [[nodiscard]] std::error_code start() noexcept;
  [[nodiscard]] bool started() const noexcept;

  // From now on every entry of this client carries SYSLOG_IDENTIFIER=`name` (empty: the
  // program's short name, program_invocation_short_name, as libsystemd's client sends), and the
  // call site of the entry: CODE_FILE, CODE_LINE and CODE_FUNC of the send() call, or of the log
  // call for an entry a hook sends (its `where`). They follow the entry's own fields. An entry
  // that has a field of one of these names itself (after fieldName's mapping) keeps its own and
  // carries it once; an entry that carries its caller (the `caller` argument) keeps that one's
  // CODE_ fields, as without identify(). Calling it again replaces the name; a send that runs at
  // the same time uses the old name or the new one, whole.
  //
  // A name that `journalctl -t` could hardly match or that would print raw is refused, and the
  // client keeps the name it had (or none): one that holds a control character (U+0000 to
  // U+001F, U+007F, U+0080 to U+009F: a line feed, a carriage return, NUL, an escape sequence),
  // Errc::IdentifierControl; one that is not valid UTF-8, Errc::IdentifierInvalidUtf8; one longer
  // than kMaxIdentifierLength bytes, Errc::IdentifierTooLong. The program's short name is checked
  // the same way. Fails otherwise only without memory (std::errc::not_enough_memory).
  [[nodiscard]] std::error_code identify(std::string_view name = {}) noexcept
      PANEL_EXCLUDES(identityMu_);
  // The name identify() set, or "" when it was not called.
  [[nodiscard]] std::string identifier() const PANEL_EXCLUDES(identityMu_);

  // Why the journal is not available, or no error when it is: the client's socket exists (made
  // here if need be) and a datagram socket can connect to the path. The first probe within
  // kStartAnswers of a start() that tried to connect takes that connect's result as its answer
  // (it tried the same thing a moment ago); every other probe connects a socket of its own.
  [[nodiscard]] std::error_code probe() noexcept;
  [[nodiscard]] bool available() noexcept { return !probe(); }

  // Sends one entry (see the file comment for the format, the large-entry form, the wait and
  // what success promises). `where` is the entry's call site, sent only by an identified client.
  // A value whose fmt::formatter throws fails the send with std::errc::invalid_argument, and
  // nothing is sent.
  [[nodiscard]] std::error_code send(
      Priority priority, std::string_view message, structlog::Fields fields = {},
      const std::optional<base::SourceLocation>& caller = std::nullopt,
      base::SourceLocation where = base::SourceLocation::current()) noexcept
      PANEL_EXCLUDES(identityMu_);

  const std::string& socketPath() const noexcept { return socketPath_; }
  const std::string& shmDir() const noexcept { return shmDir_; }
  // The largest entry that can go as one datagram (the socket's send buffer), 0 before start().
  [[nodiscard]] std::size_t datagramLimit() const noexcept {
    return static_cast<std::size_t>(socket_.load(std::memory_order_acquire) >> 32);
  }

 private:
  // The socket and its datagram limit, published together in one word (fd + 1 in the low half,
  // 0 for none; the limit in the high half), so that a send that sees the socket sees its limit.
  static int fdOf(std::uint64_t word) noexcept { return static_cast<int>(word & 0xFFFFFFFFu) - 1; }
  [[nodiscard]] std::uint64_t ensureStarted() noexcept;
  [[nodiscard]] std::error_code socketError(int error) const noexcept;
  [[nodiscard]] std::error_code connectSocket(int fd, bool again) noexcept
      PANEL_EXCLUDES(connectMu_);
  [[nodiscard]] std::error_code sendMessage(int fd, struct msghdr& msg) noexcept;
  [[nodiscard]] std::error_code sendOnce(int fd, struct msghdr& msg) noexcept;
  [[nodiscard]] std::error_code waitAndSend(const struct msghdr& msg) noexcept;
  [[nodiscard]] std::error_code sendFile(int fd, const struct iovec* iov, std::size_t iovCount,
                                         std::size_t size) noexcept;

  const std::string socketPath_;
  const std::string shmDir_;
  struct sockaddr_un address_ {};
  socklen_t addressLength_ = 0;
  std::error_code addressError_;  // the path does not fit in a sockaddr_un
  // The categories of system-call errors, naming the socket path and the shm directory.
  const std::error_category* socketErrors_;
  const std::error_category* fileErrors_;
  const std::error_category* memfdErrors_;

  std::atomic<std::uint64_t> socket_{0};
  // Connects are made one at a time, and a send uses the socket only once connected_ (stored
  // after the connect, with release) says it is connected.
  base::Mutex connectMu_{base::ForkRank::JournalClient};
  std::atomic<bool> connected_{false};  // the socket's peer is the path's socket (as far as known)
  std::atomic<bool> stalled_{false};    // the last wait timed out and nothing got through since
  // start()'s connect, kept for the first probe(): 0 none (or taken), 1 connected, errno + 1.
  std::atomic<int> startConnect_{0};
  std::atomic<std::int64_t> startConnectAt_{0};  // when, in steady-clock nanoseconds
  // identify()'s name; replaced whole, so a send holds the one it copied for as long as it
  // needs. identified_ spares the sends of a client never identified the lock.
  std::atomic<bool> identified_{false};
  mutable base::Mutex identityMu_{base::ForkRank::JournalClient};
  std::shared_ptr<const std::string> identity_ PANEL_GUARDED_BY(identityMu_);
};

// The process-wide client for kDefaultSocketPath, never destroyed.
Client& client() noexcept;
// Starts the journal facility: client().start() (makes the process-wide client's socket and
// connects it where journald is there). Calling it again does nothing. Optional: the client's
// first send or probe does the same.
[[nodiscard]] std::error_code start() noexcept;

}  // namespace platform::journal

template <>
struct std::is_error_code_enum<platform::journal::Errc> : std::true_type {};
