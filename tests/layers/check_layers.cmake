# cmake -DLAYERS=<build>/layers.cmake -P check_layers.cmake
#
# Each folder's library links only the folders below it; the sound sees no SDK and
# only the Linux editor sees X11; the module links every folder; and no shipped
# binary links code from tests/. Every fault is printed as "layer fault: ...".

# Which of our libraries each folder's library may link directly. A new folder
# library needs its row here.
set(allowed_velk_frame "")
set(allowed_velk_dsp velk_frame)
set(allowed_velk_pattern "")
set(allowed_velk_presets velk_frame)
set(allowed_velk_processor velk_frame velk_dsp velk_pattern)
set(allowed_velk_controller velk_frame velk_presets velk_pattern)
set(allowed_velk_editor velk_frame velk_controller velk_presets velk_pattern)
set(allowed_velk_editor_linux velk_editor velk_frame velk_controller velk_presets)
# The host harness drives the built bundle and never links the plug-in's code; its
# X11 half is the window, run loop and input a Linux DAW gives an editor.
# The LV2 wrapper sits beside the module, over the same folders; the VST 3 module
# does not link it.
set(allowed_velk_lv2 velk_frame velk_dsp velk_processor)
set(format_wrappers velk_lv2)
set(allowed_velk_host "")
set(allowed_velk_host_x11 velk_host)
set(host_harness velk_host velk_host_x11)
# The standalone program beside the module: a host of its own over the built
# bundle, through the harness; only its window sees X11, Cairo and Pango.
set(allowed_velk_standalone velk_host)
set(allowed_velk_standalone_window velk_standalone)
list(APPEND format_wrappers velk_standalone velk_standalone_window)
set(platform_ui_users velk_editor_linux velk_host_x11 velk_standalone_window)

set(shipped Orvane orvane-render orvane-moduleinfo Orvane_lv2 Orvane_lv2_ui orvane-lv2-ttl orvane)
set(module Orvane)
set(sdk vst3sdk)
# The window system and drawing libraries, by name, and the editor's own target of them.
set(platform_ui_pattern "(^|:)(X11|x11|xcb|XCB|cairo|CAIRO|pango|PANGO|fontconfig|FONTCONFIG|EDITOR_LINUX)")

cmake_minimum_required(VERSION 3.22)

if(NOT LAYERS OR NOT EXISTS "${LAYERS}")
  message(FATAL_ERROR "give -DLAYERS=<build>/layers.cmake")
endif()
include("${LAYERS}")

set(faults 0)
macro(fault text)
  message("layer fault: ${text}")
  math(EXPR faults "${faults} + 1")
endmacro()

# Every target reached through links (usage_only: only what a consumer compiles against).
function(closure start usage_only out)
  set(seen "")
  set(todo ${start})
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${t}")
    if(t IN_LIST LAYER_TARGETS)
      if(usage_only AND NOT t STREQUAL start)
        list(APPEND todo ${LAYER_${t}_USAGE})
      else()
        list(APPEND todo ${LAYER_${t}_LINKS})
      endif()
    endif()
  endwhile()
  list(REMOVE_ITEM seen "${start}")
  set(${out} "${seen}" PARENT_SCOPE)
endfunction()

# Our libraries: velk_* targets outside tests/ and tools/ (velk itself gathers them all).
set(ours "")
foreach(t IN LISTS LAYER_TARGETS)
  if(t MATCHES "^velk_" AND NOT LAYER_${t}_DIR MATCHES "^${LAYER_SOURCE_ROOT}/(tests|tools)(/|$)")
    list(APPEND ours "${t}")
  endif()
endforeach()

foreach(t IN LISTS ours)
  if(NOT DEFINED allowed_${t})
    fault("${t} has no row in the table of allowed links (tests/layers/check_layers.cmake)")
    continue()
  endif()
  foreach(lib IN LISTS LAYER_${t}_LINKS)
    if((lib MATCHES "^velk" OR lib IN_LIST shipped) AND NOT lib IN_LIST allowed_${t})
      set(may "${allowed_${t}}")
      if(NOT may)
        set(may "none of ours")
      endif()
      fault("${t} links ${lib}; it may link only: ${may}")
    endif()
  endforeach()
  closure(${t} TRUE sees)
  if(t STREQUAL "velk_dsp" AND sdk IN_LIST sees)
    fault("velk_dsp sees ${sdk}: the sound is built without the SDK")
  endif()
  if(NOT t IN_LIST platform_ui_users)
    foreach(lib IN LISTS sees)
      if(lib MATCHES "${platform_ui_pattern}")
        fault("${t} sees ${lib}: only velk_editor_linux sees X11, Cairo and Pango")
      endif()
    endforeach()
  endif()
endforeach()

if(module IN_LIST LAYER_TARGETS)
  closure(${module} FALSE linked)
  foreach(t IN LISTS ours)
    if(NOT t IN_LIST host_harness AND NOT t IN_LIST format_wrappers AND NOT t IN_LIST linked)
      fault("the module ${module} does not link ${t}")
    endif()
  endforeach()
else()
  fault("there is no module target ${module}")
endif()

foreach(bin IN LISTS shipped)
  if(NOT bin IN_LIST LAYER_TARGETS)
    continue()  # a build without the tools
  endif()
  closure(${bin} FALSE linked)
  foreach(t IN ITEMS ${bin} ${linked})
    foreach(src IN LISTS LAYER_${t}_SOURCES)
      if(src MATCHES "^${LAYER_SOURCE_ROOT}/tests/")
        fault("${bin} links ${t}, which holds code from tests/ (${src})")
        break()
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults GREATER 0)
  message(FATAL_ERROR "${faults} layer fault(s)")
endif()
list(LENGTH ours count)
message("layers: ${count} folder libraries, each linking only the folders below it")
