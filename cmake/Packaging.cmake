# Installing and packaging. `cmake --install` puts in place the program, its
# desktop entry, icons, AppStream metainfo and manual page; `cpack -G DEB` in
# the build folder makes taktolo_<version>_<arch>.deb from the same rules.
include(GNUInstallDirs)

# The name of the desktop entry, the metainfo and the icon; AppId() in
# src/AppIdentity.cpp gives the same to Qt.
set(TAKTOLO_APP_ID io.github.taktolo.Taktolo)
set(TAKTOLO_MAINTAINER "Taktolo developers <taktolo@users.noreply.github.com>"
    CACHE STRING "The Debian package's maintainer")

install(TARGETS taktolo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES packaging/${TAKTOLO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/${TAKTOLO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES forms/icons/Taktolo.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${TAKTOLO_APP_ID}.svg)
foreach(size 16 22 24 32 48 64 128 256)
    install(FILES forms/icons/Taktolo-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${TAKTOLO_APP_ID}.png)
endforeach()

# The manual page and the changelog go compressed, without name or time
# stamp, as Debian wants them.
find_program(TAKTOLO_GZIP gzip REQUIRED)
set(packaging_out ${CMAKE_CURRENT_BINARY_DIR}/packaging)
add_custom_command(
    OUTPUT ${packaging_out}/taktolo.1.gz ${packaging_out}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_out}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/packaging/taktolo.1
            ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog ${packaging_out}
    COMMAND ${TAKTOLO_GZIP} -9nf ${packaging_out}/taktolo.1 ${packaging_out}/changelog
    DEPENDS packaging/taktolo.1 packaging/changelog
    VERBATIM)
add_custom_target(taktolo_docs ALL DEPENDS ${packaging_out}/taktolo.1.gz ${packaging_out}/changelog.gz)
install(FILES ${packaging_out}/taktolo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/copyright ${packaging_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/taktolo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME taktolo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Taktolo developers")
set(CPACK_PACKAGE_CONTACT ${TAKTOLO_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keep a steady beat at a chosen tempo")
set(CPACK_PACKAGE_DESCRIPTION [[
Taktolo is a small beat keeper for musicians: set a tempo from 40 to 208
beats per minute, pick a bar pattern, press Start, and it keeps a steady
beat with four lights and a sound on every beat.

The beat sounds as the desktop's bell or as one of 47 General MIDI
percussion sounds, played by the built-in synthesizer or on a MIDI device.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://github.com/taktolo/taktolo)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TAKTOLO_MAINTAINER})
# The libraries' packages come from dpkg-shlibdeps (package dpkg-dev); what
# the program only finds at run time is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "timgm6mb-soundfont | fluid-soundfont-gm, sound-theme-freedesktop, fonts-liberation2")
# Qt's Wayland platform; without it the program runs through XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
