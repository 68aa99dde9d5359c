#!/bin/sh
# with_firestore_emulator.sh EMULATORS_SCRIPT [--only SERVICES] [--tools-dir DIR] COMMAND...
# Runs COMMAND (a Windows test under Wine) with the hosted-service emulators, native programs
# listening on free 127.0.0.1 ports: by default the Firestore emulator alone, its "host:port" in
# FIRESTORE_EMULATOR_HOST; with --only all (or auth,storage) also sign-in and storage, in
# FIREBASE_AUTH_EMULATOR_HOST and FIREBASE_STORAGE_EMULATOR_HOST (--tools-dir names where
# firebase-tools is installed, as for EMULATORS_SCRIPT). When the emulators cannot run here (no
# jar, no Java, no firebase-tools) or do not start, COMMAND runs without them and is told why in
# VX_TEST_FIRESTORE_EMULATOR_MISSING (its tests then skip).
script=$1
shift
only=firestore
tools=""
while :; do
  case $1 in
    --only) only=$2; shift 2 ;;
    --tools-dir) tools=$2; shift 2 ;;
    *) break ;;
  esac
done
dir=$(mktemp -d)
: >"$dir/out"
if [ -n "$tools" ]; then
  "$script" start --only "$only" --project demo-bridge --tools-dir "$tools" >"$dir/out" 2>"$dir/err" &
else
  "$script" start --only "$only" --project demo-bridge >"$dir/out" 2>"$dir/err" &
fi
pid=$!
stop() {
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -rf "$dir"
}
trap stop EXIT
trap 'exit 1' INT TERM

# The script prints the addresses, then "EMULATORS READY" (or "EMULATORS FAILED: …" and ends).
# Sign-in and storage take about 15 s to start.
tries=0
while [ "$tries" -lt 1200 ] && kill -0 "$pid" 2>/dev/null && ! grep -q "^EMULATORS READY" "$dir/out"; do
  sleep 0.1
  tries=$((tries + 1))
done
if grep -q "^EMULATORS READY" "$dir/out"; then
  for name in FIRESTORE_EMULATOR_HOST FIREBASE_AUTH_EMULATOR_HOST FIREBASE_STORAGE_EMULATOR_HOST; do
    host=$(sed -n "s/^$name=//p" "$dir/out" | head -n 1)
    if [ -n "$host" ]; then
      eval "$name=\$host"
      export "$name"
    fi
  done
else
  VX_TEST_FIRESTORE_EMULATOR_MISSING="the emulators ($only) did not start: $(sed -n 's/^EMULATORS FAILED: //p' "$dir/out") $(tail -n 5 "$dir/err")"
  export VX_TEST_FIRESTORE_EMULATOR_MISSING
fi
"$@"
