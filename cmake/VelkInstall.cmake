# Where `cmake --install` puts the plug-in, its factory presets, the renderer and the
# documents. A prefix is one of two kinds:
#   a VST 3 folder itself (the default, ~/.vst3): Orvane.vst3 and
#       presets/Brennick/Orvane/ in it, where Linux hosts look for a user's
#       plug-ins and presets, and Orvane.lv2 in the LV2 folder beside it
#       (~/.lv2 beside ~/.vst3, lv2 beside vst3);
#   a system prefix (/usr, /usr/local): lib/vst3/Orvane.vst3, lib/lv2/Orvane.lv2,
#       share/vst3/presets/Brennick/Orvane/, bin/orvane-render, bin/orvane,
#       share/doc/orvane/.
# A prefix whose last folder is ".vst3" or "vst3" is a VST 3 folder.
#
# The release packages have layouts of their own, whatever the build's prefix, in
# components that a plain install leaves out (cmake/VelkPackage.cmake picks them):
#   deb      the system layout below /usr, with Debian's copyright and changelog;
#   tarball  the home folder's layout (unpacked into ~): .vst3/ as a VST 3
#            folder, with .vst3/orvane/ holding the renderer, the standalone
#            program, the README and the licence, and .lv2/Orvane.lv2.
# Read at the end of the root CMakeLists.txt, once every target exists.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.vst3" CACHE PATH "Install prefix (a VST 3 folder or a system prefix)" FORCE)
endif()

set(VELK_PRESET_SUBDIR "Brennick/Orvane")
set(ORVANE_PACKAGE_MAINTAINER "Brennick <orvane@brennick.invalid>" CACHE STRING
    "Maintainer of the Debian package, as \"Name <address>\"")
# The date of this release (project version), for the Debian changelog.
set(ORVANE_RELEASE_DATE "Thu, 24 Dec 2026 12:00:00 +0000")
set(velk_doc_files "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE")

# The documents a Debian system expects beside a package's README: the copyright
# notice and the changelog, compressed without a time stamp.
set(velk_doc_build_dir "${PROJECT_BINARY_DIR}/doc")
configure_file("${PROJECT_SOURCE_DIR}/packaging/changelog.in" "${velk_doc_build_dir}/changelog" @ONLY)
find_program(GZIP_EXECUTABLE gzip REQUIRED)
add_custom_command(OUTPUT "${velk_doc_build_dir}/changelog.gz"
  COMMAND "${GZIP_EXECUTABLE}" -9 -n -f -k "${velk_doc_build_dir}/changelog"
  DEPENDS "${velk_doc_build_dir}/changelog"
  VERBATIM)
# The renderer's manual page, for the system layouts that put it on the PATH.
configure_file("${PROJECT_SOURCE_DIR}/packaging/orvane-render.1.in" "${velk_doc_build_dir}/orvane-render.1" @ONLY)
add_custom_command(OUTPUT "${velk_doc_build_dir}/orvane-render.1.gz"
  COMMAND "${GZIP_EXECUTABLE}" -9 -n -f -k "${velk_doc_build_dir}/orvane-render.1"
  DEPENDS "${velk_doc_build_dir}/orvane-render.1"
  VERBATIM)
configure_file("${PROJECT_SOURCE_DIR}/packaging/orvane.1.in" "${velk_doc_build_dir}/orvane.1" @ONLY)
add_custom_command(OUTPUT "${velk_doc_build_dir}/orvane.1.gz"
  COMMAND "${GZIP_EXECUTABLE}" -9 -n -f -k "${velk_doc_build_dir}/orvane.1"
  DEPENDS "${velk_doc_build_dir}/orvane.1"
  VERBATIM)
add_custom_target(orvane_docs ALL DEPENDS "${velk_doc_build_dir}/changelog.gz"
                                          "${velk_doc_build_dir}/orvane-render.1.gz"
                                          "${velk_doc_build_dir}/orvane.1.gz")

# velk_install_layout(BUNDLE dir PRESETS dir [LV2 dir] [BIN dir] [DOC dir] [MAN dir]
#                     [COMPONENT name] [EXCLUDE_FROM_ALL])
function(velk_install_layout)
  cmake_parse_arguments(ARG "EXCLUDE_FROM_ALL" "BUNDLE;PRESETS;LV2;BIN;DOC;MAN;COMPONENT" "" ${ARGN})
  set(opts COMPONENT ${ARG_COMPONENT})
  if(ARG_EXCLUDE_FROM_ALL)
    list(APPEND opts EXCLUDE_FROM_ALL)
  endif()
  install(TARGETS Orvane LIBRARY DESTINATION "${ARG_BUNDLE}/Contents/x86_64-linux" ${opts})
  install(FILES "${ORVANE_BUNDLE_DIR}/Contents/Resources/moduleinfo.json"
          DESTINATION "${ARG_BUNDLE}/Contents/Resources" ${opts})
  install(DIRECTORY "${ORVANE_VSTPRESET_DIR}/" DESTINATION "${ARG_PRESETS}" ${opts}
          FILES_MATCHING PATTERN "*.vstpreset")
  if(ARG_LV2)
    install(TARGETS Orvane_lv2 LIBRARY DESTINATION "${ARG_LV2}" ${opts})
    if(TARGET Orvane_lv2_ui)
      install(TARGETS Orvane_lv2_ui LIBRARY DESTINATION "${ARG_LV2}" ${opts})
    endif()
    install(DIRECTORY "${ORVANE_LV2_BUNDLE_DIR}/" DESTINATION "${ARG_LV2}" ${opts}
            FILES_MATCHING PATTERN "*.ttl")
  endif()
  if(ARG_BIN AND TARGET orvane-render)
    install(TARGETS orvane-render RUNTIME DESTINATION "${ARG_BIN}" ${opts})
    if(ARG_MAN)
      install(FILES "${velk_doc_build_dir}/orvane-render.1.gz" DESTINATION "${ARG_MAN}" ${opts})
    endif()
  endif()
  # The standalone program beside the renderer, and its manual page.
  if(ARG_BIN AND TARGET orvane)
    install(TARGETS orvane RUNTIME DESTINATION "${ARG_BIN}" ${opts})
    if(ARG_MAN)
      install(FILES "${velk_doc_build_dir}/orvane.1.gz" DESTINATION "${ARG_MAN}" ${opts})
    endif()
  endif()
  if(ARG_DOC)
    install(FILES ${velk_doc_files} DESTINATION "${ARG_DOC}" ${opts})
  endif()
endfunction()

set(velk_folder_layout BUNDLE "Orvane.vst3" PRESETS "presets/${VELK_PRESET_SUBDIR}")
set(velk_system_layout BUNDLE "lib/vst3/Orvane.vst3" PRESETS "share/vst3/presets/${VELK_PRESET_SUBDIR}"
                       LV2 "lib/lv2/Orvane.lv2" BIN "bin" DOC "share/doc/orvane" MAN "share/man/man1")

get_filename_component(velk_prefix_name "${CMAKE_INSTALL_PREFIX}" NAME)
if(velk_prefix_name MATCHES "^\\.?vst3$")
  # The LV2 folder of the same kind beside the VST 3 folder: ~/.lv2 beside ~/.vst3.
  # Relative, so that `cmake --install --prefix` moves both.
  string(REPLACE "vst3" "lv2" velk_lv2_name "${velk_prefix_name}")
  velk_install_layout(${velk_folder_layout} LV2 "../${velk_lv2_name}/Orvane.lv2" COMPONENT Orvane)
else()
  velk_install_layout(${velk_system_layout} COMPONENT Orvane)
endif()

velk_install_layout(${velk_system_layout} COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${velk_doc_build_dir}/changelog.gz"
        DESTINATION "share/doc/orvane" COMPONENT deb EXCLUDE_FROM_ALL)
velk_install_layout(BUNDLE ".vst3/Orvane.vst3" PRESETS ".vst3/presets/${VELK_PRESET_SUBDIR}"
                    LV2 ".lv2/Orvane.lv2" BIN ".vst3/orvane" DOC ".vst3/orvane"
                    COMPONENT tarball EXCLUDE_FROM_ALL)
