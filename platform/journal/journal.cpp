#include <fcntl.h>
#include <panel-platform/base/kept_buffer.h>
#include <panel-platform/base/mutex.h>
#include <panel-platform/base/never_destroyed.h>
#include <panel-platform/base/once.h>
#include <panel-platform/base/place_category.h>
#include <panel-platform/base/swar.h>
#include <panel-platform/base/thread_cache.h>
#include <panel-platform/io/wait.h>
#include <panel-platform/io/write_all.h>
#include <panel-platform/journal/journal.h>
#include <panel-platform/journal/journal_internal.h>
#include <panel-platform/unicode/unicode.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>

namespace platform::journal {
namespace {

// The send buffer the client asks for, as libsystemd's client does; the kernel caps it at
// net.core.wmem_max (times two). Entries up to the resulting size go as one datagram.
constexpr int kWantedSendBuffer = 8 * 1024 * 1024;

class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "platform.journal"; }

  std::string message(int value) const override {
    switch (static_cast<Errc>(value)) {
      case Errc::NotInitialized:
        return "could not initialize socket to journald";
      case Errc::NotReading:
        return "journald is not reading its socket: entry dropped";
      case Errc::TooManyFields:
        return "journal entry has more fields than journald stores (1025)";
      case Errc::EntryTooLarge:
        return "journal entry is larger than journald stores (64 MiB)";
      case Errc::FileRefused:
        return "journal entry too large for a datagram, memfd unavailable, and journald refuses "
               "the shm file from this user (only files directly in /dev/shm, /tmp or /var/tmp)";
      case Errc::IdentifierControl:
        return "journal identifier holds a control character";
      case Errc::IdentifierInvalidUtf8:
        return "journal identifier is not valid UTF-8";
      case Errc::IdentifierTooLong:
        return "journal identifier is longer than 255 bytes";
    }
    return "unknown journal error";
  }

  std::error_condition default_error_condition(int value) const noexcept override {
    switch (static_cast<Errc>(value)) {
      case Errc::NotReading:
        return std::errc::timed_out;
      case Errc::TooManyFields:
        return std::errc::argument_list_too_long;
      case Errc::EntryTooLarge:
        return std::errc::message_size;
      case Errc::FileRefused:
        return std::errc::permission_denied;
      case Errc::IdentifierControl:
      case Errc::IdentifierInvalidUtf8:
      case Errc::IdentifierTooLong:
        return std::errc::invalid_argument;
      default:
        return {value, *this};
    }
  }
};

std::error_code lastError() noexcept {
  return {errno, std::generic_category()};
}

void closeKeepingErrno(int fd) noexcept {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

struct iovec piece(const void* data, std::size_t length) noexcept {
  return {const_cast<void*>(data), length};
}

constexpr std::string_view kNewline = "\n";

// Constant-initialised and never destroyed, so that codes stay valid in static constructors and
// destructors, and no first use has a guard for a fork to catch taken.
constinit const base::NeverDestroyed<Category> categoryStorage;

}  // namespace

const std::error_category& category() noexcept {
  return *categoryStorage;
}

std::error_code make_error_code(Errc e) noexcept {
  return {static_cast<int>(e), category()};
}

// ---- Encoding --------------------------------------------------------------------------------

namespace internal {

namespace {

// What each ASCII byte becomes in a journal field name; bytes from 0x80 start a UTF-8 sequence
// and are handled apart.
constexpr std::array<char, 128> kNameChar = [] {
  std::array<char, 128> t{};
  for (int c = 0; c < 128; ++c) {
    if (c >= 'a' && c <= 'z') {
      t[c] = static_cast<char>(c - 'a' + 'A');
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
      t[c] = static_cast<char>(c);
    } else {
      t[c] = '_';
    }
  }
  return t;
}();

// The names the client writes itself: an entry field must not take them.
bool isReserved(const char* mapped, std::size_t n, bool withCaller) noexcept {
  switch (n) {
    case 7:
      return std::memcmp(mapped, "MESSAGE", 7) == 0;
    case 8:
      return std::memcmp(mapped, "PRIORITY", 8) == 0;
    case 9:
      return withCaller && std::memcmp(mapped, "CODE_", 5) == 0 &&
             (std::memcmp(mapped + 5, "FILE", 4) == 0 || std::memcmp(mapped + 5, "LINE", 4) == 0 ||
              std::memcmp(mapped + 5, "FUNC", 4) == 0);
    default:
      return false;
  }
}

// One character of a name from its first byte at `p` (a code point for a valid UTF-8 sequence,
// else one byte); advances `p` past it.
inline char mapChar(const char*& p, const char* end) noexcept {
  const auto c = static_cast<unsigned char>(*p);
  if (c < 0x80) {
    ++p;
    return kNameChar[c];
  }
  char32_t cp;
  const std::size_t len =
      unicode::decodeUtf8(std::string_view(p, static_cast<std::size_t>(end - p)), cp);
  p += len == 0 ? 1 : len;
  return '_';
}

// Eight ASCII bytes of a name at once, each mapped as kNameChar does.
using base::swar::inRange;
constexpr std::uint64_t kHigh = base::swar::kHighBits;

constexpr std::uint64_t mapWord(std::uint64_t x) noexcept {
  const std::uint64_t lower = inRange(x, 'a', 'z');
  const std::uint64_t kept = inRange(x, 'A', 'Z') | inRange(x, '0', '9') | inRange(x, '_', '_');
  const std::uint64_t y = x - (lower >> 2);  // 0x20 off each lower-case letter
  const std::uint64_t other = (kHigh & ~(lower | kept)) >> 7;
  const std::uint64_t otherBytes = other * 0xFF;
  return (y & ~otherBytes) | (other * '_');
}

}  // namespace

std::size_t mapFieldName(std::string_view name, char* out, bool withCaller) noexcept {
  // Written straight into `out`; only the first 64 mapped characters can survive, so the walk
  // stops there.
  const char* p = name.data();
  const char* const end = p + name.size();
  std::size_t n = 0;
  if (p < end) {
    const char first = mapChar(p, end);
    if (first != '_') out[n++] = first;  // the one leading "_" is dropped
  }
  // Eight bytes at a time while they are ASCII and there is room, then byte by byte.
  while (end - p >= 8 && kMaxFieldNameLength - n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if ((word & kHigh) != 0) break;
    word = mapWord(word);
    std::memcpy(out + n, &word, 8);
    n += 8;
    p += 8;
  }
  while (n < kMaxFieldNameLength && p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      out[n++] = kNameChar[c];
      ++p;
    } else {
      out[n++] = mapChar(p, end);
    }
  }

  const bool valid = n > 0 && out[0] != '_' && !(out[0] >= '0' && out[0] <= '9') &&
                     !isReserved(out, n, withCaller);
  if (valid) return n;
  constexpr std::string_view kPrefix = "FIELD_";
  const std::size_t keep = std::min(n, kMaxFieldNameLength - kPrefix.size());
  std::memmove(out + kPrefix.size(), out, keep);
  std::memcpy(out, kPrefix.data(), kPrefix.size());
  return kPrefix.size() + keep;
}

void EntryParts::addField(Slot& slot, std::size_t nameLength, std::string_view value) {
  const std::size_t firstIov = iovCount_;
  const std::size_t sizeBefore = size_;
  // A long value goes in the binary form without a look for a line feed: a scan of a 4 MiB value
  // costs a tenth of its send.
  const bool plain = value.size() <= kPlainValueMax && value.find('\n') == std::string_view::npos;
  if (plain) {
    slot.bytes[nameLength] = '=';
    add(slot.bytes, nameLength + 1);
  } else {
    slot.bytes[nameLength] = '\n';
    std::uint64_t length = value.size();
    for (std::size_t b = 0; b < 8; ++b) {
      slot.bytes[nameLength + 1 + b] = static_cast<char>(length & 0xFF);
      length >>= 8;
    }
    add(slot.bytes, nameLength + 1 + 8);
  }
  if (!value.empty()) add(value.data(), value.size());
  add(kNewline.data(), kNewline.size());
  spans_.push_back({firstIov, iovCount_ - firstIov, size_ - sizeBefore, &slot, value.data(),
                    value.size(), static_cast<unsigned char>(nameLength), plain});
}

void EntryParts::makeBinary(Span& span) noexcept {
  struct iovec& head = iov_[span.firstIov];
  if (span.slot == nullptr) {
    // PRIORITY=<digits>\n, one piece, becomes PRIORITY\n<length><digits>\n.
    const char* digits = static_cast<const char*>(head.iov_base) + 9;
    std::uint64_t length = head.iov_len - 10;
    std::memcpy(priorityBinary_, "PRIORITY\n", 9);
    std::memcpy(priorityBinary_ + 17, digits, length + 1);
    for (std::size_t b = 0; b < 8; ++b) {
      priorityBinary_[9 + b] = static_cast<char>(length & 0xFF);
      length >>= 8;
    }
    head = piece(priorityBinary_, head.iov_len + 8);
  } else {
    char* bytes = span.slot->bytes;
    bytes[span.nameLength] = '\n';
    std::uint64_t length = span.valueSize;
    for (std::size_t b = 0; b < 8; ++b) {
      bytes[span.nameLength + 1 + b] = static_cast<char>(length & 0xFF);
      length >>= 8;
    }
    head.iov_len = span.nameLength + 1u + 8u;
  }
  span.bytes += 8;
  span.plain = false;
  size_ += 8;
}

void EntryParts::placeForFile() {
  if (spans_.empty()) return;
  std::size_t large = 0;
  for (std::size_t i = 1; i < spans_.size(); ++i) {
    if (spans_[i].valueSize > spans_[large].valueSize) large = i;
  }
  const Span& big = spans_[large];
  if (big.valueSize < kPlacedValueMin) return;
  // The bytes in front of the value in its own field: its name, "\n" and the length.
  const std::size_t head = big.bytes - big.valueSize - 1;
  std::size_t before = 0;
  for (std::size_t i = 0; i < large; ++i) before += spans_[i].bytes;
  if (fastCopyDistance(copyDistance(before + head, big.value))) return;

  // Put in front of it the first k other fields in their order (k from 0), the first j (at most
  // 8) of those that are plain written in the binary form (8 bytes more each), and take the first
  // layout that is fast, else the one of the largest distance (a destination a little behind its
  // source is slowed least).
  // Widened, the entry stays within what the client promises journald stores.
  const std::size_t maxWidened = size_ + 8 * 8 <= kMaxEntrySize ? 8 : 0;
  std::size_t bestK = 0;
  std::size_t bestJ = 0;
  std::size_t bestDistance = copyDistance(head, big.value);
  bool found = fastCopyDistance(bestDistance);
  std::size_t prefix = 0;
  std::size_t plainSeen = 0;
  for (std::size_t k = 1, i = 0; !found && i < spans_.size(); ++i) {
    if (i == large) continue;
    prefix += spans_[i].bytes;
    plainSeen += spans_[i].plain ? 1 : 0;
    for (std::size_t j = 0; j <= std::min(plainSeen, maxWidened); ++j) {
      const std::size_t distance = copyDistance(prefix + 8 * j + head, big.value);
      if (fastCopyDistance(distance) || distance > bestDistance) {
        bestK = k;
        bestJ = j;
        bestDistance = distance;
        if (fastCopyDistance(distance)) {
          found = true;
          break;
        }
      }
    }
    ++k;
  }

  // The first bestK other fields (the first bestJ plain ones of them widened), the large one,
  // then the rest, each field's pieces in their order.
  placed_.resize(iovCount_);
  std::size_t out = 0;
  const auto copySpan = [&](const Span& span) {
    for (std::size_t p = 0; p < span.iovs; ++p) placed_[out++] = iov_[span.firstIov + p];
  };
  std::size_t taken = 0;
  std::size_t widened = 0;
  std::size_t i = 0;
  for (; taken < bestK; ++i) {
    if (i == large) continue;
    if (widened < bestJ && spans_[i].plain) {
      makeBinary(spans_[i]);
      ++widened;
    }
    copySpan(spans_[i]);
    ++taken;
  }
  copySpan(big);
  for (; i < spans_.size(); ++i) {
    if (i != large) copySpan(spans_[i]);
  }
  // Every piece of the entry belongs to one field, so none is lost or doubled.
  iov_.swap(placed_);
  spans_.clear();  // they index the old order: placed once per build
}

void EntryParts::addCallSite(const base::SourceLocation& where, bool file, bool line,
                             bool function) {
  if (file) {
    const char* name = where.file_name();
    std::memcpy(slots_[1].bytes, "CODE_FILE", 9);
    addField(slots_[1], 9, name == nullptr ? std::string_view() : std::string_view(name));
  }
  if (line) {
    const char* lineEnd = std::to_chars(line_, line_ + sizeof line_, where.line()).ptr;
    std::memcpy(slots_[2].bytes, "CODE_LINE", 9);
    addField(slots_[2], 9, std::string_view(line_, static_cast<std::size_t>(lineEnd - line_)));
  }
  if (function) {
    const char* name = where.function_name();
    std::memcpy(slots_[3].bytes, "CODE_FUNC", 9);
    addField(slots_[3], 9, name == nullptr ? std::string_view() : std::string_view(name));
  }
  fieldCount_ += static_cast<std::size_t>(file) + line + function;
}

std::size_t EntryParts::writeValueTexts(structlog::Fields fields) {
  texts_.clear();
  valueTexts_.clear();
  for (const structlog::Field& field : fields) {
    const structlog::Value& value = field.value;
    if (value.kind() == structlog::Value::Kind::Text) {
      valueTexts_.push_back({kReferenced, 0, false});
      continue;
    }
    const std::size_t at = texts_.size();
    value.appendText(texts_);
    // The number as sd_journal_perror sends it, for the categories whose values are errno's.
    const std::error_code ec = value.asErrorCode();
    const bool withErrno =
        value.kind() == structlog::Value::Kind::ErrorCode &&
        (ec.category() == std::generic_category() || ec.category() == std::system_category());
    valueTexts_.push_back({at, texts_.size() - at, withErrno});
    if (withErrno) {
      char digits[16];
      char* end = std::to_chars(digits, digits + sizeof digits, ec.value()).ptr;
      const std::size_t errnoAt = texts_.size();
      texts_.append(digits, static_cast<std::size_t>(end - digits));
      valueTexts_.push_back({errnoAt, static_cast<std::size_t>(end - digits), false});
    }
  }
  return valueTexts_.size();
}

void EntryParts::build(Priority priority, std::string_view message, structlog::Fields fields,
                       const std::optional<base::SourceLocation>& caller,
                       const Identified* identified) {
  iovCount_ = 0;
  size_ = 0;
  spans_.clear();
  const bool withCaller = caller.has_value();
  // The values' texts first: every pointer into texts_ is taken once it is whole.
  const std::size_t sent = writeValueTexts(fields);
  // One slot for MESSAGE, three for the call site (used or not, so that a field keeps its slot
  // and its remembered name from one build to the next), one for SYSLOG_IDENTIFIER, one per
  // field (ERRNO included); resized before any pointer into them is taken.
  constexpr std::size_t kFixedSlots = 5;
  slots_.resize(sent + kFixedSlots);
  // PRIORITY, then at most three pieces a slot.
  if (iov_.size() < 1 + 3 * slots_.size()) iov_.resize(1 + 3 * slots_.size());

  char* p = priority_;
  std::memcpy(p, "PRIORITY=", 9);
  p += 9;
  p = std::to_chars(p, priority_ + sizeof priority_ - 1, priority.value()).ptr;
  *p++ = '\n';
  add(priority_, static_cast<std::size_t>(p - priority_));
  spans_.push_back({0, 1, iov_[0].iov_len, nullptr, priority_ + 9,
                    static_cast<std::size_t>(p - priority_) - 10, 0, true});

  std::memcpy(slots_[0].bytes, "MESSAGE", 7);
  addField(slots_[0], 7, message);
  fieldCount_ = 2;

  if (withCaller) addCallSite(*caller, true, true, true);

  std::size_t s = kFixedSlots;
  std::size_t v = 0;
  const auto addNamed = [&](std::string_view name, std::string_view value) {
    Slot& slot = slots_[s++];
    if (slot.mappedLength == 0 || slot.sourceWithCaller != withCaller || slot.source != name) {
      slot.mappedLength = 0;  // while `source` is being replaced
      const std::size_t length = mapFieldName(name, slot.bytes, withCaller);
      slot.source.assign(name);
      slot.sourceWithCaller = withCaller;
      slot.mappedLength = static_cast<unsigned char>(length);
    }
    addField(slot, slot.mappedLength, value);
  };
  const auto textOf = [&](const ValueText& t) {
    return std::string_view(texts_.data() + t.at, t.size);
  };
  for (const structlog::Field& field : fields) {
    const ValueText& t = valueTexts_[v++];
    addNamed(field.name, t.at == kReferenced ? field.value.asText() : textOf(t));
    if (t.withErrno) addNamed("ERRNO", textOf(valueTexts_[v++]));
  }
  fieldCount_ += sent;

  if (identified != nullptr) {
    // The entry's own SYSLOG_IDENTIFIER and CODE_ fields win over the client's: only the
    // missing ones are added after the fields. (A pass of its own, so that entries of a client
    // never identified do not pay for it.)
    bool ownIdentifier = false;
    bool ownFile = withCaller;
    bool ownLine = withCaller;
    bool ownFunction = withCaller;
    for (std::size_t i = kFixedSlots; i < s; ++i) {
      const std::string_view mapped(slots_[i].bytes, slots_[i].mappedLength);
      if (mapped.size() == 9 && mapped.substr(0, 5) == "CODE_") {
        ownFile |= mapped == "CODE_FILE";
        ownLine |= mapped == "CODE_LINE";
        ownFunction |= mapped == "CODE_FUNC";
      } else {
        ownIdentifier |= mapped == "SYSLOG_IDENTIFIER";
      }
    }
    if (!ownIdentifier) {
      std::memcpy(slots_[4].bytes, "SYSLOG_IDENTIFIER", 17);
      addField(slots_[4], 17, identified->identifier);
      ++fieldCount_;
    }
    addCallSite(identified->where, !ownFile, !ownLine, !ownFunction);
  }
}

void EntryParts::appendTo(std::string& out) const {
  out.reserve(out.size() + size_);
  for (std::size_t i = 0; i < iovCount_; ++i) {
    out.append(static_cast<const char*>(iov_[i].iov_base), iov_[i].iov_len);
  }
}

void EntryParts::flatten() {
  flat_.clear();
  appendTo(flat_);
  iov_[0] = piece(flat_.data(), flat_.size());
  iovCount_ = 1;
  spans_.clear();  // one piece now: nothing left to place
}

void EntryParts::release() noexcept {
  iovCount_ = 0;
  size_ = 0;
  // A thread keeps its parts for its lifetime; a flattened multi-megabyte entry, or the slots of
  // an entry with hundreds of fields, should not be.
  base::releaseIfLarge(flat_);
  base::releaseIfLarge(slots_);
  base::releaseIfLarge(iov_);
  base::releaseIfLarge(spans_);
  base::releaseIfLarge(placed_);
  base::releaseIfLarge(texts_);
  base::releaseIfLarge(valueTexts_);
}

namespace {

ssize_t realSendmsg(int fd, const struct msghdr* msg, int flags) {
  return ::sendmsg(fd, msg, flags);
}
int realMemfdCreate(const char* name, unsigned int flags) {
  return ::memfd_create(name, flags);
}
int realAddSeals(int fd, int seals) {
  return ::fcntl(fd, F_ADD_SEALS, seals);
}

constexpr SysCalls kReal{&realSendmsg, &realMemfdCreate, &realAddSeals};

}  // namespace

constinit const SysCalls kRealSysCalls = kReal;
constinit SysCalls sysCalls = kReal;

namespace {

bool memfdMissing(int error) noexcept {
  return error == ENOSYS || error == EINVAL || error == EPERM || error == EACCES;
}

}  // namespace

int openMemfd(std::error_code& ec, bool& unavailable) noexcept {
  const int fd = sysCalls.memfdCreate("journal-entry", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd >= 0) return fd;
  unavailable = memfdMissing(errno);
  ec = lastError();
  return -1;
}

std::error_code sealMemfd(int fd, bool& unavailable) noexcept {
  // EBUSY: the kernel found a page of the file still referenced after waiting for it (a page in
  // another CPU's batch, under migration); the reference is short-lived, so the seal is tried
  // again a few times before the entry fails.
  constexpr int kAttempts = 4;
  for (int attempt = 1;; ++attempt) {
    if (sysCalls.addSeals(fd, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0) {
      return {};
    }
    if (errno != EBUSY || attempt == kAttempts) break;
  }
  unavailable = memfdMissing(errno);
  return lastError();
}

bool journaldReadsFile(int fd) noexcept {
  // journald looks at the sender's user in the credentials the kernel attaches: the real uid.
  if (::getuid() == 0) return true;
  char link[32];
  const auto end = std::to_chars(link, link + sizeof link - 1, fd).ptr;
  char procPath[48] = "/proc/self/fd/";
  std::memcpy(procPath + 14, link, static_cast<std::size_t>(end - link));
  procPath[14 + (end - link)] = '\0';
  char target[4096];
  const ssize_t n = ::readlink(procPath, target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return false;
  const std::string_view path(target, static_cast<std::size_t>(n));
  for (const std::string_view dir :
       {std::string_view("/dev/shm/"), std::string_view("/tmp/"), std::string_view("/var/tmp/")}) {
    if (path.size() > dir.size() && path.substr(0, dir.size()) == dir) {
      // Directly in it: a file name, not a path into a subdirectory.
      return path.find('/', dir.size()) == std::string_view::npos;
    }
  }
  return false;
}

int openShmFile(const std::string& dir, bool tryTmpfile, std::error_code& ec) noexcept {
  // The umask can only take bits away from 0600; fchmod makes the mode exactly 0600. A failure
  // leaves it stricter, which is harmless, so it is not an error.
  if (tryTmpfile) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)::fchmod(fd, 0600);
      return fd;
    }
    // Refused (a file system without O_TMPFILE, or the directory itself is unusable): the
    // named file below either works or reports why the directory cannot be used.
  }
  std::string path;
  try {
    path = dir + "/journal-XXXXXX";
  } catch (const std::bad_alloc&) {
    ec = std::make_error_code(std::errc::not_enough_memory);
    return -1;
  }
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);  // created with mode 0600 at most
  if (fd < 0) {
    ec = lastError();
    return -1;
  }
  if (::unlink(path.c_str()) != 0) {
    ec = lastError();
    closeKeepingErrno(fd);
    return -1;
  }
  (void)::fchmod(fd, 0600);
  return fd;
}

std::error_code writeIovecs(int fd, const struct iovec* iov, std::size_t count,
                            std::size_t /*size*/) noexcept {
  return io::writevAll(fd, iov, count);
}

std::string encode(Priority priority, std::string_view message, structlog::Fields fields,
                   const std::optional<base::SourceLocation>& caller,
                   const Identified* identified) {
  EntryParts parts;
  parts.build(priority, message, fields, caller, identified);
  std::string out;
  parts.appendTo(out);
  return out;
}

}  // namespace internal

std::string fieldName(std::string_view name, bool withCaller) {
  char out[kMaxFieldNameLength];
  return std::string(out, internal::mapFieldName(name, out, withCaller));
}

void appendFieldName(std::string& out, std::string_view name, bool withCaller) {
  char mapped[kMaxFieldNameLength];
  out.append(mapped, internal::mapFieldName(name, mapped, withCaller));
}

std::string encodeEntry(Priority priority, std::string_view message, structlog::Fields fields,
                        const std::optional<base::SourceLocation>& caller) {
  return internal::encode(priority, message, fields, caller, nullptr);
}

// ---- Sending ---------------------------------------------------------------------------------

Client::Client(std::string socketPath, std::string shmDir)
    : socketPath_(std::move(socketPath)),
      shmDir_(std::move(shmDir)),
      socketErrors_(&base::placeCategory("journal socket " + socketPath_, "journal socket")),
      fileErrors_(&base::placeCategory("journal file in " + shmDir_, "journal file")),
      memfdErrors_(&base::placeCategory("journal memfd", "journal memfd")) {
  address_.sun_family = AF_UNIX;
  if (socketPath_.empty()) {  // would name the abstract address ""
    addressError_ = socketError(EINVAL);
    return;
  }
  if (socketPath_.size() >= sizeof(address_.sun_path)) {
    addressError_ = socketError(ENAMETOOLONG);
    return;
  }
  std::memcpy(address_.sun_path, socketPath_.data(), socketPath_.size());
  addressLength_ =
      static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + socketPath_.size() + 1);
}

Client::~Client() {
  const int fd = fdOf(socket_.exchange(0));
  if (fd >= 0) ::close(fd);
}

std::error_code Client::socketError(int error) const noexcept {
  return {error, *socketErrors_};
}

namespace {

// The steady clock's reading in nanoseconds: what start() leaves for probe() to compare.
std::int64_t steadyNanoseconds() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::error_code Client::start() noexcept {
  if (socket_.load(std::memory_order_acquire) != 0) return {};
  // Blocking, as libsystemd's socket is, so that a full queue or send buffer is waited for in
  // sendmsg itself; the send timeout below bounds that wait.
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return socketError(errno);
  // Autobind: with only the family given, the kernel picks an abstract address.
  struct sockaddr_un local {};
  local.sun_family = AF_UNIX;
  if (::bind(fd, reinterpret_cast<const struct sockaddr*>(&local), sizeof(sa_family_t)) != 0) {
    const std::error_code ec = socketError(errno);
    ::close(fd);
    return ec;
  }
  const auto waitUs = std::chrono::duration_cast<std::chrono::microseconds>(kSendWait).count();
  struct timeval timeout {};
  timeout.tv_sec = static_cast<time_t>(waitUs / 1000000);
  timeout.tv_usec = static_cast<suseconds_t>(waitUs % 1000000);
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
    // Without the timeout a send could block for as long as journald does not read.
    const std::error_code ec = socketError(errno);
    ::close(fd);
    return ec;
  }
  // Advisory: a smaller buffer only sends more entries by descriptor.
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kWantedSendBuffer, sizeof kWantedSendBuffer);
  int sendBuffer = 0;
  socklen_t optLength = sizeof sendBuffer;
  if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, &optLength) != 0) sendBuffer = 0;

  // Connected now where journald is there already; otherwise the first send connects it.
  bool connected = false;
  int connectErrno = 0;
  if (!addressError_) {
    int rc;
    do {
      rc = ::connect(fd, reinterpret_cast<const struct sockaddr*>(&address_), addressLength_);
    } while (rc != 0 && errno == EINTR);
    connected = rc == 0;
    connectErrno = rc == 0 ? 0 : errno;
  }

  // The descriptor and the limit in one word: no send sees the one without the other.
  const std::uint64_t word =
      static_cast<std::uint64_t>(static_cast<std::uint32_t>(std::max(sendBuffer, 0))) << 32 |
      static_cast<std::uint32_t>(fd + 1);
  // Published under the connect lock with whether it is connected: a send that sees the word
  // before connected_ waits in connectSocket() for this and does not connect the socket a second
  // time while others send on it.
  {
    base::MutexLock lock(connectMu_);
    std::uint64_t expected = 0;
    if (!socket_.compare_exchange_strong(expected, word, std::memory_order_acq_rel)) {
      ::close(fd);  // another thread started the client first
      return {};
    }
    if (connected) connected_.store(true, std::memory_order_release);
  }
  if (!addressError_) {
    startConnectAt_.store(steadyNanoseconds(), std::memory_order_relaxed);
    startConnect_.store(connectErrno + 1, std::memory_order_release);
  }
  return {};
}

bool Client::started() const noexcept {
  return socket_.load(std::memory_order_acquire) != 0;
}

// The socket word, the socket made first where start() was never called; 0 where it cannot be.
std::uint64_t Client::ensureStarted() noexcept {
  const std::uint64_t word = socket_.load(std::memory_order_acquire);
  if (word != 0) return word;
  if (start()) return 0;
  return socket_.load(std::memory_order_acquire);
}

namespace {

// Why `name` cannot be an identifier, or no error.
std::error_code checkIdentifier(std::string_view name) noexcept {
  if (name.size() > kMaxIdentifierLength) return Errc::IdentifierTooLong;
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return Errc::IdentifierControl;
    if (c < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    const std::size_t n = unicode::decodeUtf8(name.substr(i), cp);
    if (n == 0) return Errc::IdentifierInvalidUtf8;
    if (cp >= 0x80 && cp <= 0x9F) return Errc::IdentifierControl;
    i += n;
  }
  return {};
}

}  // namespace

std::error_code Client::identify(std::string_view name) noexcept {
  if (name.empty()) name = program_invocation_short_name;
  if (const std::error_code ec = checkIdentifier(name)) return ec;
  try {
    auto identity = std::make_shared<const std::string>(name);
    {
      base::MutexLock lock(identityMu_);
      identity_.swap(identity);
    }
    identified_.store(true, std::memory_order_release);
    return {};  // the old name, if any, goes here or with the last send that holds it
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

std::string Client::identifier() const {
  if (!identified_.load(std::memory_order_acquire)) return {};
  base::MutexLock lock(identityMu_);
  return identity_ ? *identity_ : std::string();
}

std::error_code Client::probe() noexcept {
  if (ensureStarted() == 0) return Errc::NotInitialized;
  if (addressError_) return addressError_;
  // Just after start(), its own connect to the path answers: the same question, a moment ago.
  if (const int started = startConnect_.exchange(0, std::memory_order_acq_rel); started != 0) {
    const std::int64_t age = steadyNanoseconds() - startConnectAt_.load(std::memory_order_relaxed);
    if (age >= 0 && age < std::chrono::nanoseconds(kStartAnswers).count()) {
      return started == 1 ? std::error_code() : socketError(started - 1);
    }
  }
  // A socket of its own, so that the client's socket stays unconnected.
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return socketError(errno);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const struct sockaddr*>(&address_), addressLength_);
  } while (rc != 0 && errno == EINTR);
  const std::error_code ec = rc == 0 ? std::error_code() : socketError(errno);
  ::close(fd);
  return ec;
}

// Connects the client's socket to the path (again): from then on its sends need no lookup of
// the path.
std::error_code Client::connectSocket(int fd, bool again) noexcept {
  base::MutexLock lock(connectMu_);
  // Another thread may have connected it while this one waited.
  if (!again && connected_.load(std::memory_order_acquire)) return {};
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const struct sockaddr*>(&address_), addressLength_);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return socketError(errno);
  connected_.store(true, std::memory_order_release);
  return {};
}

// One datagram, to the connected peer. A peer that is gone is connected again, and the datagram
// tried once more: ECONNREFUSED (the peer's socket is closed; the kernel has disconnected ours),
// ECONNRESET (the error a dying journald left on our socket, handed to this send; the datagram
// was not queued), ENOTCONN and EDESTADDRREQ (another thread's reconnect failed). None of them
// queued the datagram, so the second try cannot store it twice.
std::error_code Client::sendMessage(int fd, struct msghdr& msg) noexcept {
  if (!connected_.load(std::memory_order_acquire)) {
    if (std::error_code ec = connectSocket(fd, false)) return ec;
  }
  std::error_code ec = sendOnce(fd, msg);
  if (ec == std::errc::connection_refused || ec == std::errc::connection_reset ||
      ec == std::errc::not_connected || ec == std::errc::destination_address_required) {
    connected_.store(false, std::memory_order_relaxed);
    if (std::error_code reconnect = connectSocket(fd, true)) return reconnect;
    ec = sendOnce(fd, msg);
  }
  return ec;
}

// The socket is blocking with a send timeout of kSendWait, so a full receive queue (or a send
// buffer full of datagrams journald has not read yet) is waited for in sendmsg, for kSendWait at
// most; EAGAIN then means the time ran out. When that happens the entry is dropped and the client
// remembers it (stalled_): until a datagram gets through again, sends do not wait.
std::error_code Client::sendOnce(int fd, struct msghdr& msg) noexcept {
  const bool stalled = stalled_.load(std::memory_order_relaxed);
  const ssize_t n =
      internal::sysCalls.sendmsg(fd, &msg, MSG_NOSIGNAL | (stalled ? MSG_DONTWAIT : 0));
  if (n >= 0) {
    if (stalled) stalled_.store(false, std::memory_order_relaxed);
    return {};
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    if (!stalled) stalled_.store(true, std::memory_order_relaxed);
    return Errc::NotReading;
  }
  if (errno == EINTR) return waitAndSend(msg);
  return socketError(errno);
}

// A signal cut the wait in sendmsg short (a socket with a send timeout is never restarted). The
// rest of the wait goes through a short-lived socket connected to the path: poll(2) on an
// unconnected datagram socket does not look at the receiver's queue. It sends the datagram
// itself once poll says there is room, within kSendWait.
std::error_code Client::waitAndSend(const struct msghdr& msg) noexcept {
  const int conn = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (conn < 0) return socketError(errno);
  // Advisory, as for the client's own socket.
  (void)::setsockopt(conn, SOL_SOCKET, SO_SNDBUF, &kWantedSendBuffer, sizeof kWantedSendBuffer);
  int rc;
  do {
    rc = ::connect(conn, reinterpret_cast<const struct sockaddr*>(&address_), addressLength_);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const std::error_code ec = socketError(errno);
    ::close(conn);
    return ec;
  }
  struct msghdr connected = msg;
  io::Deadline deadline(kSendWait);
  std::error_code result;
  for (;;) {
    const ssize_t n = internal::sysCalls.sendmsg(conn, &connected, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      stalled_.store(false, std::memory_order_relaxed);
      break;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      result = socketError(errno);
      break;
    }
    if (const std::error_code wait = io::waitWritable(conn, deadline)) {
      if (wait == std::errc::timed_out) {
        stalled_.store(true, std::memory_order_relaxed);
        result = Errc::NotReading;
      } else {
        result = socketError(wait.value());
      }
      break;
    }
  }
  ::close(conn);
  return result;
}

namespace {

// `ec` as an error of `category` where it is a system-call error, else as it is.
std::error_code placed(const std::error_code& ec, const std::error_category& category) noexcept {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return {ec.value(), category};
  }
  return ec;
}

}  // namespace

// The descriptor form: the entry in a sealed memfd, or where memfd is unavailable in an unnamed
// file in the shm directory, the descriptor in a datagram with an empty payload. journald reads
// the file from its start; the client closes its copy once it is sent.
std::error_code Client::sendFile(int fd, const struct iovec* iov, std::size_t iovCount,
                                 std::size_t size) noexcept {
  std::error_code ec;
  bool memfdUnavailable = false;
  int file = internal::openMemfd(ec, memfdUnavailable);
  if (file >= 0) {
    ec = internal::writeIovecs(file, iov, iovCount, size);
    if (!ec) ec = internal::sealMemfd(file, memfdUnavailable);
    if (ec) {
      ::close(file);
      file = -1;
      if (!memfdUnavailable) return placed(ec, *memfdErrors_);
    }
  } else if (!memfdUnavailable) {
    return placed(ec, *memfdErrors_);
  }
  if (file < 0) {
    ec.clear();
    file = internal::openShmFile(shmDir_, true, ec);
    if (file < 0) return placed(ec, *fileErrors_);
    if (!internal::journaldReadsFile(file)) {
      ::close(file);
      return Errc::FileRefused;
    }
    ec = placed(internal::writeIovecs(file, iov, iovCount, size), *fileErrors_);
  }
  if (!ec) {
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr msg {};
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    struct cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(cmsg), &file, sizeof(int));
    ec = sendMessage(fd, msg);
  }
  ::close(file);
  return ec;
}

std::error_code Client::send(Priority priority, std::string_view message, structlog::Fields fields,
                             const std::optional<base::SourceLocation>& caller,
                             base::SourceLocation where) noexcept {
  const std::uint64_t word = ensureStarted();
  if (word == 0) return Errc::NotInitialized;
  const int fd = fdOf(word);
  const std::size_t datagramLimit = static_cast<std::size_t>(word >> 32);
  if (addressError_) return addressError_;
  // PRIORITY, MESSAGE and the caller's three are fields too (identify()'s are counted below).
  if (fields.size() + 2 + (caller ? 3 : 0) > kMaxFields) return Errc::TooManyFields;
  // The texts alone already too large: refused before a byte of them is read.
  std::size_t valueBytes = message.size();
  for (const structlog::Field& field : fields) valueBytes += field.value.asText().size();
  if (valueBytes > kMaxEntrySize) return Errc::EntryTooLarge;
  try {
    // Held for the whole send: identify() may replace it meanwhile.
    std::shared_ptr<const std::string> identity;
    internal::Identified identified;
    if (identified_.load(std::memory_order_acquire)) {
      {
        base::MutexLock lock(identityMu_);
        identity = identity_;
      }
      if (identity) identified = {*identity, where};
    }
    // This thread's parts, reused by every send so that a send allocates nothing once warm; a
    // fresh one where the thread's is gone (a thread_local or static destructor) or in use.
    base::ThreadCache<internal::EntryParts>::Lease lease;
    internal::EntryParts& parts = *lease;
    parts.build(priority, message, fields, caller, identity ? &identified : nullptr);
    struct Release {
      internal::EntryParts& parts;
      ~Release() { parts.release(); }
    } release{parts};
    if (parts.fieldCount() > kMaxFields) return Errc::TooManyFields;
    if (parts.size() > kMaxEntrySize) return Errc::EntryTooLarge;

    // Larger than the send buffer: sendmsg would only say EMSGSIZE.
    if (parts.size() > datagramLimit) {
      parts.placeForFile();
      return sendFile(fd, parts.iov(), parts.iovCount(), parts.size());
    }
    if (parts.iovCount() > internal::kIovMax) parts.flatten();
    struct msghdr msg {};
    msg.msg_iov = const_cast<struct iovec*>(parts.iov());
    msg.msg_iovlen = parts.iovCount();
    std::error_code ec = sendMessage(fd, msg);
    if (ec == std::errc::message_size || ec == std::errc::no_buffer_space) {
      parts.placeForFile();
      ec = sendFile(fd, parts.iov(), parts.iovCount(), parts.size());
    }
    return ec;
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  } catch (...) {
    return std::make_error_code(std::errc::invalid_argument);  // a value's fmt::formatter threw
  }
}

Client& client() noexcept {
  static constinit base::LazyStatic<Client> instance;
  return instance.get([] { return Client(); });
}

std::error_code start() noexcept {
  return client().start();
}

}  // namespace platform::journal
