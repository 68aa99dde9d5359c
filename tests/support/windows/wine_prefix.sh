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
    # Persistent until "end"; its output must not hold the test run's pipes open.
    wineserver -p </dev/null >/dev/null 2>&1
    # Creates or updates the prefix and waits until it is ready; without a display the Wine
    # desktop is not needed for console programs.
    wineboot -i </dev/null >/dev/null 2>&1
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
