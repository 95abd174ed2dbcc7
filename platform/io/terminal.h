// Whether a descriptor is a terminal, and a scope in which every caller shares one answer per
// descriptor instead of asking the kernel again.
//
//   platform::io::isTerminal(2);   // tcgetattr(3) on descriptor 2: one ioctl(TCGETS)
//
//   {
//     platform::io::TerminalQueryScope shared;   // descriptors stay as they are meanwhile
//     makeLoggers();   // every logger of descriptor 2 made here: one ioctl in all
//   }
//
// isTerminal(fd) is true where tcgetattr(3) succeeds on `fd` (false for a negative one). A
// program's start makes several loggers of the same standard error, and each asks whether its
// output is a terminal; inside a TerminalQueryScope the first answer for a descriptor (0 to 63)
// is kept and given to every later question about it until the last scope ends. The scope is the
// caller's promise that no descriptor asked about is replaced (dup2, close and reopen) while it
// lasts: an answer kept from before would then describe the old file. Outside every scope each
// call asks the kernel.
//
// Thread safety: both may be used from any thread; scopes may nest and overlap across threads
// (answers are shared while at least one exists). Answers kept in one period of scopes are never
// given in a later one. Async-signal-safe: no.
#pragma once

namespace platform::io {

[[nodiscard]] bool isTerminal(int fd) noexcept;

class TerminalQueryScope {
 public:
  TerminalQueryScope() noexcept;
  ~TerminalQueryScope();
  TerminalQueryScope(const TerminalQueryScope&) = delete;
  TerminalQueryScope& operator=(const TerminalQueryScope&) = delete;
};

}  // namespace platform::io
