# SPDX-License-Identifier: BSD-2-Clause
# Installation (cmake --install), the uninstall target and the Debian package
# (cpack -G DEB). The emulator installs its own launcher and library (emu/).
include(GNUInstallDirs)
# Every folder and file with its mode said (SONIKIT_*_PERMISSIONS, in the top
# CMakeLists.txt): 0755 for folders and programs, 0644 for the rest.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${SONIKIT_PROGRAM_PERMISSIONS})

install(TARGETS cardprobe toneloom RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PERMISSIONS ${SONIKIT_PROGRAM_PERMISSIONS})
install(FILES doc/cardprobe.1 doc/ossemu.1 doc/toneloom.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  PERMISSIONS ${SONIKIT_DATA_PERMISSIONS})
install(FILES doc/sonikit.conf.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5
  PERMISSIONS ${SONIKIT_DATA_PERMISSIONS})
install(FILES doc/sonikit.conf.example DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples RENAME sonikit.conf
  PERMISSIONS ${SONIKIT_DATA_PERMISSIONS})
# The Debian package's own files and compressed manual pages; a plain install
# leaves the pages as they are (cpack sets SONIKIT_DEB, below).
install(CODE "set(SONIKIT_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
set(SONIKIT_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
set(SONIKIT_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
set(SONIKIT_DATA_PERMISSIONS \"${SONIKIT_DATA_PERMISSIONS}\")")
install(SCRIPT cmake/DebianPackage.cmake)

# Removes what the last install put in place (install_manifest.txt), and the
# project's own folders when that leaves them empty.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND}
    -D MANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
    -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/Uninstall.cmake
  COMMENT "Removing the installed files"
  VERBATIM)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sonikit)
set(CPACK_PACKAGE_VENDOR "The sonikit developers")
set(CPACK_PACKAGE_CONTACT "The sonikit developers <sonikit-devel@sonikit.org>")
set(CPACK_CUSTOM_INSTALL_VARIABLES SONIKIT_DEB=ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console Fourier synthesiser and OSS sound card report")
set(CPACK_PACKAGE_DESCRIPTION "toneloom is an interactive ncurses Fourier waveform synthesiser
that plays to an OSS sound device; cardprobe prints what the OSS driver
says about the mixer and the DSP device. ossemu runs either on an
emulated OSS device where there is none, keeping what was played as
WAV files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# What the programs and the emulator's library link (the package test checks
# every library they need against this list). Not dpkg-shlibdeps: with it
# CPack adds an ldconfig call for the library, which is private to ossemu.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11), libncurses6 (>= 6), libtinfo6 (>= 6)")
if(ALSA_FOUND)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libasound2 (>= 1.1)")
endif()
if(SNDIO_FOUND)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libsndio7.0 (>= 1.5)")
endif()
if(SONIKIT_ANALYSE_BUILT)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libsndfile1 (>= 1.0.28), libfftw3-double3 (>= 3.3)")
elseif(SONIKIT_RENDER_BUILT)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libsndfile1 (>= 1.0.28)")
endif()
# The OSS layers of Linux: padsp, aoss and osspd.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pulseaudio-utils, alsa-oss, osspd")
include(CPack)
