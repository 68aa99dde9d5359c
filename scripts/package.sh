#!/usr/bin/env bash
# Builds the Debian packages velantrix-bridge and velantrix-practice-backend: a release build
# for the prefix /usr in build/package (or the directory given with --build-dir), then CPack;
# and beside them the Windows installer velantrix-bridge-<version>-x64.msi
# (packaging/windows/build_msi.sh) from a release build of velantrix-bridge.exe in
# <build dir>-windows, or from the executable given with --windows-exe (e.g.
# build/windows/host/velantrix-bridge.exe of the preset windows). --no-msi leaves it out.
# VX_MSI_VERSION gives the installer another version than the project's (a test of the upgrade).
# Prints the paths of the .deb files and of the .msi file, one per line, as the last lines of its
# output.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/package
windows_exe=
msi=yes
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build=$2; shift 2 ;;
    --windows-exe) windows_exe=$2; shift 2 ;;
    --no-msi) msi=; shift ;;
    *) echo "Aufruf: scripts/package.sh [--build-dir DIR] [--windows-exe EXE | --no-msi]" >&2; exit 2 ;;
  esac
done
command -v dpkg-shlibdeps >/dev/null || { echo "dpkg-shlibdeps fehlt (Paket dpkg-dev; scripts/setup.sh installiert es)." >&2; exit 1; }
if [ -n "$msi" ]; then
  command -v wixl >/dev/null || { echo "wixl fehlt (Paket wixl; scripts/setup.sh installiert es)." >&2; exit 1; }
  command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
    { echo "MinGW-w64 fehlt (Paket g++-mingw-w64-x86-64-posix; scripts/setup.sh installiert es)." >&2; exit 1; }
  if [ -n "$windows_exe" ] && [ ! -f "$windows_exe" ]; then
    echo "Das Windows-Programm $windows_exe fehlt." >&2
    exit 1
  fi
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVX_BUILD_TESTS=OFF -DVX_BUILD_BENCH=OFF -DVX_SANITIZE=OFF >/dev/null
cmake --build "$build"
rm -f "$build"/*.deb "$build"/*.msi
(cd "$build" && cpack -G DEB >/dev/null)

if [ -n "$msi" ]; then
  if [ -z "$windows_exe" ]; then
    cmake -S . -B "$build-windows" -G Ninja --toolchain cmake/toolchains/x86_64-w64-mingw32.cmake \
      -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=OFF -DVX_BUILD_BENCH=OFF >/dev/null
    cmake --build "$build-windows" --target velantrix-bridge
    windows_exe=$build-windows/host/velantrix-bridge.exe
  fi
  # Stripped, as CPack strips the programs of the Debian packages: the static C++ runtime brings
  # its debug information along (three quarters of the file).
  stripped=$(mktemp -d)
  trap 'rm -rf "$stripped"' EXIT
  x86_64-w64-mingw32-strip -o "$stripped/velantrix-bridge.exe" "$windows_exe"
  bash packaging/windows/build_msi.sh "$stripped/velantrix-bridge.exe" "$build" >/dev/null
fi
(cd "$build" && ls -1 "$PWD"/*.deb && if [ -n "$msi" ]; then ls -1 "$PWD"/*.msi; fi)
