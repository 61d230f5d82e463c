# Fails if the module pulls in a GUI toolkit, directly or through its libraries:
# hosts load their own toolkit into the same process, and two copies of GTK or Qt
# there break each other.
#   cmake -DLDD=<ldd> -DMODULE=<Orvane.so> -P no_toolkit_check.cmake
execute_process(COMMAND "${LDD}" "${MODULE}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd failed on ${MODULE}: ${err}")
endif()
string(REGEX MATCHALL "lib(gtk|gdk|Qt[0-9]*|wx_)[^ \t\n]*" toolkits "${out}")
if(toolkits)
  message(FATAL_ERROR "the module links a GUI toolkit: ${toolkits}")
endif()
message(STATUS "no GUI toolkit among the module's libraries")
