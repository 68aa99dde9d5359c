#!/usr/bin/env bash
# Builds the release preset and starts the bridge: the window when a display is available,
# otherwise the headless bridge.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release
exe=build/release/host/velantrix-bridge

# Without a configured practice backend the bridge talks to the local reference backend: started
# here with a demo practice on a free loopback port, stopped when the bridge ends.
if [ -z "${VELANTRIX_API_URL:-}" ]; then
  data_dir="${XDG_DATA_HOME:-$HOME/.local/share}/velantrix-bridge"
  mkdir -p "$data_dir"
  backend_log="$data_dir/practice-backend.log"
  build/release/tools/practice-backend/velantrix-practice-backend --demo --port 0 \
    --db "$data_dir/practice-backend.sqlite" >"$backend_log" 2>&1 &
  backend_pid=$!
  trap 'kill "$backend_pid" 2>/dev/null; wait "$backend_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do grep -q '^Praxis-Backend bereit: ' "$backend_log" && break; sleep 0.1; done
  VELANTRIX_API_URL=$(sed -n 's/^Praxis-Backend bereit: //p' "$backend_log" | head -n1)
  [ -n "$VELANTRIX_API_URL" ] || { cat "$backend_log" >&2; echo "Lokales Praxis-Backend startet nicht." >&2; exit 1; }
  export VELANTRIX_API_URL
  echo "Lokales Praxis-Backend: $VELANTRIX_API_URL"
  grep '^Demo-Praxis' "$backend_log" || true
  # No exec below: the trap stops the backend when the bridge ends.
  exec() { "$@"; }
fi
if [ -n "${DISPLAY:-}" ]; then exec "$exe" "$@"; fi
exec "$exe" --headless "$@"
