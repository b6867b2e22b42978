# Installing like a Linux desktop application, and the Debian package.
#   cmake --install build/release --prefix /usr/local     program, resources, launcher, icon, software-centre
#                                                          entry, manual page, copyright and changelog
#   cpack --config build/release/CPackConfig.cmake         merevane-tray_<version>_<arch>.deb
include(GNUInstallDirs)

# The desktop-file id in reverse-DNS form: the launcher's file name, the software-centre entry's id and
# the name the program gives the desktop for its windows. The user's autostart file keeps its own name.
set(MEREVANE_APP_ID "org.example.merevane.Tray")
# The package carries the program's own version (with its leading zeros, as --version prints it).
file(STRINGS "${CMAKE_SOURCE_DIR}/src/app_metadata/app_metadata.h" app_version_line
     REGEX "APP_VERSION = \"[^\"]+\"")
string(REGEX REPLACE ".*APP_VERSION = \"([^\"]+)\".*" "\\1" MEREVANE_APP_VERSION "${app_version_line}")
if(NOT MEREVANE_APP_VERSION MATCHES "^[0-9]+(\\.[0-9]+)+$")
    message(FATAL_ERROR "APP_VERSION not found in src/app_metadata/app_metadata.h")
endif()
target_compile_definitions(merevane-tray PRIVATE MEREVANE_DESKTOP_FILE_ID="${MEREVANE_APP_ID}")
# All symbols bound at start, so the relocation table can be read-only for the whole run (as Debian's
# hardened builds link).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_link_options(merevane-tray PRIVATE "LINKER:-z,relro,-z,now")
endif()

install(TARGETS merevane-tray RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Found by the program as ../share/merevane-tray beside its bin folder.
install(DIRECTORY "${CMAKE_SOURCE_DIR}/resources/" DESTINATION ${CMAKE_INSTALL_DATADIR}/merevane-tray)
install(FILES "${CMAKE_SOURCE_DIR}/packaging/${MEREVANE_APP_ID}.desktop"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES "${CMAKE_SOURCE_DIR}/packaging/${MEREVANE_APP_ID}.metainfo.xml"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY "${CMAKE_BINARY_DIR}/icons/hicolor" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
# No system-wide autostart entry: switching "Autostart" off must stop the start at login.

# The manual page and the Debian changelog go out compressed as Debian wants them: gzip -9 without the
# file's name and time, so the same sources give the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(packaging_out "${CMAKE_BINARY_DIR}/packaging")
set(compressed_docs)
foreach(doc IN ITEMS "merevane-tray.1" "changelog")
    add_custom_command(OUTPUT "${packaging_out}/${doc}.gz"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${packaging_out}"
        COMMAND ${CMAKE_COMMAND} -E copy "${CMAKE_SOURCE_DIR}/packaging/${doc}" "${packaging_out}/${doc}"
        COMMAND "${GZIP_PROGRAM}" -9nf "${packaging_out}/${doc}"
        DEPENDS "${CMAKE_SOURCE_DIR}/packaging/${doc}"
        VERBATIM)
    list(APPEND compressed_docs "${packaging_out}/${doc}.gz")
endforeach()
add_custom_target(packaging_docs ALL DEPENDS ${compressed_docs})
install(FILES "${packaging_out}/merevane-tray.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES "${CMAKE_SOURCE_DIR}/packaging/copyright" DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/merevane-tray)
# The package is its own upstream (a native package), so its changelog is "changelog.gz".
install(FILES "${packaging_out}/changelog.gz" DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/merevane-tray)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "merevane-tray")
set(CPACK_PACKAGE_VERSION "${MEREVANE_APP_VERSION}")
set(CPACK_PACKAGE_VENDOR "Tovrik Software")
set(CPACK_PACKAGE_CONTACT "Tovrik Software <support@merevane.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Schlagzeilen-Monitor für RSS-, Atom- und RDF-Feeds im Infobereich")
set(CPACK_PACKAGE_DESCRIPTION
    "Merevane Tray prüft RSS-, Atom- und RDF-Feeds in festem Takt und meldet\n"
    "neue Schlagzeilen im Infobereich: Das Symbol wird rot, ein kleines Fenster\n"
    "zeigt die Meldungen, und auf Wunsch liest das Programm sie über\n"
    "speech-dispatcher vor. Dazu kommen ein Newsticker, ein lokales Archiv aller\n"
    "Schlagzeilen und eine Feed-Liste mit Vorschlägen sowie OPML-Import und\n"
    "-Export. Die Oberfläche ist deutsch.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://merevane.example.org/tray/")
# The libraries the program links are found by dpkg-shlibdeps; these are loaded at run time or started.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, qt6-translations-l10n, qt6-speech-speechd-plugin, speech-dispatcher, speech-dispatcher-espeak-ng, espeak-ng-data, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
