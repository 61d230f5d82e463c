# Where `cmake --install` puts the plug-in, its factory presets, the renderer and the
# documents. A prefix is one of two kinds:
#   a VST 3 folder itself (the default, ~/.vst3): Orvane.vst3 and
#       presets/Brennick/Orvane/ in it, where Linux hosts look for a user's
#       plug-ins and presets;
#   a system prefix (/usr, /usr/local, a package's root): lib/vst3/Orvane.vst3,
#       share/vst3/presets/Brennick/Orvane/, bin/orvane-render, share/doc/orvane/.
# A prefix whose last folder is ".vst3" or "vst3" is a VST 3 folder. Read at the end
# of the root CMakeLists.txt, once every target exists.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.vst3" CACHE PATH "Install prefix (a VST 3 folder or a system prefix)" FORCE)
endif()

set(VELK_PRESET_SUBDIR "Brennick/Orvane")
set(velk_doc_files "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE")

# velk_install_layout(BUNDLE dir PRESETS dir [BIN dir] [DOC dir] [COMPONENT name]
#                     [EXCLUDE_FROM_ALL])
function(velk_install_layout)
  cmake_parse_arguments(ARG "EXCLUDE_FROM_ALL" "BUNDLE;PRESETS;BIN;DOC;COMPONENT" "" ${ARGN})
  set(opts COMPONENT ${ARG_COMPONENT})
  if(ARG_EXCLUDE_FROM_ALL)
    list(APPEND opts EXCLUDE_FROM_ALL)
  endif()
  install(TARGETS Orvane LIBRARY DESTINATION "${ARG_BUNDLE}/Contents/x86_64-linux" ${opts})
  install(FILES "${ORVANE_BUNDLE_DIR}/Contents/Resources/moduleinfo.json"
          DESTINATION "${ARG_BUNDLE}/Contents/Resources" ${opts})
  install(DIRECTORY "${ORVANE_VSTPRESET_DIR}/" DESTINATION "${ARG_PRESETS}" ${opts}
          FILES_MATCHING PATTERN "*.vstpreset")
  if(ARG_BIN AND TARGET orvane-render)
    install(TARGETS orvane-render RUNTIME DESTINATION "${ARG_BIN}" ${opts})
  endif()
  if(ARG_DOC)
    install(FILES ${velk_doc_files} DESTINATION "${ARG_DOC}" ${opts})
  endif()
endfunction()

get_filename_component(velk_prefix_name "${CMAKE_INSTALL_PREFIX}" NAME)
if(velk_prefix_name MATCHES "^\\.?vst3$")
  velk_install_layout(BUNDLE "Orvane.vst3" PRESETS "presets/${VELK_PRESET_SUBDIR}" COMPONENT Orvane)
else()
  velk_install_layout(BUNDLE "lib/vst3/Orvane.vst3" PRESETS "share/vst3/presets/${VELK_PRESET_SUBDIR}"
                      BIN "bin" DOC "share/doc/orvane" COMPONENT Orvane)
endif()
