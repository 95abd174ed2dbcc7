# Compiles format_checks.cpp once per case: case 0 must compile, every other case must fail with
# the compiler's complaint about a constant expression (the format string checked when compiled).
#   cmake -DCXX=<compiler> -DSOURCE=<file> -DFLAGS=<;-list> -DCASES=<n> -P check_compile.cmake
set(failed "")
foreach(case RANGE ${CASES})
  execute_process(COMMAND ${CXX} ${FLAGS} -fsyntax-only -DCASE=${case} ${SOURCE}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(case EQUAL 0)
    if(NOT result EQUAL 0)
      string(APPEND failed "case 0 (well-formed) does not compile:\n${err}\n")
    endif()
  elseif(result EQUAL 0)
    string(APPEND failed "case ${case} compiles, but its format string is malformed\n")
  elseif(NOT err MATCHES "constant expression|consteval|format")
    string(APPEND failed "case ${case} fails for another reason:\n${err}\n")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "${failed}")
endif()
