# Run by CPack after the packages are built (CPACK_POST_BUILD_SCRIPTS).
#
# CPack's DEB generator gives every package holding a shared object under /usr/lib a postinst
# and a postrm that run ldconfig. The bridge's modules in /usr/lib/velantrix-bridge are private:
# opened by path, never looked up by the dynamic linker, so ldconfig has nothing to do for them
# (and Debian runs it through a dpkg trigger anyway). The two scripts are taken out of the
# finished packages again; a script that does anything besides ldconfig stops the build.
find_program(VX_DPKG_DEB dpkg-deb REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  get_filename_component(name "${deb}" NAME_WE)
  get_filename_component(where "${deb}" DIRECTORY)
  set(tree "${where}/_repack-${name}")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${VX_DPKG_DEB} -R "${deb}" "${tree}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-deb -R ${deb} failed")
  endif()
  set(changed FALSE)
  foreach(script postinst postrm)
    if(NOT EXISTS "${tree}/DEBIAN/${script}")
      continue()
    endif()
    file(STRINGS "${tree}/DEBIAN/${script}" lines)
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "^(#!/bin/sh|set -e|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then|[ \t]*ldconfig|fi|)$")
        message(FATAL_ERROR "${name}: ${script} does more than ldconfig: ${line}")
      endif()
    endforeach()
    file(REMOVE "${tree}/DEBIAN/${script}")
    set(changed TRUE)
  endforeach()
  if(changed)
    execute_process(COMMAND ${VX_DPKG_DEB} --root-owner-group -Zgzip -b "${tree}" "${deb}"
                    OUTPUT_QUIET RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "dpkg-deb -b ${deb} failed")
    endif()
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
