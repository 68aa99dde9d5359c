#!/usr/bin/env bash
# msi_install_test.sh EXE VERSION TRAY_QUIT   (WINE and WINEPREFIX in the environment: the booted
# test prefix; TRAY_QUIT: tests/support/windows/tray_quit.cpp, the tray's "Beenden")
# The Windows installer, built by packaging/windows/build_msi.sh from EXE (velantrix-bridge.exe of
# this build), installed with msiexec into the prefix as a practice's IT would run it:
#   AUTOSTART=1        program, Start-menu shortcut, Run value, one product of VERSION; the
#                      installed program answers --version and status, and runs as the Start
#                      menu starts it: status through its pipe, the tray's "Beenden" ends it;
#   upgrade            a package of the next version replaces it: one product, the new version,
#                      the Run value kept; the older package then refuses to install;
#   /x                 program, folders, shortcut and Run value gone, no product;
#   no property        no Run value; a rebuilt package of the same version replaces it (one
#                      product), and /x removes it.
# Exits 77 (skipped) when wixl or convert is missing.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -eq 3 ] || { echo "usage: $0 EXE VERSION TRAY_QUIT" >&2; exit 2; }
exe=$1
version=$2
tray_quit=$3
: "${WINE:?}" "${WINEPREFIX:?}"
export WINEPREFIX WINEDEBUG=-all
for tool in wixl convert; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup.sh installs it): skipped"; exit 77; }
done
IFS=. read -r major minor patch <<<"$version"
next_version="$major.$minor.$((patch + 1))"

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
work=$(mktemp -d)
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
value_name='Velantrix PVS Bridge'
install_dir="$WINEPREFIX/drive_c/Program Files/Velantrix/PVS Bridge"
installed_exe='C:\Program Files\Velantrix\PVS Bridge\velantrix-bridge.exe'

windows_path() { local p=$1; echo "Z:${p//\//\\}"; }
msiexec() { "$WINE" msiexec "$@" </dev/null >/dev/null 2>&1; }
# "{product code} version" of every installed "Velantrix PVS Bridge", one per line (from the
# uninstall entries Windows Installer writes for each product).
products() {
  "$WINE" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' | awk '
    /^HKEY_/ { if (name == "Velantrix PVS Bridge") print code, version; n = split($0, part, "\\"); code = part[n]; name = ""; version = "" }
    $1 == "DisplayName" && $2 == "REG_SZ" { name = substr($0, index($0, "REG_SZ") + 10) }
    $1 == "DisplayVersion" && $2 == "REG_SZ" { version = $3 }
    END { if (name == "Velantrix PVS Bridge") print code, version }'
}
run_value() {
  "$WINE" reg query "$run_key" /v "$value_name" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$value_name *REG_SZ *//p"
}
# Removes whatever an interrupted run left in the shared prefix.
clean_prefix() {
  for code in $(products | cut -d' ' -f1); do msiexec /x "$code" /qn; done
  "$WINE" reg delete "$run_key" /v "$value_name" /f >/dev/null 2>&1
}
cleanup() { clean_prefix; rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 1' INT TERM
clean_prefix

# One installed product, of version $1.
expect_one_product() {
  local found
  found=$(products)
  [ "$(grep -c . <<<"$found")" -eq 1 ] && [ "${found#* }" = "$1" ] ||
    fail "$2: expected one installed product of version $1, found: ${found:-none}"
}
shortcut() {
  local dir
  for dir in "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs" \
    "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs; do
    [ -f "$dir/Velantrix PVS Bridge.lnk" ] && echo "$dir/Velantrix PVS Bridge.lnk"
  done
}

build() {  # VERSION DIR: the package's path (the log in DIR.log)
  VX_MSI_VERSION=$1 bash "$root/packaging/windows/build_msi.sh" "$exe" "$2" 2>"$2.log" | tail -n 1 >"$2.path"
}
# The package of this version, of the next one, and the same version once more (its own product
# code, as every build has), built side by side.
build "$version" "$work/first" &
build "$next_version" "$work/second" &
build "$next_version" "$work/rebuilt" &
wait
for name in first second rebuilt; do
  declare "$name=$(cat "$work/$name.path")"
  [ -f "${!name}" ] || { cat "$work/$name.log" >&2; echo "building the package ($name) failed" >&2; exit 1; }
done
[ "$(basename "$first")" = "velantrix-bridge-$version-x64.msi" ] || fail "package name $(basename "$first")"
echo "package: $(basename "$first"), $(stat -c %s "$first") bytes"

# ---- install with AUTOSTART=1
msiexec /i "$(windows_path "$first")" /qn AUTOSTART=1 || fail "msiexec /i AUTOSTART=1 exited with $?"
cmp -s "$exe" "$install_dir/velantrix-bridge.exe" || fail "the installed velantrix-bridge.exe differs from the built one"
link=$(shortcut)
if [ -z "$link" ]; then
  fail "no Start-menu shortcut \"Velantrix PVS Bridge\""
elif ! strings -a "$link" | grep -qxF "$installed_exe"; then
  fail "the shortcut does not start $installed_exe"
fi
[ "$(run_value)" = "\"$installed_exe\"" ] || fail "Run value \"$(run_value)\", expected the quoted path of the program"
expect_one_product "$version" "after the installation"

answer=$("$WINE" "$installed_exe" --version 2>&1 | tr -d '\r')
[ "$answer" = "$version" ] || fail "the installed program answers --version with \"$answer\""
# Without a running bridge, status says so (exit 3), as on Linux. Until the running bridge comes
# to Windows the program names status as not available there yet; that answer is let through.
answer=$("$WINE" "$installed_exe" status 2>&1)
code=$?
answer=${answer//$'\r'/}
if [ "$code" -ne 3 ] || ! grep -qF "Für diesen Benutzer läuft keine Velantrix PVS Bridge." <<<"$answer"; then
  fail "status without a bridge: exit $code, \"$answer\""
fi
# The installed bridge as the Start menu starts it (settings and endpoint of this test's own).
mkdir -p "$work/config"
export VELANTRIX_CONFIG_DIR
VELANTRIX_CONFIG_DIR=$(windows_path "$work/config")
export VELANTRIX_LOOPBACK_PORT
VELANTRIX_LOOPBACK_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$WINE" "$installed_exe" >"$work/bridge.out" 2>&1 </dev/null &
bridge=$!
running=
for _ in $(seq 1 150); do
  answer=$("$WINE" "$installed_exe" status --json 2>/dev/null | tr -d '\r')
  if grep -q '"running": *true' <<<"$answer"; then running=1; break; fi
  sleep 0.2
done
[ -n "$running" ] || fail "the installed bridge did not answer status --json: \"$answer\"; it printed: $(cat "$work/bridge.out")"
"$WINE" "$tray_quit" >/dev/null 2>&1 || fail "the installed bridge shows no tray icon"
wait "$bridge"
code=$?
[ "$code" -eq 0 ] || fail "the installed bridge ended with exit code $code: $(cat "$work/bridge.out")"
unset VELANTRIX_CONFIG_DIR VELANTRIX_LOOPBACK_PORT

# ---- upgrade without the property: the start at sign-in stays
msiexec /i "$(windows_path "$second")" /qn || fail "the upgrade to $next_version exited with $?"
expect_one_product "$next_version" "after the upgrade"
[ -f "$install_dir/velantrix-bridge.exe" ] || fail "the program is gone after the upgrade"
[ -n "$(shortcut)" ] || fail "the shortcut is gone after the upgrade"
[ "$(run_value)" = "\"$installed_exe\"" ] || fail "the upgrade changed the Run value to \"$(run_value)\""
msiexec /i "$(windows_path "$first")" /qn && fail "the older package installed over the newer one"
expect_one_product "$next_version" "after trying the older package"

# ---- removal
msiexec /x "$(windows_path "$second")" /qn || fail "msiexec /x exited with $?"
[ -z "$(products)" ] || fail "still installed after /x: $(products)"
[ -e "$install_dir" ] && fail "the program folder is left after /x"
[ -e "$(dirname "$install_dir")" ] && fail "the folder Velantrix is left after /x"
[ -z "$(shortcut)" ] || fail "the shortcut is left after /x"
[ -z "$(run_value)" ] || fail "the Run value is left after /x"

# ---- without the property: no start at sign-in; a rebuilt package of the same version replaces
# the installed one instead of standing beside it
msiexec /i "$(windows_path "$second")" /qn || fail "msiexec /i without AUTOSTART exited with $?"
[ -z "$(run_value)" ] || fail "Run value written without AUTOSTART=1"
msiexec /i "$(windows_path "$rebuilt")" /qn || fail "the rebuilt package exited with $?"
expect_one_product "$next_version" "after the rebuilt package of the same version"
msiexec /x "$(windows_path "$rebuilt")" /qn || fail "msiexec /x of the rebuilt package exited with $?"
[ -z "$(products)" ] || fail "still installed after /x of the rebuilt package: $(products)"
[ -e "$install_dir" ] && fail "the program folder is left after /x of the rebuilt package"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed, upgraded, refused the older package, removed"
