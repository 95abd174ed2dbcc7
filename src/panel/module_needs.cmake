# What control-panel exports and keeps for panel-windows.so, read from the built module: every
# symbol of namespaces platform and panel that the module uses (undefined in it) and every one it
# holds a weak copy of (inline functions and variables, static locals and their guards, type
# information, virtual tables): --export-dynamic-symbol=<symbol> for each, so that when the
# module is loaded its uses and copies are bound to the program's one definition; and
# --undefined=<symbol> for those it uses, so that the program's link takes in the archive
# members that define them (an export alone takes in nothing) and --gc-sections keeps them. A
# weak copy the program has no definition of is the module's alone, and the export of it does
# nothing. The options are the compiler driver's (-Wl,...), read from the file as its response
# file (@file: g++ and clang++ both expand one, clang++ also where -Xlinker precedes it). The file
# is rewritten only when the list changes, so that a change of the module's code alone does not
# link the program again.
#   cmake -DNM=<nm> -DMODULE=<panel-windows.so> -DOUT=<file> -P module_needs.cmake
execute_process(COMMAND ${NM} -P ${MODULE} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${MODULE}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(options "")
foreach(line IN LISTS lines)
  # "<symbol> <type> [<value> <size>]", one symbol a line (nm -P).
  if(NOT line MATCHES "^([^ ]+) ([A-Za-z])")
    continue()
  endif()
  set(symbol ${CMAKE_MATCH_1})
  set(type ${CMAKE_MATCH_2})
  # The mangled forms of namespace platform's and panel's names: functions and objects (const
  # and reference-qualified members too), static locals, guards, type information and names,
  # virtual tables and VTTs, thread-local wrappers.
  if(NOT symbol MATCHES "^_Z(Z|GVZ?|T[ISVTHW]Z?)?N[A-Z]?[A-Z]?(8platform|5panel)")
    continue()
  endif()
  if(type STREQUAL "U")
    string(APPEND options "-Wl,--undefined=${symbol}\n-Wl,--export-dynamic-symbol=${symbol}\n")
  elseif(type MATCHES "^[WVu]$")
    string(APPEND options "-Wl,--export-dynamic-symbol=${symbol}\n")
  endif()
endforeach()
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL options)
  file(WRITE ${OUT} "${options}")
endif()
