// The build stamps, fixed when the program is built and read-only at run time.
//
//   GITCOMMIT    the git revision of the checkout it was built from (40 hex digits), or a plain
//                "unknown: ..." text when it was built outside a git checkout
//   TOOLVERSION  the compiler's name and version, as the build passes it ("GNU 12.2.0")
#pragma once

namespace panel {

extern const char GITCOMMIT[];
extern const char TOOLVERSION[];

}  // namespace panel
