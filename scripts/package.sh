#!/usr/bin/env bash
# Builds the Debian packages velantrix-bridge and velantrix-practice-backend: a release build
# for the prefix /usr in build/package (or the directory given with --build-dir), then CPack.
# Prints the paths of the .deb files, one per line, as the last lines of its output.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/package
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build=$2; shift 2 ;;
    *) echo "Aufruf: scripts/package.sh [--build-dir DIR]" >&2; exit 2 ;;
  esac
done
command -v dpkg-shlibdeps >/dev/null || { echo "dpkg-shlibdeps fehlt (Paket dpkg-dev; scripts/setup.sh installiert es)." >&2; exit 1; }

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVX_BUILD_TESTS=OFF -DVX_BUILD_BENCH=OFF -DVX_SANITIZE=OFF >/dev/null
cmake --build "$build"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
(cd "$build" && ls -1 "$PWD"/*.deb)
