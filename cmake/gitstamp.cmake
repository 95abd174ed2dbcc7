# Writes the source-revision stamp, run at every build:
#   cmake -DSOURCE_DIR=<checkout> -DOUTPUT=<file.cpp> -P gitstamp.cmake
# The output is rewritten only when the stamp changes, so an unchanged revision rebuilds nothing.
include(${CMAKE_CURRENT_LIST_DIR}/PanelStamps.cmake)
find_package(Git QUIET)
set(stamp "unknown: not built from a git checkout")
if(GIT_FOUND)
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --verify --quiet HEAD
    OUTPUT_VARIABLE hash
    RESULT_VARIABLE rc
    ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0 AND hash MATCHES "^[0-9a-f]+$")
    set(stamp "${hash}")
  endif()
else()
  set(stamp "unknown: git was not found when the program was built")
endif()

panel_cxx_string_literal(literal "${stamp}")
panel_write_if_different("${OUTPUT}" "// Generated at build time from the git checkout; do not edit.
#include \"stamps.h\"

namespace panel {
const char GITCOMMIT[] = ${literal};
}  // namespace panel
")
