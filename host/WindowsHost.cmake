# The host on Windows (included by host/CMakeLists.txt; preset windows): the command table with
# what it reaches, and velantrix-bridge.exe, one statically linked executable. Shared sources build
# as on Linux; where the system is touched, <name>_windows.cpp stands in for <name>_posix.cpp
# (or _icu.cpp), and host/platform/windows/ holds the Windows pieces.

# The command table: the file commands, the character sets and the file layer. The directory
# watcher and the paste join when their Windows ports exist (host/platform/windows/
# platform_commands.cpp registers them; their sources go into this list).
set(VX_COMMANDS_SOURCES ${VX_HOST_SOURCES})
list(FILTER VX_COMMANDS_SOURCES INCLUDE REGEX
  "/(commands/(command_surface|file_commands|gdt_paths|host_commands|system_error[a-z_]*)|charset/[^/]*|files/(atomic_write|claimed_delete|file_system|path_syntax)[a-z_]*|platform/windows/(platform_commands|windows_error|wide_text))\\.cpp$")
list(FILTER VX_COMMANDS_SOURCES EXCLUDE REGEX "_(posix|icu)\\.cpp$")

add_library(vx_host_commands STATIC ${VX_COMMANDS_SOURCES})
target_include_directories(vx_host_commands PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(vx_host_commands PUBLIC VX_BRIDGE_VERSION="${PROJECT_VERSION}"
  VX_WEB_APP_ORIGIN="${VX_WEB_APP_ORIGIN}" _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
target_link_libraries(vx_host_commands PUBLIC nlohmann_json::nlohmann_json Threads::Threads vx_core_text)

# VX_BUILD_APP on Windows: velantrix-bridge.exe (there are no modules and no tools to build).
if(NOT VX_BUILD_APP)
  return()
endif()

# The command line as on Linux (help texts, dispatch) with the sub-commands Windows runs itself;
# gdt runs here in the executable, not in a runtime module. watch and config are added to this
# list and to main_windows.cpp's table with their ports.
set(VX_APP_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/platform/windows/main_windows.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cli/command_line.cpp ${CMAKE_CURRENT_SOURCE_DIR}/cli/cli_help.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cli/invoke_command.cpp ${CMAKE_CURRENT_SOURCE_DIR}/cli/gdt_command.cpp)
add_executable(velantrix-bridge ${VX_APP_SOURCES})
# A console program: the technician's commands print to the console that started them.
target_link_libraries(velantrix-bridge PRIVATE vx_host_commands vx_core_engine shell32)
install(TARGETS velantrix-bridge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT bridge)
