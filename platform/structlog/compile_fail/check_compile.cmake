# Compiles SOURCE once per case: case 0 must compile, every other case must fail for its reason.
# A case's reason is a regular expression that the compiler's messages must match, given in the
# source as a line "// CASE <n> fails: <regex>"; a case without one must fail with the compiler's
# complaint about a constant expression (a format string checked when compiled).
#   cmake -DCXX=<compiler> -DSOURCE=<file> -DFLAGS=<;-list> -DCASES=<n> -P check_compile.cmake
set(default_reason "constant expression|consteval|format")
file(STRINGS ${SOURCE} reason_lines REGEX "^// CASE [0-9]+ fails: ")
set(failed "")
foreach(case RANGE ${CASES})
  set(reason "${default_reason}")
  foreach(line IN LISTS reason_lines)
    if(line MATCHES "^// CASE ${case} fails: (.*)$")
      set(reason "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  execute_process(COMMAND ${CXX} ${FLAGS} -fsyntax-only -DCASE=${case} ${SOURCE}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(case EQUAL 0)
    if(NOT result EQUAL 0)
      string(APPEND failed "case 0 (well-formed) does not compile:\n${err}\n")
    endif()
  elseif(result EQUAL 0)
    string(APPEND failed "case ${case} compiles, but it must not\n")
  elseif(NOT err MATCHES "${reason}")
    string(APPEND failed "case ${case} fails for another reason than /${reason}/:\n${err}\n")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "${failed}")
endif()
