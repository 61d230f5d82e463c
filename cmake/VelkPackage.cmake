# The release packages, made by CPack from a Release build (scripts/package.sh):
#   orvane_<version>_amd64.deb            the "deb" install component below /usr
#   Orvane-<version>-linux-x86_64.tar.gz  the "tarball" component, unpacked into ~
# Both come from the one project version. The .deb's run-time dependencies are
# computed from its binaries by dpkg-shlibdeps, so they follow what the module and
# the renderer link. Read after cmake/VelkInstall.cmake.

set(CPACK_PACKAGE_NAME "orvane")
set(CPACK_PACKAGE_VENDOR "Brennick")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "monophonic acid bass synthesizer (VST 3 and LV2 instrument)")
set(CPACK_PACKAGE_DESCRIPTION
    "Orvane is a monophonic acid bass synthesizer for VST 3 and LV2 hosts: one voice\n"
    "with four waveforms, a sub-oscillator, a resonant 24 dB ladder filter with\n"
    "accent and slide and the MORPH macro, into a fixed chain of effects. The\n"
    "package holds the VST 3 and LV2 bundles, the 24 factory presets for the host's\n"
    "preset browser, orvane-render, which renders MIDI files through the\n"
    "plug-in to WAV files, and orvane, which plays the plug-in as a standalone\n"
    "JACK instrument with its own window.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_SOURCE_GENERATOR "")

set(CPACK_DEBIAN_FILE_NAME "orvane_${PROJECT_VERSION}_amd64.deb")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "amd64")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# orvane plays through a JACK server: Debian's own, or PipeWire's.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "jackd2 | pipewire-jack")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)  # a plug-in module, not a library to link

set(VELK_PACKAGE_BUILD_DIR "${PROJECT_BINARY_DIR}")
set(VELK_TARBALL_NAME "Orvane-${PROJECT_VERSION}-linux-x86_64")
# Each generator packs its own install component.
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/CPackPerGenerator.cmake")
file(WRITE "${CPACK_PROJECT_CONFIG_FILE}" "\
if(CPACK_GENERATOR STREQUAL \"DEB\")
  set(CPACK_INSTALL_CMAKE_PROJECTS \"${VELK_PACKAGE_BUILD_DIR};Orvane;deb;/\")
  set(CPACK_PACKAGING_INSTALL_PREFIX \"/usr\")
elseif(CPACK_GENERATOR STREQUAL \"TGZ\")
  set(CPACK_INSTALL_CMAKE_PROJECTS \"${VELK_PACKAGE_BUILD_DIR};Orvane;tarball;/\")
  set(CPACK_PACKAGING_INSTALL_PREFIX \"/\")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGE_FILE_NAME \"${VELK_TARBALL_NAME}\")
endif()
")

include(CPack)
