#!/usr/bin/env bash
# Installs every Debian package the bridge needs to build, run and test.
# Non-interactive and idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config clang-format ccache
  # libraries
  nlohmann-json3-dev libssl-dev libcurl4-openssl-dev libasio-dev libicu-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libsecret-1-dev
  libcpp-httplib-dev libsqlite3-dev libarchive-dev
  libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc
  # desktop tools the paste sequence drives
  xclip xdotool
  # scripts/run.sh (private D-Bus session, status JSON) and scripts/package.sh (dpkg-shlibdeps,
  # file); the package test checks desktop entries, runs lintian and installs into a Debian 12
  # chroot; the system error test compiles a German locale (locales, libc-l10n)
  dbus jq dpkg-dev file desktop-file-utils mmdebstrap lintian locales libc-l10n
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth dbus-x11 gnome-keyring
  webkit2gtk-driver inotify-tools imagemagick wrk python3 curl
  # a bridge that does not end when asked has its threads printed by the tests (gdb)
  gdb
  # the end-to-end test opens the sealed session data with AES-GCM
  python3-cryptography
  ca-certificates
  # the hosted-service emulators of the tests run on Java (firebase-tools itself is installed by
  # scripts/emulators.sh under the build tree; javac builds the storage emulator's offline rules
  # stand-in)
  openjdk-17-jre-headless openjdk-17-jdk-headless
  # the Windows build (preset windows): MinGW-w64 with POSIX threads, and Wine to run its tests.
  # wine64 alone runs 64-bit programs (no i386 architecture needed); wine adds the commands wine,
  # wineboot and wineserver.
  g++-mingw-w64-x86-64-posix wine64 wine
  # the Windows installer (scripts/package.sh, packaging/windows/build_msi.sh): wixl builds the
  # MSI, msitools reads it back (msiinfo)
  wixl msitools
)

# The build fetches the Firestore .proto files with npm. A machine may already carry Node.js from
# another archive whose package bundles npm and conflicts with Debian's npm package, so Debian's
# are only asked for when the commands are missing.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
