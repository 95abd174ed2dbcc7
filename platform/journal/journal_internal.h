// Pieces of the journal client that its tests and fuzz target reach directly; not part of the
// client's face.
//
//   platform::journal::internal::EntryParts parts;
//   parts.build(6, "hello", fields, caller);   // iovecs over the caller's bytes (and its own)
//   internal::Identified id{"app", where};
//   parts.build(6, "hello", fields, std::nullopt, &id);   // as an identified client sends
//   sendmsg(...parts.iov(), parts.iovCount()...);
#pragma once

#include <panel-platform/base/source_location.h>
#include <panel-platform/journal/journal.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::journal::internal {

// The system calls of the send path whose failures the client handles apart (a datagram refused
// for its size, memfd_create and the seals), reached through `sysCalls` so that tests can make
// them fail. The real calls unless a test replaces them; one plain load and an indirect call more
// than a direct call.
struct SysCalls {
  ssize_t (*sendmsg)(int fd, const struct msghdr* msg, int flags);
  int (*memfdCreate)(const char* name, unsigned int flags);
  int (*addSeals)(int fd, int seals);
};
extern const SysCalls kRealSysCalls;
// What the client calls. A test that replaces it does so while no send runs, and puts
// kRealSysCalls back.
extern SysCalls sysCalls;

// Linux's limit on the iovecs of one sendmsg(2) or writev(2) (UIO_MAXIOV).
inline constexpr std::size_t kIovMax = 1024;

// What an identified client adds to an entry: SYSLOG_IDENTIFIER and the call site's CODE_FILE,
// CODE_LINE and CODE_FUNC (see Client::identify). Both are referenced, not copied.
struct Identified {
  std::string_view identifier;
  base::SourceLocation where;
};

// An entry in the native protocol described as a list of iovecs. The message and the text values
// are referenced where they are, not copied: they must outlive the use of the iovecs. Only the
// field names, the texts of the other values (numbers, error codes and their ERRNO, formatted
// values), the binary-form lengths, PRIORITY and CODE_LINE are written into the parts' own
// storage, which is kept between builds so that a reused EntryParts allocates nothing (but for
// what a value's own text allocates: an error code's message, a long formatted text). The
// caller's file and function names are referenced too (a base::SourceLocation's are static).
class EntryParts {
 public:
  // Throws std::bad_alloc, and what a value's fmt::formatter throws.
  void build(Priority priority, std::string_view message, structlog::Fields fields,
             const std::optional<base::SourceLocation>& caller = std::nullopt,
             const Identified* identified = nullptr);
  // Lays the entry out for a file (the descriptor form) so that the kernel's copy of its largest
  // value is fast: on some processors that copy is slow where the value's file offset lies within
  // 63 bytes of its source address, modulo a page (see copyDistance). Where the
  // largest value is at least kPlacedValueMin and its place in the entry as built is such a slow
  // one, the first other fields are moved in front of it (and up to eight short plain values of
  // them written in the binary form, 8 bytes longer each, where the entry stays within
  // kMaxEntrySize) until it lands at a fast distance, or at the least slow one where none is
  // fast. The fields, their values and their number stay exactly as journald reads them (it keeps
  // no order of fields); only their order and form in the file change, and size() grows by what
  // the binary forms add. Call it after build(), at most once, before the iovecs are written; it
  // does nothing after flatten(). Throws std::bad_alloc where it finds no memory.
  void placeForFile();
  // Copies the pieces into one buffer that the iovecs then point at (a single iovec): for an
  // entry with more pieces than kIovMax.
  void flatten();
  // Drops the references to the caller's bytes and any large flattened buffer.
  void release() noexcept;

  const struct iovec* iov() const noexcept { return iov_.data(); }
  std::size_t iovCount() const noexcept { return iovCount_; }
  std::size_t size() const noexcept { return size_; }
  // The fields the entry has, PRIORITY and MESSAGE included.
  std::size_t fieldCount() const noexcept { return fieldCount_; }
  void appendTo(std::string& out) const;

 private:
  // A field name (at most 64 bytes), then "=" or, for the binary form, "\n" and the 64-bit
  // little-endian length of the value.
  //
  // A slot also remembers the entry field's name it was last mapped from (a thread sends the
  // same names again and again), so that the same name at the same place is not mapped again.
  struct Slot {
    Slot() noexcept {}  // bytes left uninitialised on purpose: build() writes what it uses
    char bytes[kMaxFieldNameLength + 1 + 8];
    std::string source;  // the name `bytes` holds the mapping of, when mappedLength > 0
    unsigned char mappedLength = 0;
    bool sourceWithCaller = false;
  };

  // One field's pieces in iov_ (PRIORITY's one piece, or a slot's head, value and line feed).
  struct Span {
    std::size_t firstIov;
    std::size_t iovs;
    std::size_t bytes;
    Slot* slot;  // nullptr for PRIORITY
    const char* value;
    std::size_t valueSize;
    unsigned char nameLength;
    bool plain;
  };

  // Where the value of each field to send is: a text value where the caller has it (`at` is
  // kReferenced), any other in texts_ (a field's ERRNO follows it, as one of its own).
  static constexpr std::size_t kReferenced = static_cast<std::size_t>(-1);
  struct ValueText {
    std::size_t at;
    std::size_t size;
    bool withErrno;  // the next one is its ERRNO
  };
  // Writes the texts of the values that are not texts into texts_, and where each value is into
  // valueTexts_; returns the number of fields to send (ERRNO included).
  std::size_t writeValueTexts(structlog::Fields fields);
  void addField(Slot& slot, std::size_t nameLength, std::string_view value);
  // Writes the field of `span` in the binary form from now on (8 bytes longer).
  void makeBinary(Span& span) noexcept;
  void addCallSite(const base::SourceLocation& where, bool file, bool line, bool function);
  void add(const void* data, std::size_t length) noexcept {
    iov_[iovCount_++] = {const_cast<void*>(data), length};
    size_ += length;
  }

  char priority_[24];
  char priorityBinary_[40];  // PRIORITY in the binary form, when placeForFile() needs it
  char line_[16];
  std::vector<Slot> slots_;
  std::vector<struct iovec> iov_;     // sized for the entry ahead; the first iovCount_ are used
  std::vector<Span> spans_;           // the fields in the order built
  std::vector<struct iovec> placed_;  // placeForFile()'s order, then swapped with iov_
  std::size_t iovCount_ = 0;
  std::string flat_;
  std::string texts_;                  // the values' texts that the caller does not have
  std::vector<ValueText> valueTexts_;  // one a field to send
  std::size_t size_ = 0;
  std::size_t fieldCount_ = 0;
};

// The distance the kernel copies a value at into a file: (file offset - source address) modulo
// the page size (4096 on every processor this matters on). fastCopyDistance holds for the
// distances at which the copy into the page cache ("rep movsb" on x86) runs at full speed: 0, and
// every distance from 64 ahead to 64 behind; the copy is slower within 63 bytes either side
// (how much slower: BENCHMARKS.md, "Large entries: where the message lands").
inline std::size_t copyDistance(std::size_t fileOffset, const void* source) noexcept {
  return (fileOffset - reinterpret_cast<std::uintptr_t>(source)) & 4095;
}
inline bool fastCopyDistance(std::size_t distance) noexcept {
  return distance == 0 || (distance >= 64 && distance <= 4096 - 64);
}
// Values smaller than this are not placed: their copy is too short for its speed to matter.
inline constexpr std::size_t kPlacedValueMin = 64 * 1024;

// The entry as `parts.build` with the same arguments describes it, in one string.
std::string encode(Priority priority, std::string_view message, structlog::Fields fields,
                   const std::optional<base::SourceLocation>& caller, const Identified* identified);

// Writes the mapped form of `name` (see fieldName) to `out`, which has room for
// kMaxFieldNameLength bytes; returns its length (never 0).
[[nodiscard]] std::size_t mapFieldName(std::string_view name, char* out,
                                       bool withCaller = false) noexcept;

// Creates a close-on-exec memfd that allows sealing. Returns the descriptor, or -1 with `ec` set;
// `unavailable` tells that memfd itself is missing or forbidden here (ENOSYS, EINVAL, EPERM,
// EACCES), as opposed to a failure such as EMFILE that the file form would meet too.
[[nodiscard]] int openMemfd(std::error_code& ec, bool& unavailable) noexcept;
// Seals a written memfd against writing, growing and shrinking, and against further seals: the
// form journald takes from any sender without looking at a path.
[[nodiscard]] std::error_code sealMemfd(int fd, bool& unavailable) noexcept;

// Opens an unnamed read-write file in `dir` with mode 0600, close-on-exec: O_TMPFILE when
// `tryTmpfile` is set and the file system allows it, else mkostemp(3) followed at once by
// unlink(2). Returns the descriptor, or -1 with `ec` set.
[[nodiscard]] int openShmFile(const std::string& dir, bool tryTmpfile,
                              std::error_code& ec) noexcept;

// Whether journald reads the (unsealed) file behind `fd` from this process: always for a sender
// whose user is root; for any other sender only where the file's path, as /proc/self/fd shows
// it, lies directly in /dev/shm, /tmp or /var/tmp. A path that cannot be read counts as refused.
[[nodiscard]] bool journaldReadsFile(int fd) noexcept;

// Writes the iovecs (`size` bytes in all) to `fd` with io::writevAll: every byte, retried after
// EINTR and short writes, and an error (EFBIG), never a SIGXFSZ, at the file-size limit.
[[nodiscard]] std::error_code writeIovecs(int fd, const struct iovec* iov, std::size_t count,
                                          std::size_t size) noexcept;

}  // namespace platform::journal::internal
