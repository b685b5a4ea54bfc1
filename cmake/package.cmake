# The Debian package of the application (CPack, DEB generator): lumivane_<version>_amd64.deb.
# The program and its window module live together in /usr/lib/lumivane (the program loads the module from its own
# folder), /usr/bin/lumivane links to the program, and the desktop entry and icon go where desktops look for them.
# Signing the package is a release step with the release key, outside the build.
install(TARGETS lumivane RUNTIME DESTINATION lib/lumivane)
install(TARGETS lumivane_window LIBRARY DESTINATION lib/lumivane)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
file(CREATE_LINK ../lib/lumivane/lumivane ${CMAKE_BINARY_DIR}/packaging/lumivane SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/packaging/lumivane DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/com.quorbitex.lumivane.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/com.quorbitex.lumivane.svg DESTINATION share/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumivane)
set(CPACK_PACKAGE_VENDOR "Quorbitex")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quorbitex Wi-Fi Manager: guest Wi-Fi sales at the front desk")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quorbitex <${LUMIVANE_SUPPORT_ADDRESS}>")
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
# The libraries the program and its window module link, as Debian 12 names them, and the programs it starts
# (the permission prompt, the opener of links and folders).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libc6, libstdc++6, libgcc-s1, libsqlite3-0, libcurl4, libssl3, libargon2-1, libzip4, libicu72, libdate-tz3, \
libbrotli1, libglib2.0-0, libcairo2, libgtk-3-0, libsoup-3.0-0, libjavascriptcoregtk-4.1-0, libwebkit2gtk-4.1-0, \
libayatana-appindicator3-1, libcups2, pkexec, xdg-utils")
include(CPack)
