# Installing the app as a desktop platform expects it (binary, desktop entry, icon, AppStream metainfo), and
# the Debian package CPack makes of it (scripts/package).
set(TOLVANE_APP_ID org.tolvane.Tolvane)
set(TOLVANE_SCREENSHOT_URL "https://tolvane.org/screenshots/signed-in.png" CACHE STRING
    "where the release publishes docs/signed-in.png, for the AppStream metainfo")
set(TOLVANE_RELEASE_DATE "2026-12-15" CACHE STRING "the release date in the AppStream metainfo")
configure_file(${PROJECT_SOURCE_DIR}/dist/${TOLVANE_APP_ID}.metainfo.xml.in
    ${CMAKE_BINARY_DIR}/dist/${TOLVANE_APP_ID}.metainfo.xml @ONLY)

# Every folder 0755 whatever the builder's umask (files get 0644 and programs 0755 from install() itself):
# for the folders install() makes, and for those CPack makes on the way (cmake/PackageModes.cmake).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageModes.cmake)

include(GNUInstallDirs)
install(TARGETS tolvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/dist/${TOLVANE_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/dist/${TOLVANE_APP_ID}.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_BINARY_DIR}/dist/${TOLVANE_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The licence, where Debian keeps a package's: /usr/share/doc/<package>/copyright.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tolvane RENAME copyright)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VENDOR Tolvane)
set(CPACK_PACKAGE_CONTACT "Tolvane developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sign in to your web service")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The QML modules the app imports at run time: shlibdeps cannot see them, since they are loaded as plugins.
# scripts/package --check compares this list with what the app really loads.
set(TOLVANE_QML_RUNTIME_PACKAGES
    qml6-module-qtqml
    qml6-module-qtqml-workerscript
    qml6-module-qtquick
    qml6-module-qtquick-controls
    qml6-module-qtquick-templates
    qml6-module-qtquick-window)
string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_DEPENDS "${TOLVANE_QML_RUNTIME_PACKAGES}")
# Native on Wayland sessions: without the plugin Qt falls back to XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
include(CPack)
