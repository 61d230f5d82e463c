# Shared settings for the project's own targets.
set(VELK_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
    -Wnon-virtual-dtor -Woverloaded-virtual)

# The sound's floating-point contraction, the same on every compiler: GCC
# contracts a * b + c into a fused multiply-add across statements by default
# in C++, clang only within one expression. Where the wide copy of the sample
# loop has FMA, its rounding follows from this, so the sound's units and the
# tests that evaluate the sound's math as that copy does set it alike. An
# ignored attribute is an error there: the copies are made of attributes.
set(VELK_DSP_OPTIONS -ffp-contract=fast
    $<$<CXX_COMPILER_ID:GNU>:-Werror=attributes>
    $<$<CXX_COMPILER_ID:Clang>:-Werror=ignored-attributes>)

# velk_component(NAME [SDK] [LIBS ...]): the static library of every .cpp below the
# calling folder, linking LIBS (the folders below it) and nothing else, so a unit
# that reaches into a folder it does not name fails to link. Only components that
# say SDK see the VST 3 headers.
function(velk_component name)
  cmake_parse_arguments(ARG "SDK" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_library(${name} STATIC ${srcs})
  target_compile_options(${name} PRIVATE ${VELK_WARNINGS})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  if(ARG_SDK)
    target_link_libraries(${name} PUBLIC vst3sdk)
  endif()
  if(ARG_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
endfunction()
