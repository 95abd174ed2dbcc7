// Making sure descriptors 0, 1 and 2 are open before the program opens anything else.
//
//   int main() {
//     if (!platform::io::ensureStandardDescriptors()) { /* no /dev/null: one stays closed */ }
//     ...
//   }
//
// A program started with standard error closed would otherwise get descriptor 2 back from its
// first open(2) or socket(2), and write its log lines into that file or socket. Each of the three
// that is closed gets /dev/null (read-write) instead.
//
// Call it first in main, before any thread starts: another thread's open(2) could otherwise take
// the free descriptor first.
#pragma once

namespace platform::io {

// Returns false only when a closed standard descriptor could not be filled.
[[nodiscard]] bool ensureStandardDescriptors() noexcept;

}  // namespace platform::io
