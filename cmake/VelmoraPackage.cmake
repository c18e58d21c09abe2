# Installation (GNU directory layout, so `cmake --install` and the package put files where the
# desktop looks for them) and the Debian package built from it by CPack.

include(GNUInstallDirs)

# Independent of the umask of whoever builds the package.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS velmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/data/velmora.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# AppStream looks for the metadata under its component id.
install(FILES ${PROJECT_SOURCE_DIR}/data/velmora.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo RENAME io.github.velmora.velmora.metainfo.xml)
install(FILES ${VELMORA_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size IN LISTS VELMORA_ICON_SIZES)
  install(FILES ${VELMORA_DATA_DIR}/icons/${size}x${size}/velmora.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${VELMORA_DATA_DIR}/velmora.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${PROJECT_SOURCE_DIR}/data/copyright ${VELMORA_DATA_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "Velmora developers")
set(CPACK_PACKAGE_CONTACT "Velmora developers <velmora@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fly through a field of stars")
# Wrapped for 80-column terminals; CPack indents the lines for the control file.
set(CPACK_PACKAGE_DESCRIPTION [=[
Velmora is a small desktop animation for X11 and Wayland: a fixed-size black
window in which 500 white stars stream out of a vanishing point, as if you
were flying forward through space, with a thin gray box outline in the middle.

The arrow keys push the vanishing point toward an edge of the window; it
glides there, turns back and drifts home to the middle by itself. Escape sends
it straight home. The program takes no options and keeps no settings.]=])
set(CPACK_PACKAGE_HOMEPAGE_URL "https://github.com/velmora/velmora")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # velmora_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)    # dependencies from the libraries the binary links
# On a Wayland compositor that draws no window decorations (GNOME's), the window's title bar is
# libdecor's, which needs a plugin; without one the window has no title bar to move or close it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libdecor-0-plugin-1-cairo)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
