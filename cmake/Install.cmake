# Installation (cmake --install), the uninstall target and the Debian package
# (cpack -G DEB). The emulator installs its own launcher and library (emu/).
include(GNUInstallDirs)

install(TARGETS cardprobe toneloom RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES doc/cardprobe.1 doc/ossemu.1 doc/toneloom.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES doc/sonikit.conf.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(FILES doc/sonikit.conf.example DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples RENAME sonikit.conf)
install(FILES doc/ossemu.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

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
set(CPACK_PACKAGE_VENDOR "sonikit")
set(CPACK_PACKAGE_CONTACT "sonikit maintainers <sonikit@localhost>")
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
# What the programs and the emulator's library link (the package test checks
# every library they need against this list).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11), libncurses6 (>= 6), libtinfo6 (>= 6)")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pulseaudio-utils, alsa-oss")
include(CPack)
