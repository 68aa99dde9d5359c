#!/bin/sh
# with_practice_backend.sh BACKEND COMMAND...
# Runs COMMAND (a Windows test under Wine) with the reference practice backend, a native Linux
# program, listening on a free 127.0.0.1 port: its address in VX_TEST_PRACTICE_BACKEND. When the
# backend is missing or does not start, COMMAND runs without it and is told why in
# VX_TEST_PRACTICE_BACKEND_MISSING (its test then skips).
backend=$1
shift
if [ ! -x "$backend" ]; then
  VX_TEST_PRACTICE_BACKEND_MISSING="$backend is missing (build velantrix-practice-backend in the Linux build tree, VX_LINUX_BUILD_DIR)"
  export VX_TEST_PRACTICE_BACKEND_MISSING
  exec "$@"
fi

dir=$(mktemp -d)
"$backend" --port 0 --db "$dir/backend.db" >"$dir/out" 2>"$dir/err" &
pid=$!
stop() {
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -rf "$dir"
}
trap stop EXIT
trap 'exit 1' INT TERM

# The first line on stdout names the address once the backend listens.
url=
tries=0
while [ -z "$url" ] && [ "$tries" -lt 100 ] && kill -0 "$pid" 2>/dev/null; do
  url=$(sed -n 's/^Praxis-Backend bereit: //p' "$dir/out" | head -n 1)
  [ -n "$url" ] || sleep 0.1
  tries=$((tries + 1))
done
if [ -n "$url" ]; then
  VX_TEST_PRACTICE_BACKEND=$url
  export VX_TEST_PRACTICE_BACKEND
else
  VX_TEST_PRACTICE_BACKEND_MISSING="$backend did not start: $(cat "$dir/err")"
  export VX_TEST_PRACTICE_BACKEND_MISSING
fi
"$@"
