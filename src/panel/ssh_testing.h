// The SSH back ends' tests: keys made by the real ssh-keygen, what `ssh-keygen -lf` says of a
// file, and blobs in ssh's wire format built by hand.
//
//   std::string pub = makeKey(dir, "id_ed25519", "ed25519", 0, "ann@desk");   // path of the .pub
//   KeygenLine want = keygenLines(pub).at(0);   // bits, fingerprint, comment, kind
#pragma once

#include <glib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "panel/panel_testing.h"

namespace panel::testing {

// One line of `ssh-keygen -lf FILE`: "BITS SHA256:... COMMENT (KIND)".
struct KeygenLine {
  unsigned bits = 0;
  std::string fingerprint;
  std::string comment;
  std::string kind;
};

inline std::vector<KeygenLine> keygenLines(const std::string& file) {
  const Peer p = runPeer({"ssh-keygen", "-lf", file});
  std::vector<KeygenLine> lines;
  for (const std::string& l : platform::testing::splitLines(p.out)) {
    KeygenLine k;
    const std::size_t sp1 = l.find(' ');
    const std::size_t sp2 = l.find(' ', sp1 + 1);
    const std::size_t open = l.rfind(" (");
    if (sp1 == std::string::npos || sp2 == std::string::npos || open == std::string::npos ||
        open < sp2 || l.back() != ')') {
      throw std::runtime_error("unexpected ssh-keygen line: " + l);
    }
    k.bits = static_cast<unsigned>(std::stoul(l.substr(0, sp1)));
    k.fingerprint = l.substr(sp1 + 1, sp2 - sp1 - 1);
    k.comment = l.substr(sp2 + 1, open - sp2 - 1);
    k.kind = l.substr(open + 2, l.size() - open - 3);
    lines.push_back(k);
  }
  return lines;
}

// Makes a key pair without a passphrase; returns the public key's path. `bits` 0: the default.
inline std::string makeKey(const TempDir& dir, const std::string& name, const std::string& type,
                           unsigned bits, const std::string& comment) {
  std::vector<std::string> argv{"ssh-keygen", "-q", "-t",    type, "-N",
                                "",           "-C", comment, "-f", dir.file(name)};
  if (bits != 0) {
    argv.insert(argv.begin() + 4, {"-b", std::to_string(bits)});
  }
  const Peer p = runPeer(argv);
  if (!p.ok) throw std::runtime_error("ssh-keygen failed: " + p.err);
  return dir.file(name + ".pub");
}

// The fields of a .pub line.
struct PubFields {
  std::string type;
  std::string base64;
  std::string comment;
};
inline PubFields pubFields(const std::string& line) {
  PubFields f;
  const std::size_t a = line.find(' ');
  const std::size_t b = line.find(' ', a + 1);
  f.type = line.substr(0, a);
  f.base64 = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
  if (b != std::string::npos) f.comment = line.substr(b + 1);
  while (!f.comment.empty() && f.comment.back() == '\n') f.comment.pop_back();
  return f;
}

inline std::string base64(std::string_view bytes) {
  gchar* t = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string s = t;
  g_free(t);
  return s;
}
inline std::string unbase64(const std::string& text) {
  gsize n = 0;
  guchar* d = g_base64_decode(text.c_str(), &n);
  std::string s(reinterpret_cast<char*>(d), n);
  g_free(d);
  return s;
}

// ssh's wire format: a 32-bit big-endian length, then the bytes.
inline std::string sshString(std::string_view bytes) {
  const auto n = static_cast<std::uint32_t>(bytes.size());
  std::string s;
  s.push_back(static_cast<char>(n >> 24));
  s.push_back(static_cast<char>((n >> 16) & 0xFF));
  s.push_back(static_cast<char>((n >> 8) & 0xFF));
  s.push_back(static_cast<char>(n & 0xFF));
  s.append(bytes);
  return s;
}

// The strings of a blob, in order (a blob that does not parse throws).
inline std::vector<std::string> blobStrings(std::string_view blob) {
  std::vector<std::string> parts;
  while (!blob.empty()) {
    if (blob.size() < 4) throw std::runtime_error("short blob");
    const auto* p = reinterpret_cast<const unsigned char*>(blob.data());
    const std::size_t n = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) |
                          (std::size_t{p[2]} << 8) | std::size_t{p[3]};
    if (n > blob.size() - 4) throw std::runtime_error("short blob");
    parts.emplace_back(blob.substr(4, n));
    blob.remove_prefix(4 + n);
  }
  return parts;
}

}  // namespace panel::testing
