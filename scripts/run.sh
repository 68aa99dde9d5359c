#!/usr/bin/env bash
# Shows the bridge doing its whole job on this machine: builds the release preset, starts the
# reference practice backend with a demo practice, starts the bridge (the window when a display
# is available, otherwise headless), pairs it with the demo PIN through its control channel and
# says in German where to drop a sample record and how to complete its session in the backend.
# A second run reuses the data, the backend's database and the pairing. Ctrl+C ends everything.
#
# Where no Secret Service runs (no desktop session), the bridge gets a D-Bus session of its own
# with a gnome-keyring whose keyring lives in the bridge's data directory; its password is asked
# for on the terminal (or read as the first line of stdin) and handed to the keyring on a pipe,
# never written to a file or put on a command line.
#
# VX_RUN_BUILD_DIR names a finished build to use instead of building the release preset.
set -euo pipefail
cd "$(dirname "$0")/.."
script=$PWD/scripts/run.sh

if [ -n "${VX_RUN_BUILD_DIR:-}" ]; then
  build=$(cd "$VX_RUN_BUILD_DIR" && pwd)
else
  cmake --preset release >/dev/null
  cmake --build --preset release
  build=$PWD/build/release
fi
exe=$build/host/velantrix-bridge
backend_exe=$build/tools/practice-backend/velantrix-practice-backend
sample=$PWD/samples/patient_6301_ibm850.gdt
data_dir="${XDG_DATA_HOME:-$HOME/.local/share}/velantrix-bridge"
mkdir -p "$data_dir"
[ -n "${DISPLAY:-}" ] || unset DISPLAY

say() { printf '%s\n' "$*"; }
fail() { say "$*" >&2; exit 1; }

# ---- Secret Service: the desktop's, or a private one for this run

bus_has() {  # NAME: owned now on the session bus
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}
secret_service_running() { [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && bus_has org.freedesktop.secrets; }

if [ -z "${VX_RUN_PRIVATE_SESSION:-}" ] && ! secret_service_running; then
  # The private session's bus and keyring end with this script. Ctrl+C reaches the bridge
  # directly; dbus-run-session and its bus ignore it, so they stay until the script below has
  # stopped everything, and then end with its exit status.
  # The bus daemon's own complaints (a container's fd limit, say) are not the reader's concern:
  # only the script below gets the terminal's stderr back, from fd 3.
  export VX_RUN_PRIVATE_SESSION=1 VX_RUN_BUILD_DIR="$build"
  exec 3>&2 2>/dev/null
  exec env --ignore-signal=INT dbus-run-session -- env --default-signal=INT bash "$script" "$@"
fi
if [ -n "${VX_RUN_PRIVATE_SESSION:-}" ] && { true >&3; } 2>/dev/null; then exec 2>&3 3>&-; fi

pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

read_keyring_password() {  # sets $password
  local again
  password=""
  if [ -t 0 ]; then
    if [ -e "$keyring_home/keyrings/login.keyring" ]; then
      read -r -s -p "Passwort des Schlüsselbunds der Bridge: " password; say ""
    else
      say "Die Bridge bewahrt den Praxisschlüssel in einem eigenen Schlüsselbund auf ($keyring_home)."
      read -r -s -p "Neues Passwort für diesen Schlüsselbund: " password; say ""
      read -r -s -p "Passwort wiederholen: " again; say ""
      [ "$password" = "$again" ] || fail "Die Passwörter stimmen nicht überein."
    fi
  else
    IFS= read -r password || true
  fi
  [ -n "$password" ] || fail "Kein Passwort für den Schlüsselbund angegeben (Terminal oder erste Zeile der Standardeingabe)."
}

collection_locked() {
  dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets/collection/login \
    org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null |
    grep -q 'boolean false' && return 1
  return 0
}

if [ -n "${VX_RUN_PRIVATE_SESSION:-}" ]; then
  # The keyring files live in the data directory: gnome-keyring keeps them under
  # $XDG_DATA_HOME/keyrings, so the daemon alone gets the data directory as its XDG_DATA_HOME.
  keyring_home=$data_dir/keyring
  mkdir -p "$keyring_home" && chmod 700 "$keyring_home"
  read_keyring_password
  # printf is a shell builtin: the password goes through the pipe only.
  printf '%s' "$password" | XDG_DATA_HOME=$keyring_home gnome-keyring-daemon --foreground --unlock \
    --components=secrets >/dev/null 2>&1 &
  pids+=($!)
  password=""
  for _ in $(seq 100); do bus_has org.freedesktop.secrets && break; sleep 0.1; done
  bus_has org.freedesktop.secrets || fail "Der Schlüsselbund (gnome-keyring-daemon) startet nicht."
  if collection_locked; then
    fail "Das Passwort passt nicht zum Schlüsselbund der Bridge in $keyring_home." \
      "Wer das Passwort nicht mehr weiß, löscht dieses Verzeichnis; die Bridge muss danach neu gekoppelt werden."
  fi
fi

# ---- the practice backend

if "$exe" status >/dev/null 2>&1; then
  fail "Für diesen Benutzer läuft bereits eine Velantrix PVS Bridge. Bitte zuerst beenden (velantrix-bridge status zeigt sie)."
fi

pin=""
backend_url=""
if [ -z "${VELANTRIX_API_URL:-}" ]; then
  # Without a configured practice backend the bridge talks to the local reference backend: a
  # demo practice on a free loopback port, its database in the data directory.
  backend_log=$data_dir/practice-backend.log
  "$backend_exe" --demo --port 0 --db "$data_dir/practice-backend.sqlite" >"$backend_log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q '^Praxis-Backend bereit: ' "$backend_log" && break; sleep 0.1; done
  backend_url=$(sed -n 's/^Praxis-Backend bereit: //p' "$backend_log" | head -n1)
  [ -n "$backend_url" ] || { cat "$backend_log" >&2; fail "Das lokale Praxis-Backend startet nicht."; }
  for _ in $(seq 50); do grep -q 'Kopplungs-PIN' "$backend_log" && break; sleep 0.1; done
  pin=$(sed -n 's/^Demo-Praxis .*Kopplungs-PIN \([0-9]\{6\}\).*/\1/p' "$backend_log" | head -n1)
  export VELANTRIX_API_URL=$backend_url
  say "Lokales Praxis-Backend (Demo-Praxis): $backend_url"
fi

# ---- pairing and the instructions, once the bridge answers on its control channel

guide() {
  local state paired in_dir out_dir
  for _ in $(seq 300); do
    # Exit status 3 is a running bridge that is not paired yet: it answers all the same.
    state=$("$exe" status --json 2>/dev/null || true)
    [ "$(jq -r '.running' <<<"$state" 2>/dev/null)" = true ] && break
    state=""
    sleep 0.1
  done
  [ -n "$state" ] || { say "Die Bridge antwortet nicht auf ihrem Steuerkanal." >&2; return; }
  paired=$(jq -r '.isPaired' <<<"$state")
  if [ "$paired" = true ]; then
    say "Die Bridge ist bereits gekoppelt (Praxis-ID $(jq -r '.practiceId' <<<"$state"))."
  elif [ -n "$pin" ]; then
    "$exe" pair "$pin" || return
    state=$("$exe" status --json || true)
  else
    say "Die Bridge ist nicht gekoppelt: velantrix-bridge pair PIN (PIN aus der Velantrix-Web-App)."
  fi
  in_dir=$(jq -r '.settings.gdtInDir' <<<"$state")
  out_dir=$(jq -r '.settings.gdtOutDir' <<<"$state")
  say ""
  say "  Empfangsverzeichnis: $in_dir"
  say "  Exportverzeichnis:   $out_dir"
  say "  Beispiel-Patientendatensatz (GDT 6301, IBM850) ablegen:"
  say "    cp $(printf '%q' "$sample") $(printf '%q' "$in_dir/")"
  if [ -n "$backend_url" ]; then
    say "  Danach die Sitzung im Praxis-Backend abschließen; drei Befunddateien erscheinen im Exportverzeichnis:"
    say "    $(printf '%q' "$backend_exe") complete-newest --url $backend_url"
  fi
  say "  Protokoll: $(printf '%q' "$exe") log -f    Beenden: Strg+C"
  say ""
}
guide &
pids+=($!)

# The bridge in the foreground: Ctrl+C reaches it directly and it ends cleanly; the trap then
# stops the helpers and the backend.
status=0
if [ -n "${DISPLAY:-}" ]; then "$exe" "$@" || status=$?; else "$exe" --headless "$@" || status=$?; fi
exit "$status"
