#!/usr/bin/env bash
# Runs a command with its own X display, a private D-Bus session with an unlocked keyring and
# a scratch HOME (see with-session.sh).
VX_WITH_DISPLAY=1 exec "$(dirname "$0")/with-session.sh" "$@"
