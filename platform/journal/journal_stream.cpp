/*
 * Parses the variable's text strictly into two numbers, then compares them with what fstat reports
 * for descriptor 2; every failure on the way gives false.
 */
#include <panel-platform/journal/journal_stream.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace platform::journal {

bool stderrIsJournal() noexcept {
  const char* value = std::getenv("JOURNAL_STREAM");
  if (value == nullptr) return false;
  const std::string_view text(value);
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  const char* end = text.data() + text.size();
  const auto dev = std::from_chars(text.data(), text.data() + colon, device);
  // from_chars succeeds on leading digits alone, so the end pointer must be checked too: "12x:5"
  // stops at the x. A number past 64 bits sets ec.
  if (dev.ec != std::errc() || dev.ptr != text.data() + colon || colon == 0) return false;
  const auto ino = std::from_chars(text.data() + colon + 1, end, inode);
  // With "5:7:1" the inode text is "7:1"; parsing stops at the second colon, short of end.
  if (ino.ec != std::errc() || ino.ptr != end || colon + 1 == text.size()) return false;
  struct stat st;
  // Fails when descriptor 2 is closed.
  if (fstat(2, &st) != 0) return false;
  return static_cast<std::uint64_t>(st.st_dev) == device &&
         static_cast<std::uint64_t>(st.st_ino) == inode;
}

}  // namespace platform::journal
