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
# The command table and velantrix-bridge.exe (host/WindowsHost.cmake).
add_subdirectory(host)

# ---- Host: the directory watcher and the settings store ------------------------------------
# The platform-free part of each from the same source as on Linux, the Windows part from
# host/platform/windows/. The Windows executable's command surface links these.
set(VX_WINDOWS_PLATFORM_DIR ${PROJECT_SOURCE_DIR}/host/platform/windows)
# UTF-16 and the system's error texts. (The command surface's Windows build has both too: where it
# is linked, its wide_text.cpp and windows_error_text replace these two files.)
add_library(vx_host_wide_text STATIC ${VX_WINDOWS_PLATFORM_DIR}/wide_text.cpp
  ${VX_WINDOWS_PLATFORM_DIR}/windows_error_text.cpp)
target_include_directories(vx_host_wide_text PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(vx_host_wide_text PUBLIC _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
# The notifier and the reporter of GDT files it feeds. (host/commands/watcher_commands.cpp, the
# `start_directory_watcher` command, also builds for Windows; it links with the command surface,
# which brings restore_claimed_files from host/files.)
add_library(vx_host_watcher STATIC ${PROJECT_SOURCE_DIR}/host/watcher/directory_watcher.cpp
  ${VX_WINDOWS_PLATFORM_DIR}/read_directory_changes_watcher.cpp ${VX_WINDOWS_PLATFORM_DIR}/network_file_system.cpp
  ${VX_WINDOWS_PLATFORM_DIR}/directory_entries.cpp ${PROJECT_SOURCE_DIR}/host/commands/gdt_file_reporter.cpp
  ${PROJECT_SOURCE_DIR}/host/commands/gdt_paths.cpp)
target_link_libraries(vx_host_watcher PUBLIC vx_host_wide_text vx_core_text nlohmann_json::nlohmann_json)
# The settings store and the workstation whose defaults fill what it lacks.
add_library(vx_host_settings STATIC ${PROJECT_SOURCE_DIR}/host/stores/settings_store.cpp
  ${VX_WINDOWS_PLATFORM_DIR}/settings_file.cpp ${VX_WINDOWS_PLATFORM_DIR}/workstation.cpp)
# SHGetKnownFolderPath: shell32, its FOLDERID from uuid, CoTaskMemFree from ole32.
target_link_libraries(vx_host_settings PUBLIC vx_host_wide_text vx_core nlohmann_json::nlohmann_json shell32 ole32 uuid)
# `config` (vx::cli::run_config) without a running bridge: there is no control channel here yet.
# The executable links it together with the character sets (host/charset), whose Windows build
# comes with the command surface.
add_library(vx_host_config_cli STATIC ${PROJECT_SOURCE_DIR}/host/cli/config_cli.cpp
  ${PROJECT_SOURCE_DIR}/host/app/config_keys.cpp ${VX_WINDOWS_PLATFORM_DIR}/config_command.cpp)
target_link_libraries(vx_host_config_cli PUBLIC vx_host_settings vx_asio)
# ---- end of the directory watcher and the settings store ------------------------------------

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
