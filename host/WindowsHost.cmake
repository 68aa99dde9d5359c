# The host on Windows (included by host/CMakeLists.txt; preset windows): the command table with
# what it reaches, and velantrix-bridge.exe, one statically linked executable. Shared sources build
# as on Linux; where the system is touched, <name>_windows.cpp stands in for <name>_posix.cpp
# (or _icu.cpp), and host/platform/windows/ holds the Windows pieces.

# The command table: the file commands, the character sets, the file layer and the directory
# watcher (ReadDirectoryChangesW), the paste (clipboard and SendInput); and the core's way to it
# (HostPorts, the serial executor).
set(VX_COMMANDS_SOURCES ${VX_HOST_SOURCES})
list(FILTER VX_COMMANDS_SOURCES INCLUDE REGEX
  "/(commands/[^/]*|charset/[^/]*|exec/serial_executor|app/host_ports|files/(append_file|atomic_write|attachment_source|claimed_delete|file_system|path_syntax|temporary_name)[a-z_]*|watcher/[^/]*|paste/paste_sequence|platform/windows/(platform_commands|paste_steps|platform_paste_tools|wide_text|read_directory_changes_watcher|network_file_system|directory_entries|stop_signals))\\.cpp$")
list(FILTER VX_COMMANDS_SOURCES EXCLUDE REGEX "_(posix|icu)\\.cpp$")

add_library(vx_host_commands STATIC ${VX_COMMANDS_SOURCES})
target_include_directories(vx_host_commands PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(vx_host_commands PUBLIC VX_BRIDGE_VERSION="${PROJECT_VERSION}"
  VX_WEB_APP_ORIGIN="${VX_WEB_APP_ORIGIN}" _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
target_link_libraries(vx_host_commands PUBLIC nlohmann_json::nlohmann_json Threads::Threads vx_core_text user32)

# The settings store (%APPDATA%\Velantrix\PVS Bridge\settings.json) with the workstation whose
# defaults fill what it lacks; and `config`'s reading and writing of it (the way to a running
# bridge comes with the control channel below). SHGetKnownFolderPath: shell32, its FOLDERID from
# uuid, CoTaskMemFree from ole32.
add_library(vx_host_settings STATIC ${CMAKE_CURRENT_SOURCE_DIR}/stores/settings_store.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/windows/settings_file.cpp ${CMAKE_CURRENT_SOURCE_DIR}/platform/windows/workstation.cpp)
target_link_libraries(vx_host_settings PUBLIC vx_host_commands vx_core shell32 ole32 uuid)
add_library(vx_host_config_cli STATIC ${CMAKE_CURRENT_SOURCE_DIR}/cli/config_cli.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/app/config_keys.cpp)
target_link_libraries(vx_host_config_cli PUBLIC vx_host_settings vx_asio)

# Ports of the running bridge, each tested on its own until the bridge runs on Windows: the
# credential store on Credential Manager (its texts are its own: stores/credential_store.cpp
# names the Linux keyring), and the one-bridge-per-user mark (a named mutex per user).
add_library(vx_host_credentials STATIC ${CMAKE_CURRENT_SOURCE_DIR}/platform/windows/credential_manager_store.cpp)
target_link_libraries(vx_host_credentials PUBLIC vx_host_commands vx_core advapi32)
# The user's SID, which names both per user.
add_library(vx_host_user_sid STATIC ${CMAKE_CURRENT_SOURCE_DIR}/platform/windows/user_sid.cpp)
target_include_directories(vx_host_user_sid PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(vx_host_user_sid PUBLIC _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
target_link_libraries(vx_host_user_sid PUBLIC advapi32)
add_library(vx_host_instance_lock STATIC ${CMAKE_CURRENT_SOURCE_DIR}/platform/windows/instance_lock.cpp)
target_link_libraries(vx_host_instance_lock PUBLIC vx_host_user_sid Threads::Threads)

# The control channel on the user's named pipe: the server the bridge opens and the client of the
# sub-commands, with the request reading and connection queue both systems share.
add_library(vx_host_control STATIC ${CMAKE_CURRENT_SOURCE_DIR}/control/control_server.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/control/control_client.cpp ${CMAKE_CURRENT_SOURCE_DIR}/control/control_request_reader.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/windows/control_server.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/windows/control_client.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/windows/control_paths.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/windows/control_user.cpp)
target_link_libraries(vx_host_control PUBLIC vx_host_settings vx_host_user_sid vx_core vx_asio)

# The sub-commands that speak to the running bridge (pair, unpair, status, log, signin, signout,
# import, config), and what they do alone while none runs (cli/local_actions.cpp, on the bridge's
# own controller).
add_library(vx_host_bridge_cli STATIC ${CMAKE_CURRENT_SOURCE_DIR}/cli/bridge_commands.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cli/import_command.cpp ${CMAKE_CURRENT_SOURCE_DIR}/cli/config_command.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cli/local_actions.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/windows/terminal_input.cpp)
target_link_libraries(vx_host_bridge_cli PUBLIC vx_host_config_cli vx_host_control vx_host_bridge)

# The desktop's side of the running bridge: the tray icon with its status model and the autostart
# Run value.
add_library(vx_host_desktop STATIC ${CMAKE_CURRENT_SOURCE_DIR}/tray/tray_status.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/windows/tray_icon.cpp ${CMAKE_CURRENT_SOURCE_DIR}/platform/windows/run_key_autostart.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/windows/executable_path.cpp)
target_link_libraries(vx_host_desktop PUBLIC vx_host_commands vx_core shell32 advapi32)

# The keyboard path of the running bridge: the host loop, the loopback endpoint on 127.0.0.1 (Asio on IOCP) with
# the connection table's owners (iphlpapi, the tokens' SIDs from advapi32), and the global hotkey
# (RegisterHotKey) that pastes the last posted text again.
add_library(vx_host_keyboard STATIC ${CMAKE_CURRENT_SOURCE_DIR}/exec/host_loop.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/loopback/loopback_endpoint.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/loopback/loopback_server.cpp ${CMAKE_CURRENT_SOURCE_DIR}/loopback/loopback_status.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/loopback/socket_owners.cpp ${CMAKE_CURRENT_SOURCE_DIR}/paste/paste_hotkey.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/windows/windows_socket_owners.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/windows/windows_hotkey.cpp)
target_link_libraries(vx_host_keyboard PUBLIC vx_host_commands vx_core vx_asio iphlpapi advapi32 user32)

# The running bridge, composed as on Linux (host/app: Bridge, BridgeServices, the control handler,
# the one-bridge lock) from the Windows ports: the named pipe, the loopback endpoint and the paste,
# Credential Manager, the Run value, the tray, the log on disk and the document store over REST.
# The local controller of the bridge sub-commands while no bridge runs comes with it.
add_library(vx_host_bridge STATIC ${CMAKE_CURRENT_SOURCE_DIR}/app/headless_bridge.cpp ${CMAKE_CURRENT_SOURCE_DIR}/app/bridge.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/app/bridge_services.cpp ${CMAKE_CURRENT_SOURCE_DIR}/app/bridge_control.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/app/single_bridge.cpp ${CMAKE_CURRENT_SOURCE_DIR}/app/journal_stream.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cli/local_controller.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/logfiles/log_files.cpp ${CMAKE_CURRENT_SOURCE_DIR}/logfiles/persistent_log.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/windows/log_directory.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/windows/hosted_documents.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/windows/process_protection.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/windows/tray_indicator.cpp)
target_link_libraries(vx_host_bridge PUBLIC vx_host_keyboard vx_host_control vx_host_credentials vx_host_instance_lock
  vx_host_desktop vx_host_config_cli vx_core_engine)

# VX_BUILD_APP on Windows: velantrix-bridge.exe (there are no modules and no tools to build).
if(NOT VX_BUILD_APP)
  return()
endif()

# The command line as on Linux (help texts, dispatch) with the sub-commands Windows runs itself;
# gdt and config run here in the executable, not in a runtime module.
set(VX_APP_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/platform/windows/main_windows.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cli/command_line.cpp ${CMAKE_CURRENT_SOURCE_DIR}/cli/cli_help.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cli/invoke_command.cpp ${CMAKE_CURRENT_SOURCE_DIR}/cli/gdt_command.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cli/watch_command.cpp)
add_executable(velantrix-bridge ${VX_APP_SOURCES})
# A console program: the technician's commands print to the console that started them.
target_link_libraries(velantrix-bridge PRIVATE vx_host_bridge vx_host_bridge_cli vx_host_config_cli vx_host_commands vx_core_engine shell32)
install(TARGETS velantrix-bridge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT bridge)
