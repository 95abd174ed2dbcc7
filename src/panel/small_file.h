// Reading a small text file that someone else may have put in the way: a key, a known_hosts
// file, resolv.conf. Only a regular file is read (a FIFO, a device or a directory at the path is
// refused before anything is read from it, so a FIFO named id_ed25519.pub cannot stall the main
// loop), and only up to a limit.
//
//   panel::Outcome<std::string> text = panel::readSmallFile(AT_FDCWD, "/etc/resolv.conf", 1 << 16);
//
// Errors in words, with the path: "/home/ann/.ssh/x.pub: Permission denied", "...: not a regular
// file", "...: larger than 65536 bytes". Thread-safe; logs nothing (the caller says what it was
// reading for).
#pragma once

#include <cstddef>
#include <string>

#include "panel/outcome.h"

namespace panel {

// `path` relative to the directory open at `dirFd` (AT_FDCWD: the working directory; an absolute
// path ignores it). `shownPath` is the path the errors name (empty: `path`).
[[nodiscard]] Outcome<std::string> readSmallFile(int dirFd, const std::string& path,
                                                 std::size_t limit,
                                                 const std::string& shownPath = {});

}  // namespace panel
