# Fails unless the module's dynamic symbol table defines exactly GetPluginFactory,
# ModuleEntry and ModuleExit (or the names given as EXPECTED): anything else would
# leak our (or the SDK's) symbols into the host's process, where they could collide
# with another plug-in's.
#   cmake -DNM=<nm> -DMODULE=<Orvane.so> [-DEXPECTED=a;b] -P exports_check.cmake
execute_process(COMMAND "${NM}" -D --defined-only "${MODULE}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}: ${err}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(names)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
    list(APPEND names "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT names)
if(DEFINED EXPECTED)
  set(expected ${EXPECTED})
else()
  set(expected GetPluginFactory ModuleEntry ModuleExit)
endif()
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported: ${names}\nexpected exactly: ${expected}")
endif()
message(STATUS "exports: ${names}")
