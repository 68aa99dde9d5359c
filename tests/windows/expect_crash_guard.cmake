# Runs PROGRAM (which crashes on purpose) under EMULATOR ("|"-separated) and fails unless the
# crash guard ended it: its exit code and its message on stderr.
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${PROGRAM} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err
  TIMEOUT 60)
file(READ ${CMAKE_CURRENT_LIST_DIR}/../support/windows/crash_guard.h header)
string(REGEX MATCH "kCrashGuardExitCode = ([0-9]+)" _ "${header}")
set(expected_code ${CMAKE_MATCH_1})
string(REGEX MATCH "kCrashGuardMessage\\[\\] = \"([^\"]+)\"" _ "${header}")
set(expected_message "${CMAKE_MATCH_1} 0xC0000005")
if(NOT code STREQUAL expected_code OR NOT err MATCHES "${expected_message}")
  message(FATAL_ERROR "expected exit code ${expected_code} and \"${expected_message}\"; got exit code ${code}\nstdout: ${out}\nstderr: ${err}")
endif()
message(STATUS "crashed as expected: exit code ${code}, ${err}")
