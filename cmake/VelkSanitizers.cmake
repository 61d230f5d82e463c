# Sanitizer builds, the fuzz build and the permanent gates.
#
#   ORVANE_SANITIZE=address,undefined   every target (the SDK library too) instrumented;
#                                       undefined behaviour aborts instead of printing on
#   ORVANE_SANITIZE=thread              ThreadSanitizer; build only test_gates_state_threads
#   ORVANE_FUZZ=ON (CXX=clang++)        the libFuzzer targets of tests/fuzz, target orvane_fuzzers
#
# scripts/gates.sh drives all three, each in its own build folder. The flags are set
# here, before any target exists, so that every library of the program and the SDK
# carries them: a sanitizer sees only what was compiled with it.

set(ORVANE_SANITIZE "" CACHE STRING
    "Sanitizers for every target, as for -fsanitize= (e.g. address,undefined or thread)")
option(ORVANE_FUZZ "Build the libFuzzer targets of tests/fuzz (needs clang)" OFF)

set(VELK_SANITIZE_FLAGS "")
if(ORVANE_SANITIZE)
  list(APPEND VELK_SANITIZE_FLAGS -fsanitize=${ORVANE_SANITIZE})
  if(ORVANE_SANITIZE MATCHES "undefined")
    list(APPEND VELK_SANITIZE_FLAGS -fno-sanitize-recover=undefined)
  endif()
endif()

if(ORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ORVANE_FUZZ needs clang (configure with CXX=clang++ CC=clang)")
  endif()
  if(NOT ORVANE_SANITIZE)
    list(APPEND VELK_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  endif()
endif()

if(VELK_SANITIZE_FLAGS)
  add_compile_options(${VELK_SANITIZE_FLAGS} -fno-omit-frame-pointer -g)
  add_link_options(${VELK_SANITIZE_FLAGS})
  # Timings of an instrumented build mean nothing: the benchmarks stay out of "all".
  function(velk_skip_benchmarks)
    if(TARGET orvane-bench)
      set_target_properties(orvane-bench PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
  endfunction()
  cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL velk_skip_benchmarks)
endif()

if(ORVANE_FUZZ)
  # Coverage for the fuzzer's guidance in every library; the fuzz executables add
  # -fsanitize=fuzzer themselves for libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
  cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}"
                 CALL include "${PROJECT_SOURCE_DIR}/tests/fuzz/CMakeLists.txt")
endif()

# The gates and the fuzz targets need the targets of the whole tree, so their lists
# are read once the root folder has been (a deferred call may include a file but
# not add a folder; they name their sources by CMAKE_CURRENT_LIST_DIR).
if(ORVANE_BUILD_TESTS)
  cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}"
                 CALL include "${PROJECT_SOURCE_DIR}/tests/gates/CMakeLists.txt")
endif()
