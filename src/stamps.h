// The build stamps, fixed when the program is built and read-only at run time.
//
//   GITCOMMIT    the git revision of the checkout it was built from (40 hex digits), or a plain
//                "unknown: ..." text when it was built outside a git checkout
//   TOOLVERSION  the toolchain version exactly as the build passes it (-DPANEL_TOOLVERSION=...,
//                by default the compiler's name and version, "GNU 12.2.0"); quotes, backslashes
//                and any other byte the build passes are part of the text
//
// Both are generated as C++ sources by the build (cmake/PanelStamps.cmake), each text escaped as
// a string literal, so no text can break the build or change on the way.
#pragma once

namespace panel {

extern const char GITCOMMIT[];
extern const char TOOLVERSION[];

}  // namespace panel
