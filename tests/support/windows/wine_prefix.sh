#!/usr/bin/env bash
# The Wine prefix the Windows tests run in (WINEPREFIX, a folder of the build tree).
#   wine_prefix.sh boot  creates it on first use, then keeps one wineserver running for the whole
#                        test run (a wineserver per test program would cost seconds each)
#   wine_prefix.sh end   stops that wineserver and every Wine process left in the prefix
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the prefix folder in the build tree}"
export WINEPREFIX WINEDEBUG=-all

case "${1:-}" in
  boot)
    mkdir -p "$WINEPREFIX"
    # Creates the prefix on first use (about 10 s; later Wine updates it by itself when its
    # version changes). wineboot returns before the work is done: wait until its wineserver ends.
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i </dev/null >/dev/null 2>&1
      wineserver -w
    fi
    # Then one wineserver for the whole run (per test program it would cost seconds each),
    # persistent until "end", and Wine's own services started now, away from the tests' pipes:
    # started by the first test program instead, they would hold its output open and CTest would
    # wait for them until the timeout.
    # (A wineserver of this prefix that is still running, from a run by hand, serves as well.)
    wineserver -p </dev/null >/dev/null 2>&1 || true
    wineboot </dev/null >/dev/null 2>&1
    test -f "$WINEPREFIX/system.reg"
    ;;
  end)
    wineserver -k 2>/dev/null || true
    ;;
  *)
    echo "usage: $0 boot|end" >&2
    exit 2
    ;;
esac
