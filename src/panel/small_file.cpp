/*
 * Opens one path and reads it whole into a string, refusing whatever is not a regular file within
 * the limit. The checks run on the open descriptor, so they describe the very file that is then
 * read, even if the path is replaced meanwhile. After the open, failures only fill `error`, so
 * they all pass the one close() and get their path in one place.
 */
#include "panel/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace panel {

Outcome<std::string> readSmallFile(int dirFd, const std::string& path, std::size_t limit,
                                   const std::string& shownPath) {
  const std::string& shown = shownPath.empty() ? path : shownPath;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = openat(dirFd, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Outcome<std::string>::failure(shown + ": " + std::strerror(errno));
  struct stat st {};
  std::string text;
  std::string error;
  if (fstat(fd, &st) != 0) {
    error = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = "not a regular file";
  } else if (static_cast<std::size_t>(st.st_size) > limit) {
    error = "larger than " + std::to_string(limit) + " bytes";
  } else {
    // The size may change under us: read until the end, never past the limit.
    text.resize(limit + 1);
    std::size_t have = 0;
    while (have < text.size()) {
      const ssize_t n = read(fd, text.data() + have, text.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = std::strerror(errno);
        break;
      }
      if (n == 0) break;
      have += static_cast<std::size_t>(n);
    }
    // With a limit of 4, a file that grew to 6 bytes after fstat gives `have` == 5 and is refused.
    if (error.empty() && have > limit) error = "larger than " + std::to_string(limit) + " bytes";
    text.resize(have);
  }
  close(fd);
  if (!error.empty()) return Outcome<std::string>::failure(shown + ": " + error);
  return text;
}

}  // namespace panel
