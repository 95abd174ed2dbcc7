# Writes the source-revision stamp, run at every build:
#   cmake -DSOURCE_DIR=<source> -DOUTPUT=<file.cpp> [-DGITCOMMIT=<revision>] -P gitstamp.cmake
# GITCOMMIT, where given (checked when the build is configured), is the stamp. Otherwise the stamp
# is the HEAD of the git checkout whose top is SOURCE_DIR; a SOURCE_DIR that merely lies inside
# some other checkout (a tarball unpacked in a repository of packaging files, say) is no checkout
# of its own, and the other repository's revision is not its revision. The output is rewritten
# only when the stamp changes, so an unchanged revision rebuilds nothing.
include(${CMAKE_CURRENT_LIST_DIR}/PanelStamps.cmake)
set(stamp "unknown: not built from a git checkout")
if(NOT "${GITCOMMIT}" STREQUAL "")
  set(stamp "${GITCOMMIT}")
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
      OUTPUT_VARIABLE top
      RESULT_VARIABLE rc
      ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(REAL_PATH "${SOURCE_DIR}" source_real)
    if(rc EQUAL 0)
      file(REAL_PATH "${top}" top)
    endif()
    if(rc EQUAL 0 AND top STREQUAL source_real)
      execute_process(
        COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --verify --quiet HEAD
        OUTPUT_VARIABLE hash
        RESULT_VARIABLE rc
        ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(rc EQUAL 0 AND hash MATCHES "^[0-9a-f]+$")
        set(stamp "${hash}")
      endif()
    endif()
  else()
    set(stamp "unknown: git was not found when the program was built")
  endif()
endif()

panel_cxx_string_literal(literal "${stamp}")
panel_write_if_different("${OUTPUT}" "// Generated at build time from the source revision; do not edit.
#include \"stamps.h\"

namespace panel {
const char GITCOMMIT[] = ${literal};
}  // namespace panel
")
