/*
 * Finds the .pub files of a directory and works out, from the key data itself, each key's kind,
 * size and fingerprint. listKeys reads a file, parsePublicKeyFile picks the line to use,
 * parsePublicKeyLine splits it into type, base64 and comment, and parseKey decodes the base64 and
 * walks its fields with a BlobReader. The type written on the line is accepted only if the blob
 * names the same one. A bad key becomes a failure inside its KeyFile and does not end the listing;
 * a directory that cannot be opened does.
 */
#include "panel/ssh_keys.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <panel-platform/structlog/logger.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "panel/small_file.h"

namespace panel::ssh {
namespace {

// The largest blob taken: a 16384-bit RSA key (ssh's own limit) is about 2 KiB.
constexpr std::size_t kMaxBlob = 16 * 1024;
// The largest number in a blob: ssh's limit, 16384 bits, and the sign byte.
constexpr std::size_t kMaxNumber = 16384 / 8 + 1;

// What ends a field; a carriage return too, so that a line from a DOS editor still reads.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (isBlank(s.front()) || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (isBlank(s.back()) || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// The field at the front of `s` (up to a space or tab), taken off `s` with the blanks after it.
std::string_view takeField(std::string_view& s) {
  // Without a blank `end` reaches size(), so the last field takes everything and leaves `s` empty.
  // An empty `s` gives an empty field, which is how the caller notices a missing one.
  std::size_t end = 0;
  while (end < s.size() && !isBlank(s[end])) ++end;
  const std::string_view field = s.substr(0, end);
  s.remove_prefix(end);
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  return field;
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict base64, as ssh reads it: whole groups of four, padding only at the end, no bits left
// over in a padded group. Nothing on failure.
std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + static_cast<std::size_t>(k)];
      // Only the last two places of the last group may be padding; an '=' elsewhere goes on to
      // base64Value and is refused.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = base64Value(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Four 6-bit values make 24 bits, or three bytes: "QUI=" is 16, 20, 8, 0, so 0x414200, which
    // is "AB".
    const std::uint32_t group =
        (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
        (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out.push_back(static_cast<char>(group >> 16));
    if (pad == 2) {
      if ((group & 0xFFFF) != 0) return std::nullopt;
      break;
    }
    out.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (pad == 1) {
      // "QUJ=" gives 0x414240: the low byte has a bit that no output byte carries, so this second
      // spelling of "AB" is refused.
      if ((group & 0xFF) != 0) return std::nullopt;
      break;
    }
    out.push_back(static_cast<char>(group & 0xFF));
  }
  return out;
}

// The SSH wire format's pieces (RFC 4251 section 5), read with every length checked.
class BlobReader {
 public:
  // Holds a view only: the decoded blob has to outlive the reader and the pieces it hands out.
  explicit BlobReader(std::string_view data) : data_(data) {}

  // Takes a 4-byte big-endian length and that many bytes. On failure neither `out` nor the
  // position changes.
  bool string(std::string_view& out) {
    if (data_.size() < 4) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(data_.data());
    const std::uint32_t length = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                 (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
    // Compared with what is left after the prefix, not as 4 + length, which could wrap where
    // size_t has 32 bits.
    if (length > data_.size() - 4) return false;
    out = data_.substr(4, length);
    data_.remove_prefix(4 + std::size_t{length});
    return true;
  }
  [[nodiscard]] bool atEnd() const { return data_.empty(); }

 private:
  std::string_view data_;
};

// An mpint's bit length, or why it cannot be one of a key's numbers.
std::optional<unsigned> numberBits(BlobReader& r, const char* name, std::string& error) {
  std::string_view n;
  if (!r.string(n)) {
    error = std::string("the key ends before its ") + name;
    return std::nullopt;
  }
  if (n.size() > kMaxNumber) {
    error = std::string("the key's ") + name + " is larger than 16384 bits";
    return std::nullopt;
  }
  // The top bit is the sign in an mpint, so a positive number whose first byte is 0x80 or more
  // comes with a zero byte before it. The zeros may therefore be stripped only after this test.
  if (!n.empty() && (static_cast<unsigned char>(n[0]) & 0x80) != 0) {
    error = std::string("the key's ") + name + " is negative";
    return std::nullopt;
  }
  while (!n.empty() && n[0] == '\0') n.remove_prefix(1);
  if (n.empty()) {
    error = std::string("the key's ") + name + " is zero";
    return std::nullopt;
  }
  const auto top = static_cast<unsigned char>(n[0]);
  // The whole bytes below the top one, plus the bits used in it: 65537 is 01 00 01, so 2 * 8 + 1 =
  // 17 bits. A 2048-bit modulus comes as 257 bytes, loses its zero byte and gives 255 * 8 + 8.
  return static_cast<unsigned>((n.size() - 1) * 8) + static_cast<unsigned>(std::bit_width(top));
}

struct Curve {
  std::string_view name;  // "nistp256"
  unsigned bits;
};

std::optional<Curve> curveOf(std::string_view type) {
  if (type == "ecdsa-sha2-nistp256" || type == "sk-ecdsa-sha2-nistp256@openssh.com") {
    return Curve{"nistp256", 256};
  }
  if (type == "ecdsa-sha2-nistp384") return Curve{"nistp384", 384};
  if (type == "ecdsa-sha2-nistp521") return Curve{"nistp521", 521};
  return std::nullopt;
}

// Reads the curve name and point of an ecdsa key; the error in `error`.
bool readPoint(BlobReader& r, const Curve& curve, std::string& error) {
  std::string_view name;
  std::string_view point;
  if (!r.string(name)) {
    error = "the key ends before its curve name";
    return false;
  }
  // An ecdsa key names its curve twice, in its type and again here, and the two have to agree.
  if (name != curve.name) {
    error = "the key's curve is not " + std::string(curve.name);
    return false;
  }
  if (!r.string(point)) {
    error = "the key ends before its point";
    return false;
  }
  // Rounded up to whole bytes: 521 bits take 66, so the point is 1 + 2 * 66 = 133 bytes, the first
  // being 0x04, the mark of the uncompressed form.
  const std::size_t coordinate = (curve.bits + 7) / 8;
  if (point.size() != 1 + 2 * coordinate || point[0] != '\x04') {
    error = "the key's point is not an uncompressed point of " + std::string(curve.name);
    return false;
  }
  return true;
}

// Hashes the decoded blob, not the line, so a key keeps its fingerprint whatever its comment says.
std::string fingerprintOf(std::string_view blob) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(blob.data()),
                    static_cast<gssize>(blob.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(sum, digest, &length);
  g_checksum_free(sum);
  // 32 bytes make 44 base64 characters, the last one '='. ssh prints fingerprints without it, so
  // 43 follow "SHA256:".
  gchar* encoded = g_base64_encode(digest, length);
  std::string text = std::string("SHA256:") + encoded;
  g_free(encoded);
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

}  // namespace

Outcome<PublicKey> parseKey(std::string_view type, std::string_view base64) {
  using R = Outcome<PublicKey>;
  // Tested on the text first, so an overlong one is never decoded: 16 KiB need at most 21848
  // characters. That many can also carry 16386 bytes, so the decoded size is tested again below.
  if (base64.size() > (kMaxBlob + 2) / 3 * 4) return R::failure("the key is longer than 16 KiB");
  const std::optional<std::string> blob = decodeBase64(base64);
  if (!blob) return R::failure("the key is not valid base64");
  if (blob->size() > kMaxBlob) return R::failure("the key is longer than 16 KiB");
  BlobReader r(*blob);
  std::string_view blobType;
  if (!r.string(blobType)) return R::failure("the key's data is too short to hold a type");

  PublicKey key;
  std::string error;
  const auto known = [&](std::string_view kind, unsigned bits) {
    key.kind = kind;
    key.bits = bits;
  };
  if (blobType == "ssh-ed25519" || blobType == "sk-ssh-ed25519@openssh.com") {
    std::string_view pk;
    if (!r.string(pk)) return R::failure("the key ends before its public value");
    if (pk.size() != 32) return R::failure("the ed25519 public value is not 32 bytes");
    known(blobType == "ssh-ed25519" ? "ED25519" : "ED25519-SK", 256);
  } else if (const std::optional<Curve> curve = curveOf(blobType)) {
    if (!readPoint(r, *curve, error)) return R::failure(error);
    known(blobType.substr(0, 3) == "sk-" ? "ECDSA-SK" : "ECDSA", curve->bits);
  } else if (blobType == "ssh-rsa") {
    // The exponent comes before the modulus in the blob. It is read to check it and to step past
    // it; the key's size is the modulus's.
    if (!numberBits(r, "exponent", error)) return R::failure(error);
    const std::optional<unsigned> bits = numberBits(r, "modulus", error);
    if (!bits) return R::failure(error);
    known("RSA", *bits);
  } else if (blobType == "ssh-dss") {
    const std::optional<unsigned> bits = numberBits(r, "p", error);
    if (!bits) return R::failure(error);
    // The key's size is that of p. The other three are checked and passed over, so that atEnd()
    // below can hold.
    for (const char* name : {"q", "g", "y"}) {
      if (!numberBits(r, name, error)) return R::failure(error);
    }
    known("DSA", *bits);
  } else {
    // Only printable names are echoed back into the message.
    const bool printable =
        std::all_of(blobType.begin(), blobType.end(), [](char c) { return c > ' ' && c < 0x7F; });
    if (printable && !blobType.empty() && blobType.size() <= 64) {
      return R::failure("keys of type " + std::string(blobType) + " are not shown");
    }
    return R::failure("the key's type is not one ssh knows");
  }
  // Security-key blobs carry one more string at the end; unless it is taken off here, atEnd()
  // would refuse them.
  if (blobType.substr(0, 3) == "sk-") {
    std::string_view application;
    if (!r.string(application)) return R::failure("the key ends before its application");
  }
  if (!r.atEnd()) return R::failure("the key has data after its end");
  if (type != blobType) {
    return R::failure("the line says " + std::string(type.substr(0, 64)) + " but the key is " +
                      std::string(blobType));
  }
  key.type = blobType;
  key.fingerprint = fingerprintOf(*blob);
  return key;
}

Outcome<PublicKeyLine> parsePublicKeyLine(std::string_view line) {
  using R = Outcome<PublicKeyLine>;
  std::string_view rest = line;
  while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
  const std::string_view type = takeField(rest);
  const std::string_view base64 = takeField(rest);
  if (type.empty()) return R::failure("the line is empty");
  if (base64.empty()) return R::failure("the line has no key after its type");
  Outcome<PublicKey> key = parseKey(type, base64);
  if (!key) return R::failure(key.error());
  // The comment is the rest of the line as ssh-keygen shows it: only the line feed is not part
  // of it.
  while (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  return PublicKeyLine{std::move(key).value(), std::string(rest)};
}

Outcome<PublicKeyLine> parsePublicKeyFile(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::string_view content = trimBlanks(line);
    if (content.empty() || content.front() == '#') continue;
    // The first line with content decides, even when it does not parse: later lines are not tried.
    // `line` is passed, not `content`, so that the comment keeps its trailing blanks.
    return parsePublicKeyLine(line);
  }
  return Outcome<PublicKeyLine>::failure("the file holds no key");
}

Outcome<std::vector<KeyFile>> listKeys(const std::string& directory) {
  auto& log = platform::structlog::defaultLogger();
  const int dirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Once this succeeds the stream owns dirFd. The descriptor stays usable for the calls below
  // until closedir(), which closes it, so only the failure branch calls close().
  DIR* dir = dirFd < 0 ? nullptr : fdopendir(dirFd);
  if (dir == nullptr) {
    const std::string error = directory + ": " + std::strerror(errno);
    if (dirFd >= 0) close(dirFd);
    log.warning({{"directory", directory}, {"error", error}}, "cannot list SSH keys");
    return Outcome<std::vector<KeyFile>>::failure(error);
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    // ".pub" alone is left out, since its private key's name would be empty. The name is copied
    // because a later readdir may overwrite the entry.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".pub") names.emplace_back(name);
  }
  // readdir promises no order; sorting keeps the list the same from one call to the next.
  std::sort(names.begin(), names.end());

  std::vector<KeyFile> files;
  std::size_t broken = 0;
  for (const std::string& name : names) {
    KeyFile f;
    f.name = name;
    f.path = directory + "/" + name;
    const std::string privateName = name.substr(0, name.size() - 4);
    f.privateKeyPath = directory + "/" + privateName;
    struct stat st {};
    // The private key is looked at, never opened.
    f.hasPrivateKey = fstatat(dirFd, privateName.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
    // Opened relative to dirFd, so in the directory that was listed even if its path now leads
    // elsewhere; f.path is only for the messages.
    Outcome<std::string> text = readSmallFile(dirFd, name, kMaxPublicKeyFile, f.path);
    if (!text) {
      f.key = Outcome<PublicKeyLine>::failure(text.error());
    } else {
      f.key = parsePublicKeyFile(text.value());
      // The parser's errors do not name the file, while readSmallFile's already do, so the path is
      // added only in this branch.
      if (!f.key) f.key = Outcome<PublicKeyLine>::failure(f.path + ": " + f.key.error());
    }
    if (!f.key) {
      ++broken;
      log.warning({{"path", f.path}, {"error", f.key.error()}}, "cannot read SSH public key");
    }
    files.push_back(std::move(f));
  }
  closedir(dir);
  log.info({{"directory", directory}, {"keys", files.size()}, {"unreadable", broken}},
           "listed SSH keys");
  return files;
}

// The string g_get_home_dir() returns belongs to GLib, so it is copied here and not freed.
std::string defaultSshDirectory() {
  return std::string(g_get_home_dir()) + "/.ssh";
}

}  // namespace panel::ssh
