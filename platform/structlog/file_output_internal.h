// The seam of the file output's writes, for its tests: not part of the output's face.
//
//   internal::fileOutputSysCalls = &platform::io::testing::kFake;   // while no file output writes
//   ...
//   internal::fileOutputSysCalls = nullptr;
#pragma once

#include <panel-platform/io/wait.h>

namespace platform::structlog::internal {

// The system calls every file output writes its lines through: the real ones (io::writeAll's
// inline path) while null. A test that sets it does so while no file output writes, and puts null
// back.
extern const io::SysCalls* fileOutputSysCalls;

}  // namespace platform::structlog::internal
