/*
 * Turns the text of a known_hosts file into a list of entries and a list of the lines that could
 * not be parsed, each with its line number. The text is cut into lines, each line is taken apart
 * field by field from the left, and the key is handed to parseKey(). A bad line yields a reason in
 * words instead of an entry and does not stop the lines after it. While parsing, the pieces are
 * views into the caller's text; what an entry keeps of its hosts and comment is copied into
 * strings. Reading from a path wraps the same parser and adds the logging.
 */
#include "panel/known_hosts.h"

#include <fcntl.h>
#include <glib.h>
#include <panel-platform/structlog/logger.h>

#include "panel/small_file.h"

namespace panel::ssh {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// Carriage returns go as well, so a file with CRLF line ends parses like any other.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (isBlank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (isBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Cuts the first field off `s` and also the blanks after it, so that the next call starts on a
// field: "host1  ssh-rsa AAAA" gives "host1" and leaves "ssh-rsa AAAA". With nothing left it
// returns an empty field, which is how parseLine() notices a line that ends early.
std::string_view takeField(std::string_view& s) {
  std::size_t end = 0;
  while (end < s.size() && !isBlank(s[end])) ++end;
  const std::string_view field = s.substr(0, end);
  s.remove_prefix(end);
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  return field;
}

// Whether `text` is base64 of exactly `bytes` bytes.
bool isBase64Of(std::string_view text, std::size_t bytes) {
  // Base64 writes each 3 bytes, or part of them, as 4 characters: 20 bytes need (20 + 2) / 3 * 4 =
  // 28.
  if (text.size() != (bytes + 2) / 3 * 4) return false;
  // The decoder wants a zero-terminated string, which a view into the line is not.
  const std::string copy(text);
  gsize length = 0;
  // GLib's decoder skips characters that are not base64; check them first.
  for (char c : text) {
    if (!g_ascii_isalnum(c) && c != '+' && c != '/' && c != '=') return false;
  }
  guchar* decoded = g_base64_decode(copy.c_str(), &length);
  g_free(decoded);
  // The text length alone does not settle it: 28 characters hold 21, 20 or 19 bytes, depending on
  // the padding.
  return length == bytes;
}

// "|1|SALT|HASH": an HMAC-SHA1 of the name (20 bytes) with a salt of 20 bytes.
bool isHashedName(std::string_view hosts) {
  if (hosts.substr(0, 3) != "|1|") return false;
  hosts.remove_prefix(3);
  const std::size_t bar = hosts.find('|');
  if (bar == std::string_view::npos) return false;
  // A further '|' would end up in the hash part and be refused there, as it is not a base64
  // character.
  return isBase64Of(hosts.substr(0, bar), 20) && isBase64Of(hosts.substr(bar + 1), 20);
}

// The entry on `line`, or why there is none.
Outcome<KnownHost> parseLine(std::string_view line) {
  using R = Outcome<KnownHost>;
  KnownHost entry;
  std::string_view rest = line;
  std::string_view field = takeField(rest);
  // front() needs a field that is not empty. parseKnownHosts() sees to that by passing only
  // trimmed lines with something in them.
  if (field.front() == '@') {
    if (field == "@cert-authority") {
      entry.marker = KnownHost::Marker::CertAuthority;
    } else if (field == "@revoked") {
      entry.marker = KnownHost::Marker::Revoked;
    } else {
      return R::failure("unknown marker (only @cert-authority and @revoked are)");
    }
    field = takeField(rest);
    if (field.empty()) return R::failure("the line ends after its marker");
  }
  entry.hosts = field;
  if (field.substr(0, 1) == "|") {
    // ssh ignores a hashed name it cannot decode: such a line never matches a host.
    if (!isHashedName(field)) return R::failure("the hashed host name is not |1|SALT|HASH");
    entry.hashed = true;
    entry.patterns.emplace_back(field);
  } else {
    std::string_view hosts = field;
    while (true) {
      // For "a.example,,b.example" the patterns become "a.example" and "b.example", while `hosts`
      // keeps the field as written. After the last comma find() gives npos, and substr() then
      // takes all that remains.
      const std::size_t comma = hosts.find(',');
      // ssh passes over an empty pattern ("a,,b"), and so does the list.
      const std::string_view pattern = hosts.substr(0, comma);
      if (!pattern.empty()) entry.patterns.emplace_back(pattern);
      if (comma == std::string_view::npos) break;
      hosts.remove_prefix(comma + 1);
    }
    // Reached by a field made of commas alone.
    if (entry.patterns.empty()) return R::failure("no host pattern");
  }
  const std::string_view type = takeField(rest);
  const std::string_view base64 = takeField(rest);
  if (type.empty()) return R::failure("the line ends after its host names");
  if (base64.empty()) return R::failure("the line has no key after its type");
  Outcome<PublicKey> key = parseKey(type, base64);
  if (!key) return R::failure(key.error());
  entry.key = std::move(key).value();
  // All that is left is the comment, inner blanks included: "added by hand" stays whole.
  entry.comment = trim(rest);
  return entry;
}

}  // namespace

KnownHosts parseKnownHosts(std::string_view text) {
  KnownHosts result;
  std::size_t number = 0;
  while (!text.empty()) {
    // Counted before blank lines and comments are skipped, so that the number is the one an editor
    // shows.
    ++number;
    const std::size_t end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    // The last line may lack its line feed; the whole rest is then removed, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    Outcome<KnownHost> entry = parseLine(line);
    if (entry) {
      entry->line = number;
      result.entries.push_back(std::move(entry).value());
    } else {
      result.malformed.push_back({number, entry.error()});
    }
  }
  return result;
}

Outcome<KnownHosts> readKnownHosts(const std::string& path) {
  auto& log = platform::structlog::defaultLogger();
  Outcome<std::string> text = readSmallFile(AT_FDCWD, path, kMaxKnownHostsFile);
  if (!text) {
    log.warning({{"path", path}, {"error", text.error()}}, "cannot read known hosts");
    return Outcome<KnownHosts>::failure(text.error());
  }
  KnownHosts known = parseKnownHosts(text.value());
  // Malformed lines are logged but do not make the read fail; the caller gets them along with the
  // entries.
  for (const KnownHostsProblem& p : known.malformed) {
    log.warning({{"path", path}, {"line", p.line}, {"error", p.error}},
                "malformed known hosts line");
  }
  log.info(
      {{"path", path}, {"entries", known.entries.size()}, {"malformed", known.malformed.size()}},
      "listed known hosts");
  return known;
}

std::string defaultKnownHostsPath() {
  return std::string(g_get_home_dir()) + "/.ssh/known_hosts";
}

}  // namespace panel::ssh
