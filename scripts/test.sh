#!/usr/bin/env bash
# Builds the bridge with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test
# (unit, integration, gui, e2e). Each test starts what it needs (its own X display, D-Bus
# session, keyring, reference backend) through the wrappers in scripts/.
#
#   scripts/test.sh [--long] [CTEST ARGS...]
#
# After the Linux run the Windows build (preset windows: the platform-free core, cross-built with
# MinGW-w64) is built and its tests run under Wine; where the toolchain or Wine is missing that
# part is skipped with a message (scripts/setup.sh installs both).
#
# --long gives the reliability suite (tests/reliability) its full load: 1,000 records, 300
# sessions, 200 kills and the 30-minute soak (about an hour and a half); its report lines
# ("RELIABILITY | ..." and "LOOPBACK | ...") are collected in build/debug/reliability-report.txt.
set -euo pipefail
long=0
if [[ ${1:-} == --long ]]; then
  long=1
  shift
fi
cd "$(dirname "$0")/.."
cmake --preset debug >/dev/null
cmake --build --preset debug
# The sign-in and storage emulators come from npm; installing them once here keeps the first
# test that needs them from spending its time limit on the download.
bash scripts/emulators.sh install --tools-dir build/debug/emulator-tools ||
  echo "warning: the hosted-service emulators could not be installed; their tests will fail" >&2
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}
if ((long)); then
  export VX_RELIABILITY_LONG=1
  status=0
  ctest --preset debug -j"$(nproc)" -V "$@" | tee build/debug/reliability-run.log || status=$?
  grep -oE '(RELIABILITY|LOOPBACK) \|.*' build/debug/reliability-run.log >build/debug/reliability-report.txt || true
  exit $status
fi
# The Windows build and its tests under Wine, in a virtual X display of their own (Wine's
# desktop programs want one; console tests do not mind it). Prints the time it added.
windows_run() {
  if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || ! command -v wine >/dev/null 2>&1; then
    echo "Windows build skipped: MinGW-w64 (g++-mingw-w64-x86-64-posix) or Wine is not installed; scripts/setup.sh installs them" >&2
    return 0
  fi
  local start=$SECONDS status=0
  cmake --preset windows >/dev/null && cmake --build --preset windows || return 1
  xvfb-run -a ctest --preset windows -j"$(nproc)" || status=$?
  echo "Windows build and tests took $((SECONDS - start)) s" >&2
  return $status
}
# Every test runs once; a failure fails the run. The exceptions, by name, get a second run that
# shows in the output: the emulator restart case of the document tests can miss a change while a
# loaded machine slows the restarted emulator; and the secret scan's bridge, signed in to the
# emulators, once took longer than its 60 s to end on a loaded machine (the test then prints the
# bridge's threads, so the next such stop names its cause).
known_flaky=(integration_cloud_documents_test reliability_secret_scan_test)
status=0
ctest --preset debug -j"$(nproc)" "$@" || status=$?
failed_log=build/debug/Testing/Temporary/LastTestsFailed.log
if ((status)) && [[ -f $failed_log ]]; then
  mapfile -t failed < <(cut -d: -f2- "$failed_log")
  only_known=1
  for name in "${failed[@]}"; do
    [[ " ${known_flaky[*]} " == *" $name "* ]] || only_known=0
  done
  if ((only_known)); then
    echo "Retrying ${failed[*]} once (known to flake on a loaded machine)" >&2
    status=0
    for name in "${failed[@]}"; do
      ctest --preset debug -R "^${name}\$" || status=$?
    done
  fi
fi
windows_run || status=1
exit $status
