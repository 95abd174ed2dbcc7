/*
 * Defines the toolchain stamp from a build macro, with a fallback text.
 */
#include "stamps.h"

#ifndef PANEL_TOOLVERSION
#define PANEL_TOOLVERSION "unknown: the build passed no toolchain version"
#endif

namespace panel {

const char TOOLVERSION[] = PANEL_TOOLVERSION;

}  // namespace panel
