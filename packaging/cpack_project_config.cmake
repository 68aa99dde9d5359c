# Read by CPack when it runs (CPACK_PROJECT_CONFIG_FILE), after the packaging prefix is known:
# the autostart entry under /etc is the package's one conffile.
if(CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/usr")
  set(vx_sysconfdir "/etc")
else()
  set(vx_sysconfdir "${CPACK_PACKAGING_INSTALL_PREFIX}/etc")
endif()
file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/conffiles" "${vx_sysconfdir}/xdg/autostart/com.velantrix.bridge.desktop\n")
set(CPACK_DEBIAN_BRIDGE_PACKAGE_CONTROL_EXTRA "${CPACK_TOPLEVEL_DIRECTORY}/conffiles")
