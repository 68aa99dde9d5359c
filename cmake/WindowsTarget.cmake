# The Windows build (cmake/toolchains/x86_64-w64-mingw32.cmake, preset windows): what has no
# platform in it builds from the same sources as on Linux; the rest comes with its Windows port.
# None of OpenSSL, libcurl, ICU, gRPC, GTK or libsecret exists for MinGW in Debian.
if(VX_SANITIZE OR VX_BUILD_FUZZ)
  message(FATAL_ERROR "The Windows build has no sanitizers and no fuzz targets")
endif()

# Asio and nlohmann/json are header-only Debian packages for the build machine. MinGW must not
# see /usr/include as a whole (its glibc headers shadow MinGW's own C headers), so the two are
# reached through a directory that holds links to them and nothing else.
set(VX_WINDOWS_DEPS_INCLUDE ${CMAKE_BINARY_DIR}/deps-include)
file(MAKE_DIRECTORY ${VX_WINDOWS_DEPS_INCLUDE})
foreach(entry asio asio.hpp nlohmann)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing: scripts/setup.sh installs libasio-dev and nlohmann-json3-dev")
  endif()
  file(CREATE_LINK /usr/include/${entry} ${VX_WINDOWS_DEPS_INCLUDE}/${entry} SYMBOLIC)
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${VX_WINDOWS_DEPS_INCLUDE})

target_include_directories(vx_asio SYSTEM INTERFACE ${VX_WINDOWS_DEPS_INCLUDE})
# Windows 10 and later; Winsock and the extensions Asio's IOCP reactor loads.
target_compile_definitions(vx_asio INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(vx_asio INTERFACE ws2_32 mswsock)

add_subdirectory(core)
# The host, one library per folder, and velantrix-bridge.exe, one statically linked program.
add_subdirectory(host)


# The Linux build of the same sources (scripts/test.sh builds it first): the Windows tests start
# its native programs (the reference practice backend on 127.0.0.1, the Linux executable whose
# answers the Windows one must repeat byte for byte). A test whose program is missing says so
# and is skipped.
set(VX_LINUX_BUILD_DIR ${PROJECT_SOURCE_DIR}/build/debug CACHE PATH "Linux build tree whose programs the Windows tests start")

if(VX_BUILD_TESTS)
  # The test programs run under Wine, in a prefix of this build tree's own (tests/windows boots
  # it once per run and ends it afterwards). WINEDEBUG=-all keeps Wine's messages out of the
  # tests' output.
  find_program(VX_WINE wine)
  find_program(VX_WINESERVER wineserver)
  if(VX_WINE AND VX_WINESERVER)
    set(VX_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
    set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all WINEPREFIX=${VX_WINEPREFIX} ${VX_WINE})
  else()
    message(WARNING "wine not found (scripts/setup.sh installs it): the Windows tests build but cannot run")
  endif()
  enable_testing()
  add_subdirectory(tests/windows)
endif()
