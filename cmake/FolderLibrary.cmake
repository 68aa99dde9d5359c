# One static library per source folder: vx_folder_library(<name> [LINUX_ONLY <file>...]
# [DEPENDS <target>...]) in the folder's CMakeLists.txt builds every *.cpp of the folder (a new
# file joins at the next build; CONFIGURE_DEPENDS re-runs the glob) into the library <name>.
#
# The folder's own rule picks the platform: <name>_posix.cpp builds on Linux, <name>_windows.cpp
# on Windows (and <name>_icu.cpp, ICU's variant, on Linux only); LINUX_ONLY names the few files
# of a shared folder that Windows does without. Entry points are not library members: main.cpp
# and main_<system>.cpp belong to the executable, <name>_module.cpp to the module of that name.
#
# Every library is position independent (the runtime module carries it whole), takes the build
# settings of its part of the tree (VX_FOLDER_SETTINGS, set by core/ and host/) and is recorded in
# the global property VX_FOLDER_LIBRARIES, from which the aggregates vx_core and vx_host and the
# runtime module are composed; DEPENDS are its real dependencies (other folders' libraries and
# system libraries), which are PUBLIC, as the folder's headers include theirs.
function(vx_folder_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LINUX_ONLY;DEPENDS")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/(main|main_[a-z]+|[a-z0-9_]+_module)\\.cpp$")
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_(posix|icu)\\.cpp$")
    foreach(file IN LISTS arg_LINUX_ONLY)
      list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    endforeach()
  else()
    list(FILTER sources EXCLUDE REGEX "_windows\\.cpp$")
  endif()
  if(NOT sources)
    # Headers only on this platform.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${VX_FOLDER_SETTINGS} ${arg_DEPENDS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  # Cycles between folders (a port's header here, its implementation there) are resolved by
  # repeating the libraries on the link line.
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON LINK_INTERFACE_MULTIPLICITY 3)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${VX_FOLDER_SETTINGS} ${arg_DEPENDS})
  set_property(GLOBAL APPEND PROPERTY VX_FOLDER_LIBRARIES ${name})
endfunction()

# The folder libraries whose names start with `prefix` (vx_core_, vx_host_), in `out`.
function(vx_folder_libraries out prefix)
  get_property(all GLOBAL PROPERTY VX_FOLDER_LIBRARIES)
  list(FILTER all INCLUDE REGEX "^${prefix}")
  set(${out} ${all} PARENT_SCOPE)
endfunction()
