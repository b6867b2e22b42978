# Installing like a Linux desktop application, and the Debian package.
#   cmake --install build/release --prefix /usr/local     program, resources, launcher and icon
#   cpack --config build/release/CPackConfig.cmake         merevane-tray_<version>_<arch>.deb
include(GNUInstallDirs)

install(TARGETS merevane-tray RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Found by the program as ../share/merevane-tray beside its bin folder.
install(DIRECTORY "${CMAKE_SOURCE_DIR}/resources/" DESTINATION ${CMAKE_INSTALL_DATADIR}/merevane-tray)
install(FILES "${CMAKE_SOURCE_DIR}/packaging/merevane-tray.desktop"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY "${CMAKE_BINARY_DIR}/icons/hicolor" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
# No system-wide autostart entry: switching "Autostart" off must stop the start at login.

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "merevane-tray")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Tovrik Software")
set(CPACK_PACKAGE_CONTACT "support@merevane.example.org")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Schlagzeilen-Monitor für RSS-, Atom- und RDF-Feeds im Infobereich")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
# The libraries the program links are found by dpkg-shlibdeps; these are loaded at run time or started.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, qt6-translations-l10n, qt6-speech-speechd-plugin, speech-dispatcher, speech-dispatcher-espeak-ng, espeak-ng-data, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
