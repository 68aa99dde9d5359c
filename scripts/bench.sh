#!/usr/bin/env bash
# Builds the release preset and runs every benchmark program under bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release -DVX_BUILD_BENCH=ON >/dev/null
cmake --build --preset release
for b in build/release/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
