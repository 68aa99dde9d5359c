# Installs the systemd user unit with the program's absolute path for the prefix being installed
# to (/usr/bin/velantrix-bridge for the package). Decided at install time, like the autostart
# entry, so `cmake --install --prefix …` and CPack's packaging prefix both get it right.
# Expects VX_USER_UNIT_TEMPLATE (the unit with @VX_BINDIR@) and VX_USER_UNIT_WORK (a directory
# of the build tree). file(INSTALL) adds DESTDIR itself.
set(VX_BINDIR "${CMAKE_INSTALL_PREFIX}/bin")
configure_file("${VX_USER_UNIT_TEMPLATE}" "${VX_USER_UNIT_WORK}/velantrix-bridge.service" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/user" TYPE FILE
     FILES "${VX_USER_UNIT_WORK}/velantrix-bridge.service")
