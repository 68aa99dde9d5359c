#!/usr/bin/env bash
# Builds the release preset and starts the bridge: the window when a display is available,
# otherwise the headless bridge.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release
exe=build/release/host/velantrix-bridge
if [ -n "${DISPLAY:-}" ]; then exec "$exe" "$@"; fi
exec "$exe" --headless "$@"
