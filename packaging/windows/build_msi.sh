#!/usr/bin/env bash
# packaging/windows/build_msi.sh EXE OUTDIR
# Builds the Windows installer velantrix-bridge-<version>-x64.msi in OUTDIR from the Windows
# executable EXE (velantrix-bridge.exe of a Windows build) with wixl, and prints its path as the
# last line. The version is the project's (project() in CMakeLists.txt); VX_MSI_VERSION sets
# another one (three numbers, at most 255.255.65534: Windows Installer compares the first three
# and limits them so), for a test of the upgrade.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -eq 2 ] || { echo "Aufruf: packaging/windows/build_msi.sh EXE AUSGABEVERZEICHNIS" >&2; exit 2; }
exe=$1
out=$2
[ -f "$exe" ] || { echo "Das Windows-Programm $exe fehlt (cmake --preset windows, dann cmake --build --preset windows --target velantrix-bridge)." >&2; exit 1; }
command -v wixl >/dev/null || { echo "wixl fehlt (Paket wixl; scripts/setup.sh installiert es)." >&2; exit 1; }
command -v convert >/dev/null || { echo "convert fehlt (Paket imagemagick; scripts/setup.sh installiert es)." >&2; exit 1; }

version=${VX_MSI_VERSION:-$(sed -n 's/^project([a-z_]* VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")}
[[ $version =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] && ((BASH_REMATCH[1] <= 255 && BASH_REMATCH[2] <= 255 && BASH_REMATCH[3] < 65535)) ||
  { echo "Keine gültige Version: \"$version\" (drei Zahlen, höchstens 255.255.65534)" >&2; exit 1; }
# The upgrade replaces everything below the next version: the same version rebuilt included.
next_version="${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.$((BASH_REMATCH[3] + 1))"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The icon of the shortcut and of "Apps & Features", from the same pictures as on Linux.
convert "$root/icons/32x32.png" "$root/icons/128x128.png" "$root/icons/128x128@2x.png" "$work/velantrix-bridge.ico"

mkdir -p "$out"
msi="$(cd "$out" && pwd)/velantrix-bridge-$version-x64.msi"
# wixl finds source files only by names relative to the directory it runs in.
cp "$exe" "$work/velantrix-bridge.exe"
(cd "$work" && wixl --arch x64 -D Version="$version" -D NextVersion="$next_version" -D BridgeExe=velantrix-bridge.exe \
  -D IconFile=velantrix-bridge.ico -o "$msi" "$here/velantrix-bridge.wxs")
echo "$msi"
