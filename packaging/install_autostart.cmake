# Installs the window's autostart entry into the system configuration directory of the prefix
# being installed to: /etc for the prefix /usr (as Debian has it), PREFIX/etc otherwise. Decided
# at install time, so `cmake --install --prefix …` and CPack's packaging prefix both get it right.
# Expects VX_AUTOSTART_ENTRY (the file to install). file(INSTALL) adds DESTDIR itself.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(vx_sysconfdir "/etc")
else()
  set(vx_sysconfdir "${CMAKE_INSTALL_PREFIX}/etc")
endif()
file(INSTALL DESTINATION "${vx_sysconfdir}/xdg/autostart" TYPE FILE FILES "${VX_AUTOSTART_ENTRY}")
