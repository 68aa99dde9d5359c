#!/bin/sh
# with_firestore_emulator.sh EMULATORS_SCRIPT COMMAND...
# Runs COMMAND (a Windows test under Wine) with the Firestore emulator, a native Java program,
# listening on a free 127.0.0.1 port: its "host:port" in FIRESTORE_EMULATOR_HOST. When the
# emulator cannot run here (no jar, no Java) or does not start, COMMAND runs without it and is
# told why in VX_TEST_FIRESTORE_EMULATOR_MISSING (its tests then skip).
script=$1
shift
dir=$(mktemp -d)
"$script" start --only firestore --project demo-bridge >"$dir/out" 2>"$dir/err" &
pid=$!
stop() {
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -rf "$dir"
}
trap stop EXIT
trap 'exit 1' INT TERM

# The script prints the address, then "EMULATORS READY" (or "EMULATORS FAILED: …" and ends).
tries=0
while [ "$tries" -lt 900 ] && kill -0 "$pid" 2>/dev/null && ! grep -q "^EMULATORS READY" "$dir/out"; do
  sleep 0.1
  tries=$((tries + 1))
done
host=$(sed -n 's/^FIRESTORE_EMULATOR_HOST=//p' "$dir/out" | head -n 1)
if grep -q "^EMULATORS READY" "$dir/out" && [ -n "$host" ]; then
  FIRESTORE_EMULATOR_HOST=$host
  export FIRESTORE_EMULATOR_HOST
else
  VX_TEST_FIRESTORE_EMULATOR_MISSING="the Firestore emulator did not start: $(sed -n 's/^EMULATORS FAILED: //p' "$dir/out") $(tail -n 5 "$dir/err")"
  export VX_TEST_FIRESTORE_EMULATOR_MISSING
fi
"$@"
