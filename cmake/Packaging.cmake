# Installing the app as a desktop platform expects it (binary, desktop entry, icon, AppStream metainfo), the
# bundled service as a system service (binary, systemd unit, its user, its options, its page), and the two
# Debian packages CPack makes of them (scripts/package): tolvane and tolvane-login-service.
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
install(TARGETS tolvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT app)
install(FILES ${PROJECT_SOURCE_DIR}/dist/${TOLVANE_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT app)
install(FILES ${PROJECT_SOURCE_DIR}/dist/${TOLVANE_APP_ID}.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT app)
install(FILES ${CMAKE_BINARY_DIR}/dist/${TOLVANE_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT app)
# The licence, where Debian keeps a package's: /usr/share/doc/<package>/copyright.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tolvane RENAME copyright
    COMPONENT app)
set(TOLVANE_PACKAGES app)

# The service, where it is built: its unit and user where systemd looks for them, its options where an
# operator on Debian looks for a service's, and its page as its documentation.
if(TOLVANE_BUILD_SERVICE)
    set(service_dist ${PROJECT_SOURCE_DIR}/dist/login-service)
    install(TARGETS tolvane-login-service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT service)
    install(FILES ${service_dist}/tolvane-login-service.service DESTINATION lib/systemd/system COMPONENT service)
    install(FILES ${service_dist}/tolvane-login-service.sysusers DESTINATION lib/sysusers.d
        RENAME tolvane-login-service.conf COMPONENT service)
    install(FILES ${service_dist}/tolvane-login-service.default DESTINATION /etc/default
        RENAME tolvane-login-service COMPONENT service)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/login-service/README.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tolvane-login-service COMPONENT service)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tolvane-login-service
        RENAME copyright COMPONENT service)
    list(APPEND TOLVANE_PACKAGES service)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${TOLVANE_PACKAGES})
set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VENDOR Tolvane)
set(CPACK_PACKAGE_CONTACT "Tolvane developers")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_APP_PACKAGE_NAME tolvane)
set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME tolvane-login-service)
set(CPACK_DEBIAN_SERVICE_DESCRIPTION "Tolvane's bundled HTTPS login service
The login endpoint the Tolvane app signs in to, as a system service: Argon2id password
hashes, limits on guessing kept across restarts (in SQLite, or in PostgreSQL for several
instances), and a systemd unit that runs it sandboxed as a user of its own.")
set(CPACK_DEBIAN_APP_DESCRIPTION "Sign in to your web service
A one-screen app that signs a user in to a web service.")
# Its user made, the unit known to systemd; its options file kept as the operator changed it.
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/dist/login-service/postinst ${PROJECT_SOURCE_DIR}/dist/login-service/prerm
    ${PROJECT_SOURCE_DIR}/dist/login-service/postrm ${PROJECT_SOURCE_DIR}/dist/login-service/conffiles)
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "adduser")
# The QML modules the app imports at run time: shlibdeps cannot see them, since they are loaded as plugins.
# scripts/package --check compares this list with what the app really loads.
set(TOLVANE_QML_RUNTIME_PACKAGES
    qml6-module-qtqml
    qml6-module-qtqml-workerscript
    qml6-module-qtquick
    qml6-module-qtquick-controls
    qml6-module-qtquick-templates
    qml6-module-qtquick-window)
string(REPLACE ";" ", " CPACK_DEBIAN_APP_PACKAGE_DEPENDS "${TOLVANE_QML_RUNTIME_PACKAGES}")
# Native on Wayland sessions: without the plugin Qt falls back to XWayland.
set(CPACK_DEBIAN_APP_PACKAGE_RECOMMENDS qt6-wayland)
include(CPack)
