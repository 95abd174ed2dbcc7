// Fuzzes the SSH key parser (panel/ssh_keys.h) and the known_hosts parser (panel/known_hosts.h).
//
// The first byte chooses what the rest is:
//   even: the text of a file. parsePublicKeyFile must not crash, and a key it accepts must be
//         what the model accepts from the same line's base64; parseKnownHosts must account for
//         every line that is neither blank nor a comment exactly once, as an entry or as a
//         malformed line, in order.
//   odd:  a key blob. It goes to parseKey as base64 under its own type name (so that the fuzzer
//         reaches the structure rather than stopping at the base64), and the result must be the
//         model's: accepted exactly when the model accepts it, with the model's type, kind and
//         bits, and the fingerprint SHA256: + unpadded base64 of SHA-256 over the blob.
//
// The model reads each type's fixed structure in one go, from the wire format's rules (RFC 4251
// strings and mpints; the layouts of RFC 4253, RFC 5656, RFC 8709 and OpenSSH's PROTOCOL.u2f),
// rather than walking the blob as the parser does.

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "panel/known_hosts.h"
#include "panel/ssh_keys.h"

namespace {

struct ModelKey {
  std::string type;
  std::string kind;
  unsigned bits;
};

// The blob cut into its strings; nothing when a length runs past the end.
std::optional<std::vector<std::string_view>> strings(std::string_view blob) {
  std::vector<std::string_view> out;
  while (!blob.empty()) {
    if (blob.size() < 4) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(blob.data());
    const std::uint64_t n = (std::uint64_t{p[0]} << 24) | (std::uint64_t{p[1]} << 16) |
                            (std::uint64_t{p[2]} << 8) | std::uint64_t{p[3]};
    if (n > blob.size() - 4) return std::nullopt;
    out.push_back(blob.substr(4, n));
    blob.remove_prefix(4 + n);
  }
  return out;
}

// A key's number: positive, not zero, at most 16384 bits; its bit length.
std::optional<unsigned> mpintBits(std::string_view n) {
  if (n.size() > 2049) return std::nullopt;
  if (!n.empty() && (static_cast<unsigned char>(n[0]) & 0x80) != 0) return std::nullopt;
  unsigned bits = static_cast<unsigned>(n.size()) * 8;
  for (unsigned char c : n) {
    if (c != 0) {
      for (int b = 7; b >= 0 && ((c >> b) & 1) == 0; --b) --bits;
      return bits;
    }
    bits -= 8;
  }
  return std::nullopt;  // zero
}

std::optional<ModelKey> model(std::string_view blob) {
  if (blob.size() > 16 * 1024) return std::nullopt;  // the parser's own limit
  const auto s = strings(blob);
  if (!s || s->empty()) return std::nullopt;
  const std::vector<std::string_view>& f = *s;
  const std::string type(f[0]);
  if (type == "ssh-ed25519" && f.size() == 2 && f[1].size() == 32) {
    return ModelKey{type, "ED25519", 256};
  }
  if (type == "sk-ssh-ed25519@openssh.com" && f.size() == 3 && f[1].size() == 32) {
    return ModelKey{type, "ED25519-SK", 256};
  }
  struct Curve {
    const char* type;
    const char* name;
    unsigned bits;
    std::size_t point;
    bool sk;
  };
  const Curve curves[] = {
      {"ecdsa-sha2-nistp256", "nistp256", 256, 65, false},
      {"ecdsa-sha2-nistp384", "nistp384", 384, 97, false},
      {"ecdsa-sha2-nistp521", "nistp521", 521, 133, false},
      {"sk-ecdsa-sha2-nistp256@openssh.com", "nistp256", 256, 65, true},
  };
  for (const Curve& c : curves) {
    if (type != c.type) continue;
    if (f.size() != (c.sk ? 4u : 3u) || f[1] != c.name || f[2].size() != c.point ||
        f[2][0] != '\x04') {
      return std::nullopt;
    }
    return ModelKey{type, c.sk ? "ECDSA-SK" : "ECDSA", c.bits};
  }
  if (type == "ssh-rsa" && f.size() == 3 && mpintBits(f[1])) {
    if (const auto bits = mpintBits(f[2])) return ModelKey{type, "RSA", *bits};
  }
  if (type == "ssh-dss" && f.size() == 5 && mpintBits(f[2]) && mpintBits(f[3]) && mpintBits(f[4])) {
    if (const auto bits = mpintBits(f[1])) return ModelKey{type, "DSA", *bits};
  }
  return std::nullopt;
}

std::string base64(std::string_view bytes) {
  gchar* t = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string s = t;
  g_free(t);
  return s;
}

std::string fingerprint(std::string_view blob) {
  gchar* hex = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(blob.data()), blob.size());
  std::string digest;
  for (int i = 0; i < 64; i += 2) {
    digest.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  }
  g_free(hex);
  std::string text = "SHA256:" + base64(digest);
  while (text.back() == '=') text.pop_back();
  return text;
}

void checkBlob(std::string_view input, std::string_view blob) {
  const auto s = strings(blob);
  const std::string type = s && !s->empty() ? std::string((*s)[0]) : "ssh-ed25519";
  const panel::Outcome<panel::ssh::PublicKey> got = panel::ssh::parseKey(type, base64(blob));
  const std::optional<ModelKey> want = model(blob);
  if (got.ok() != want.has_value()) {
    fuzz::fail("parseKey accepts where the model refuses, or the other way", input,
               got ? "accepted" : got.error(), want ? "accepted" : "refused");
  }
  if (!want) {
    if (got.error().empty()) fuzz::fail("a refusal without words", input);
    return;
  }
  if (got->type != want->type) fuzz::fail("type", input, got->type, want->type);
  if (got->kind != want->kind) fuzz::fail("kind", input, got->kind, want->kind);
  if (got->bits != want->bits) {
    fuzz::fail("bits", input, std::to_string(got->bits), std::to_string(want->bits));
  }
  const std::string fp = fingerprint(blob);
  if (got->fingerprint != fp) fuzz::fail("fingerprint", input, got->fingerprint, fp);

  // The same key as a line of a .pub file, with a comment, reads the same.
  const panel::Outcome<panel::ssh::PublicKeyLine> line =
      panel::ssh::parsePublicKeyLine(type + " " + base64(blob) + " a comment\n");
  if (!line || line->key != got.value() || line->comment != "a comment") {
    fuzz::fail("the key as a line", input, line ? line->comment : line.error(), "a comment");
  }
}

void checkText(std::string_view input, std::string_view text) {
  const panel::Outcome<panel::ssh::PublicKeyLine> key = panel::ssh::parsePublicKeyFile(text);
  if (!key && key.error().empty()) fuzz::fail("a refusal without words", input);
  if (key) {
    // The key's line is the first that is neither blank nor a comment; its second field is the
    // key's base64, and the model must accept what that decodes to, as this type, to these bits.
    std::string_view rest = text;
    std::vector<std::string> fields;
    while (fields.empty() && !rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      std::string field;
      for (char c : line) {
        if (c == ' ' || c == '\t' || c == '\r') {
          if (!field.empty()) fields.push_back(field);
          field.clear();
        } else {
          field.push_back(c);
        }
      }
      if (!field.empty()) fields.push_back(field);
      if (!fields.empty() && fields[0][0] == '#') fields.clear();
    }
    if (fields.size() < 2) fuzz::fail("a key accepted from a line without two fields", input);
    gsize n = 0;
    guchar* decoded = g_base64_decode(fields[1].c_str(), &n);
    const std::string blob(reinterpret_cast<char*>(decoded), n);
    g_free(decoded);
    const std::optional<ModelKey> want = model(blob);
    if (!want || want->type != key->key.type || want->type != fields[0] ||
        want->bits != key->key.bits || fingerprint(blob) != key->key.fingerprint) {
      fuzz::fail("a key the model does not accept as it was read", input, key->key.type,
                 want ? want->type : "refused");
    }
  }

  const panel::ssh::KnownHosts known = panel::ssh::parseKnownHosts(text);
  std::vector<std::size_t> counted;
  std::size_t number = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    ++number;
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r')) {
      line.remove_prefix(1);
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    if (!line.empty() && line.front() != '#') counted.push_back(number);
  }
  std::vector<std::size_t> seen;
  std::size_t e = 0;
  std::size_t m = 0;
  while (e < known.entries.size() || m < known.malformed.size()) {
    const bool takeEntry =
        m == known.malformed.size() ||
        (e < known.entries.size() && known.entries[e].line < known.malformed[m].line);
    if (takeEntry) {
      seen.push_back(known.entries[e++].line);
    } else {
      if (known.malformed[m].error.empty()) fuzz::fail("a malformed line without words", input);
      seen.push_back(known.malformed[m++].line);
    }
  }
  if (seen != counted) {
    fuzz::fail("known_hosts lines not each accounted for once", input, std::to_string(seen.size()),
               std::to_string(counted.size()));
  }
  for (const panel::ssh::KnownHost& h : known.entries) {
    if (h.patterns.empty()) fuzz::fail("an entry without a host pattern", input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  if ((static_cast<unsigned char>(input[0]) & 1) != 0) {
    checkBlob(input, input.substr(1));
  } else {
    checkText(input, input.substr(1));
  }
  return 0;
}
