#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring and a scratch
# HOME. Without VX_WITH_DISPLAY there is no X display: a locked keyring with a display would
# prompt and block. With VX_WITH_DISPLAY=1 the command also gets its own Xvfb display, picked
# free, so GUI tests can run side by side. With VX_KEEP_DISPLAY=1 the caller's display stays: a
# Windows program under Wine keeps the display its prefix runs on (the command then takes it away
# from the native programs that must not prompt).
set -uo pipefail
if [ -n "${VX_IN_SESSION:-}" ]; then
  # The group everything below runs in, so the outer script can end all of it afterwards.
  read -r _ _ _ _ pgid _ </proc/$$/stat && echo "$pgid" >"$VX_SCRATCH/pgid"
  echo -n vx-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec "$@"
fi

scratch=$(mktemp -d)
export VX_IN_SESSION=1 VX_SCRATCH="$scratch" HOME="$scratch/home" \
  XDG_CONFIG_HOME="$scratch/home/.config" XDG_DATA_HOME="$scratch/home/.local/share" \
  XDG_CACHE_HOME="$scratch/home/.cache" XDG_RUNTIME_DIR="$scratch/run" NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

xvfb=""
if [ -n "${VX_WITH_DISPLAY:-}" ]; then
  export GDK_BACKEND=x11
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/displayfd" \
    >"$scratch/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 200); do [ -s "$scratch/displayfd" ] && break; sleep 0.05; done
  export DISPLAY=":$(head -n1 "$scratch/displayfd")"
elif [ -z "${VX_KEEP_DISPLAY:-}" ]; then
  unset DISPLAY
fi

# A session of its own, so everything the desktop leaves behind (keyring, at-spi, web
# processes) can be ended together afterwards. It runs in the foreground: a background job of a
# script starts with SIGINT ignored, which every test child would inherit.
setsid dbus-run-session -- "$0" "$@"
status=$?
[ -s "$scratch/pgid" ] && kill -TERM -- "-$(cat "$scratch/pgid")" 2>/dev/null
[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
rm -rf "$scratch" 2>/dev/null
exit $status
