// The user's SSH public keys, as `ssh-keygen -l` describes them, for the SSH window's key list.
//
//   panel::Outcome<std::vector<panel::ssh::KeyFile>> keys =
//       panel::ssh::listKeys(panel::ssh::defaultSshDirectory());
//   if (!keys) return showError(keys.error());       // "/home/ann/.ssh: No such file or directory"
//   for (const panel::ssh::KeyFile& f : keys.value()) {
//     if (!f.key) { showBroken(f.name, f.key.error()); continue; }   // a .pub holding garbage
//     const panel::ssh::PublicKey& k = f.key->key;
//     show(f.name, k.bits, k.fingerprint, f.key->comment, k.kind, f.hasPrivateKey);
//     // id_ed25519.pub 256 SHA256:gvJrgTG0agDgs14G... ann@desk ED25519 yes
//   }
//
// What holds:
//   - Every *.pub file in the directory is listed, by name, broken ones too (with the reason in
//     words). Key types: ssh-ed25519, ecdsa-sha2-nistp256/384/521, ssh-rsa, ssh-dss,
//     sk-ssh-ed25519@openssh.com and sk-ecdsa-sha2-nistp256@openssh.com. Certificates
//     (*-cert-v01@openssh.com) and other types are listed as keys of a type not shown.
//   - The fingerprint is SHA256: and the unpadded base64 of SHA-256 over the key's decoded blob,
//     as `ssh-keygen -l` prints it; bits are 256 for ed25519 and the sk types, the curve's size
//     for ecdsa, the bit length of the modulus (rsa) or of p (dsa).
//   - The blob is parsed to its end, strictly: a length that runs past the data, a wrong curve
//     name, a point of the wrong size, a negative or oversized number (past 16384 bits), a blob
//     past 16 KiB, bytes left over, or a type
//     on the line that differs from the blob's own are errors in words, never a crash. (Whether
//     an ecdsa point lies on its curve is not checked: ssh would refuse such a key, this list
//     still shows its fingerprint.)
//   - The private key beside a .pub (the same name without .pub) is only ever stat()ed, never
//     opened: hasPrivateKey tells whether a regular file is there.
//   - A .pub that is not a regular file (a FIFO, a device) or is larger than kMaxPublicKeyFile is
//     refused without reading it.
//
// Logging: listKeys() logs the listing (info) and each file it could not use (warning), once,
// through platform::structlog::defaultLogger(); the parse functions log nothing.
//
// Thread safety: the functions share no state; listKeys() reads the file system as it is called,
// on the calling thread (a handful of small files).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "panel/outcome.h"

namespace panel::ssh {

// A public key as `ssh-keygen -l` shows it.
struct PublicKey {
  std::string type;         // the blob's type name: "ssh-ed25519", "ecdsa-sha2-nistp384", ...
  std::string kind;         // ssh-keygen's word for it: ED25519, ECDSA, RSA, DSA, ED25519-SK,
                            // ECDSA-SK
  unsigned bits = 0;        // 256, 384, 521, 2048, ...
  std::string fingerprint;  // "SHA256:" + 43 characters

  friend bool operator==(const PublicKey&, const PublicKey&) = default;
};

// A key as a line of a .pub file gives it: "TYPE BASE64 [COMMENT]".
struct PublicKeyLine {
  PublicKey key;
  std::string comment;  // the rest of the line after the blanks that follow the key, as
                        // ssh-keygen -l shows it (a carriage return included); may be empty

  friend bool operator==(const PublicKeyLine&, const PublicKeyLine&) = default;
};

// The key in `base64` (the blob as a .pub or known_hosts line carries it), whose line names its
// type `type`.
[[nodiscard]] Outcome<PublicKey> parseKey(std::string_view type, std::string_view base64);

// "TYPE BASE64 [COMMENT]" (the fields apart by spaces, tabs or carriage returns; a line feed at
// the end is not part of the comment).
[[nodiscard]] Outcome<PublicKeyLine> parsePublicKeyLine(std::string_view line);

// A .pub file's text: its first line that is neither blank nor a comment ('#'); later lines are
// not looked at (ssh-keygen writes one key per file).
[[nodiscard]] Outcome<PublicKeyLine> parsePublicKeyFile(std::string_view text);

inline constexpr std::size_t kMaxPublicKeyFile = 64 * 1024;

struct KeyFile {
  std::string name;            // "id_ed25519.pub"
  std::string path;            // directory + "/" + name
  std::string privateKeyPath;  // path without ".pub"
  bool hasPrivateKey = false;  // a regular file at privateKeyPath (stat only)
  Outcome<PublicKeyLine> key = Outcome<PublicKeyLine>::failure("not read");
};

// Every *.pub in `directory`, sorted by name. Fails (in words, with the path) only when the
// directory cannot be read.
[[nodiscard]] Outcome<std::vector<KeyFile>> listKeys(const std::string& directory);

// $HOME/.ssh (GLib's home directory).
[[nodiscard]] std::string defaultSshDirectory();

}  // namespace panel::ssh
