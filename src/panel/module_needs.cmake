# What panel-windows.so needs of control-panel: its undefined symbols of namespaces platform and
# panel (the forms control-panel.exports exports), one --undefined=<symbol> a line, for the
# program's link. The file is rewritten only when the list changes, so that a change of the
# module's code alone does not link the program again.
#   cmake -DNM=<nm> -DMODULE=<panel-windows.so> -DOUT=<file> -P module_needs.cmake
execute_process(COMMAND ${NM} -u -P ${MODULE} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${MODULE}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(needs "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^[^ ]+" symbol "${line}")
  if(symbol MATCHES "^_Z(Z|GVZ?|T[ISVTHW]Z?)?N[A-Z]?[A-Z]?(8platform|5panel)")
    string(APPEND needs "--undefined=${symbol}\n")
  endif()
endforeach()
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL needs)
  file(WRITE ${OUT} "${needs}")
endif()
