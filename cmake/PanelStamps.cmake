# Build stamps as generated C++ sources. Usable from a project and from a cmake -P script.
#
#   panel_cxx_string_literal(<out-var> <text>)
#     <out-var> becomes a C/C++ string literal (quotes included) that holds <text> byte for
#     byte: letters, digits and " ._-+,:/=@%()[]{}" as they are, every other byte as a
#     three-digit octal escape (\042 for a quote, \134 for a backslash, \073 for a semicolon,
#     \044 for a dollar sign ...). The literal holds no quote, semicolon, dollar sign, backquote
#     or apostrophe of its own, so it survives a compile definition and a shell as well.
#
#   panel_write_if_different(<file> <content>)
#     writes <file> only when its content changes, so that an unchanged stamp rebuilds nothing.

function(panel_cxx_string_literal out text)
  set(literal "\"")
  string(HEX "${text}" hex)
  string(LENGTH "${hex}" n)
  set(i 0)
  while(i LESS n)
    string(SUBSTRING "${hex}" ${i} 2 byte)
    math(EXPR code "0x${byte}")
    string(ASCII ${code} char)
    if(char MATCHES "^[A-Za-z0-9 ._+,:/=@%(){}-]$" OR char STREQUAL "[" OR char STREQUAL "]")
      string(APPEND literal "${char}")
    else()
      math(EXPR d0 "${code} / 64")
      math(EXPR d1 "(${code} / 8) % 8")
      math(EXPR d2 "${code} % 8")
      string(APPEND literal "\\${d0}${d1}${d2}")
    endif()
    math(EXPR i "${i} + 2")
  endwhile()
  string(APPEND literal "\"")
  set(${out} "${literal}" PARENT_SCOPE)
endfunction()

function(panel_write_if_different file content)
  file(WRITE "${file}.tmp" "${content}")
  file(COPY_FILE "${file}.tmp" "${file}" ONLY_IF_DIFFERENT)
  file(REMOVE "${file}.tmp")
endfunction()

set(_panel_stamps_dir ${CMAKE_CURRENT_LIST_DIR})

# panel_add_stamps(<target> <source-dir>): the static library <target> that defines
# panel::GITCOMMIT and panel::TOOLVERSION. Its header is <source-dir>/src/stamps.h.
#
# GITCOMMIT: the cache variable PANEL_GITCOMMIT where the build gives one (the revision of a
# tarball or `git archive` export, which has no checkout to read: 40 lower-case hexadecimal
# digits, anything else fails the configure); otherwise read at every build from the git
# checkout whose top is <source-dir> (see gitstamp.cmake).
# TOOLVERSION: the cache variable PANEL_TOOLVERSION, exactly as the build passes it: quotes,
# backslashes, semicolons and the rest are part of the text.
function(panel_add_stamps target source_dir)
  set(PANEL_TOOLVERSION "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}"
      CACHE STRING "The toolchain-version stamp, printed exactly as given")
  set(PANEL_GITCOMMIT "" CACHE STRING
      "The source revision (40 lower-case hex digits) where the source is not a git checkout")
  string(LENGTH "${PANEL_GITCOMMIT}" gitcommit_length)
  if(NOT PANEL_GITCOMMIT STREQUAL ""
     AND (NOT PANEL_GITCOMMIT MATCHES "^[0-9a-f]+$" OR NOT gitcommit_length EQUAL 40))
    message(FATAL_ERROR "PANEL_GITCOMMIT must be the source revision as 40 lower-case "
                        "hexadecimal digits (what `git rev-parse HEAD` prints), not "
                        "\"${PANEL_GITCOMMIT}\"")
  endif()
  set(git_cpp ${CMAKE_CURRENT_BINARY_DIR}/stamps_git.cpp)
  set(tool_cpp ${CMAKE_CURRENT_BINARY_DIR}/stamps_tool.cpp)
  add_custom_target(${target}_gitstamp
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${source_dir} -DOUTPUT=${git_cpp}
            -DGITCOMMIT=${PANEL_GITCOMMIT} -P ${_panel_stamps_dir}/gitstamp.cmake
    BYPRODUCTS ${git_cpp}
    COMMENT "Reading the source revision"
    VERBATIM)
  panel_cxx_string_literal(literal "${PANEL_TOOLVERSION}")
  panel_write_if_different(${tool_cpp} "// Generated from PANEL_TOOLVERSION when the build is configured; do not edit.
#include \"stamps.h\"

namespace panel {
const char TOOLVERSION[] = ${literal};
}  // namespace panel
")
  add_library(${target} STATIC ${tool_cpp} ${git_cpp})
  add_dependencies(${target} ${target}_gitstamp)
  target_include_directories(${target} PUBLIC ${source_dir}/src)
endfunction()
