#!/usr/bin/env bash
# The Debian packages of a build tree (the argument; CTest passes its own) or, without one, of
# scripts/package.sh (release build for /usr).
#   Always: contents, metadata, permissions and the sanity checks a Debian package must pass
#   (what lintian would look at first), for velantrix-bridge and velantrix-practice-backend.
#   With VX_DEB_INSTALL_TEST=1: installs both into a clean Debian 12 chroot (mmdebstrap, as
#   root), starts the bridge with the systemd unit's ExecStart and the backend, removes and
#   purges them. Without root, unshare or mmdebstrap it is skipped with the reason (exit 77).
# VX_DEB_DIR names a directory with finished .deb files instead of building them.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
failures=0
fail() { echo "FEHLER: $*" >&2; failures=$((failures + 1)); }
check() {  # DESCRIPTION COMMAND...
  local what=$1; shift
  "$@" >/dev/null 2>&1 || fail "$what"
}

work=$(mktemp -d)
if [ -n "${VX_DEB_DIR:-}" ]; then
  debs=$(ls -1 "$VX_DEB_DIR"/*.deb)
elif [ $# -ge 1 ]; then
  # The finished build tree packaged for the prefix /usr, as scripts/package.sh does.
  mkdir -p "$work/debs"
  cpack -G DEB --config "$1/CPackConfig.cmake" -D CPACK_PACKAGING_INSTALL_PREFIX=/usr -D CPACK_INSTALL_PREFIX=/usr -B "$work/debs" \
    >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; echo "cpack ist gescheitert" >&2; exit 1; }
  debs=$(ls -1 "$work/debs"/*.deb)
else
  debs=$(bash "$root/scripts/package.sh" --no-msi | grep '\.deb$') || { echo "scripts/package.sh ist gescheitert" >&2; exit 1; }
fi
bridge_deb=$(grep '/velantrix-bridge_' <<<"$debs")
backend_deb=$(grep '/velantrix-practice-backend_' <<<"$debs")
[ -f "$bridge_deb" ] && [ -f "$backend_deb" ] || { echo "Pakete fehlen: $debs" >&2; exit 1; }
echo "Pakete: $bridge_deb $backend_deb"

cleanup() {
  if [ -n "${chroot_dir:-}" ]; then
    # Whatever this test started inside the chroot and left running.
    for proc in /proc/[0-9]*; do
      case $(readlink "$proc/root" 2>/dev/null) in "$chroot_dir"*) kill -KILL "${proc#/proc/}" 2>/dev/null ;; esac
    done
    for m in proc dev/pts dev sys; do umount "$chroot_dir/$m" 2>/dev/null; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# ---- contents and metadata

contents() { dpkg-deb -c "$1" | awk '{print $1, $2, $NF}'; }
bridge_files=$(contents "$bridge_deb")
backend_files=$(contents "$backend_deb")
has() {  # LISTING PATH: the package holds PATH
  grep -q " \\./${2#/}\$" <<<"$1"
}
for path in /usr/bin/velantrix-bridge /usr/lib/velantrix-bridge/libvelantrix-runtime.so \
  /usr/lib/velantrix-bridge/libvelantrix-window.so /usr/lib/velantrix-bridge/libvelantrix-hosted.so \
  /usr/share/applications/com.velantrix.bridge.desktop /etc/xdg/autostart/com.velantrix.bridge.desktop \
  /usr/lib/systemd/user/velantrix-bridge.service /usr/share/man/man1/velantrix-bridge.1.gz \
  /usr/share/man/de/man1/velantrix-bridge.1.gz /usr/share/doc/velantrix-bridge/changelog.gz \
  /usr/share/doc/velantrix-bridge/copyright /usr/share/doc/velantrix-bridge/operations.md \
  /usr/share/icons/hicolor/{32x32,128x128,256x256,512x512}/apps/velantrix-bridge.png; do
  has "$bridge_files" "$path" || fail "velantrix-bridge enthält $path nicht"
done
for path in /usr/bin/velantrix-practice-backend /usr/share/man/man1/velantrix-practice-backend.1.gz \
  /usr/share/doc/velantrix-practice-backend/copyright /usr/share/doc/velantrix-practice-backend/changelog.gz; do
  has "$backend_files" "$path" || fail "velantrix-practice-backend enthält $path nicht"
done
has "$bridge_files" /usr/bin/velantrix-practice-backend && fail "das Referenz-Backend steckt im Paket der Bridge"
has "$backend_files" /usr/bin/velantrix-bridge && fail "die Bridge steckt im Paket des Referenz-Backends"
# Shipped disabled: no link into a target's wants (and, below, no maintainer script that enables
# the unit).
grep -q '\.wants/' <<<"$bridge_files" && fail "die systemd-Einheit ist im Paket eingeschaltet"

for deb in "$bridge_deb" "$backend_deb"; do
  name=$(basename "$deb")
  listing=$(contents "$deb")
  # Owned by root; programs 0755, everything else (the modules too: a shared object is not
  # executable) 0644, directories 0755.
  grep -v ' root/root ' <<<"$listing" | grep -q . && fail "$name: Dateien gehören nicht root/root"
  while read -r mode _ path; do
    case $mode in
      d*) [ "$mode" = drwxr-xr-x ] || fail "$name: Verzeichnis $path hat $mode" ;;
      -*) case $path in
            ./usr/bin/*) [ "$mode" = -rwxr-xr-x ] || fail "$name: $path hat $mode" ;;
            *) [ "$mode" = -rw-r--r-- ] || fail "$name: $path hat $mode" ;;
          esac ;;
      *) fail "$name: unerwarteter Eintrag $mode $path" ;;
    esac
  done <<<"$listing"

  mkdir -p "$work/$name/control"
  dpkg-deb -x "$deb" "$work/$name/root"
  dpkg-deb -e "$deb" "$work/$name/control"
  for field in Package Version Architecture Maintainer Description Section Priority Installed-Size; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "$name: Feld $field fehlt"
  done
  [ "$(dpkg-deb -f "$deb" Version)" = 2.6.0 ] || fail "$name: Version $(dpkg-deb -f "$deb" Version)"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "$name: Architektur"
  # No maintainer scripts: nothing enables or starts a service, and the private modules need no
  # ldconfig.
  for script in preinst postinst prerm postrm; do
    [ -e "$work/$name/control/$script" ] && fail "$name: enthält das Betreuerskript $script"
  done
  # What Debian's own checks say: no error, no warning.
  if command -v lintian >/dev/null; then
    tags=$(lintian --fail-on none --no-tag-display-limit "$deb" 2>&1 | grep -E '^[EW]: ')
    [ -z "$tags" ] || fail "$name: lintian meldet:
$tags"
  else
    fail "lintian fehlt (scripts/setup.sh installiert es)"
  fi
  # Binaries: stripped, no run path into the build tree, no executable stack.
  while IFS= read -r -d '' elf; do
    file -b "$elf" | grep -q 'not stripped' && fail "$name: ${elf#"$work/$name/root"} ist nicht gestrippt"
    readelf -d "$elf" | grep -qE 'RPATH|RUNPATH' && fail "$name: ${elf#"$work/$name/root"} hat einen RPATH/RUNPATH"
    readelf -lW "$elf" | grep -q 'GNU_STACK.*RWE' && fail "$name: ${elf#"$work/$name/root"} hat einen ausführbaren Stack"
  done < <(find "$work/$name/root" -type f \( -path '*/bin/*' -o -name '*.so' \) -print0)
  # Man pages: gzip without name or time stamp, rendered without warnings.
  for page in "$work/$name/root"/usr/share/man/man1/*.gz "$work/$name/root"/usr/share/man/*/man1/*.gz; do
    [ -e "$page" ] || continue
    check "$name: $(basename "$page") ist kein gültiges gzip" gzip -t "$page"
    [ "$(od -An -tu4 -j4 -N4 "$page" | tr -d ' ')" = 0 ] || fail "$name: $(basename "$page") trägt einen Zeitstempel"
    if command -v man >/dev/null; then
      warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
      [ -z "$warnings" ] || fail "$name: $(basename "$page"): $warnings"
    fi
  done
done

# The bridge's dependencies: the libraries of the built binary (dpkg-shlibdeps) and the tools
# it starts.
depends_on() {  # DEB PACKAGE: the Depends field names PACKAGE
  dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qxF "$2"
}
depends=$(dpkg-deb -f "$bridge_deb" Depends)
for dep in libc6 libstdc++6 libssl3 libcurl4 libsecret-1-0 libglib2.0-0 libx11-6 libicu72 \
  libgtk-3-0 libwebkit2gtk-4.1-0 xclip xdotool; do
  depends_on "$bridge_deb" "$dep" || fail "velantrix-bridge hängt nicht von $dep ab: $depends"
done
backend_depends=$(dpkg-deb -f "$backend_deb" Depends)
depends_on "$backend_deb" libsqlite3-0 || fail "velantrix-practice-backend hängt nicht von libsqlite3-0 ab"
grep -q webkit <<<"$backend_depends" && fail "velantrix-practice-backend hängt von WebKit ab: $backend_depends"
[ "$(cat "$work/$(basename "$bridge_deb")/control/conffiles" 2>/dev/null)" = /etc/xdg/autostart/com.velantrix.bridge.desktop ] ||
  fail "velantrix-bridge: conffiles nennt nicht genau den Autostart-Eintrag"

# The executable itself maps no GTK or WebKit (only the window module links them), and no
# network, keyring, gRPC or X11 library (only the runtime module links network, keyring and X11,
# only the hosted module gRPC).
bridge_root=$work/$(basename "$bridge_deb")/root
readelf -d "$bridge_root/usr/bin/velantrix-bridge" | grep -qE 'NEEDED.*(gtk|webkit)' &&
  fail "velantrix-bridge linkt GTK/WebKit direkt"
readelf -d "$bridge_root/usr/bin/velantrix-bridge" | grep -qE 'NEEDED.*(curl|secret|glib|gio|X11|grpc|protobuf)' &&
  fail "velantrix-bridge linkt Netz-, Schlüsselbund-, gRPC- oder X11-Bibliotheken direkt"
readelf -d "$bridge_root/usr/lib/velantrix-bridge/libvelantrix-runtime.so" | grep -q 'NEEDED.*libcurl' ||
  fail "das Laufzeitmodul linkt libcurl nicht"
readelf -d "$bridge_root/usr/lib/velantrix-bridge/libvelantrix-runtime.so" | grep -qE 'NEEDED.*(grpc|protobuf)' &&
  fail "das Laufzeitmodul linkt gRPC/protobuf direkt (nur das Cloud-Dokumentmodul braucht sie)"
readelf -d "$bridge_root/usr/lib/velantrix-bridge/libvelantrix-hosted.so" | grep -q 'NEEDED.*libgrpc' ||
  fail "das Cloud-Dokumentmodul linkt gRPC nicht"
readelf -d "$bridge_root/usr/lib/velantrix-bridge/libvelantrix-window.so" | grep -q 'NEEDED.*webkit2gtk' ||
  fail "das Fenstermodul linkt WebKitGTK nicht"

# The unit: the headless bridge with the graphical session (DISPLAY known), restarted on failure
# but not after the one-bridge refusal (4).
unit=$bridge_root/usr/lib/systemd/user/velantrix-bridge.service
for line in 'ExecStart=/usr/bin/velantrix-bridge --headless' 'Restart=on-failure' 'RestartPreventExitStatus=4' \
  'StandardOutput=journal' 'PartOf=graphical-session.target' 'After=graphical-session.target' \
  'WantedBy=graphical-session.target'; do
  grep -qx "$line" "$unit" || fail "velantrix-bridge.service: $line fehlt"
done
dpkg-deb -f "$bridge_deb" Recommends | grep -qw dbus-user-session ||
  fail "velantrix-bridge empfiehlt dbus-user-session nicht"
grep -qx 'TryExec=velantrix-bridge' "$bridge_root"/etc/xdg/autostart/com.velantrix.bridge.desktop ||
  fail "der Autostart-Eintrag hat kein TryExec=velantrix-bridge"
if command -v systemd-analyze >/dev/null; then
  # The unit names /usr/bin/velantrix-bridge; the copy names the unpacked program, so verify
  # can check that it is executable.
  mkdir -p "$work/unit"
  sed "s|^ExecStart=/usr/bin/velantrix-bridge |ExecStart=$bridge_root/usr/bin/velantrix-bridge |" "$unit" >"$work/unit/velantrix-bridge.service"
  verify=$(systemd-analyze verify --man=no "$work/unit/velantrix-bridge.service" 2>&1) ||
    fail "systemd-analyze verify: $verify"
fi
for entry in "$bridge_root"/usr/share/applications/com.velantrix.bridge.desktop \
  "$bridge_root"/etc/xdg/autostart/com.velantrix.bridge.desktop; do
  grep -qx 'Exec=velantrix-bridge' "$entry" || fail "$(basename "$entry"): Exec ist nicht velantrix-bridge"
  if command -v desktop-file-validate >/dev/null; then
    out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate $entry: $out"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures Fehler in den Paketen." >&2
  exit 1
fi
echo "Paketinhalt und Metadaten: in Ordnung."

# ---- installing into a clean Debian 12 chroot (opt-in)

if [ "${VX_DEB_INSTALL_TEST:-0}" != 1 ]; then
  echo "Installation in eine frische Debian-12-Umgebung übersprungen (VX_DEB_INSTALL_TEST=1 schaltet sie ein)."
  exit 0
fi
skip() { echo "Installationstest übersprungen: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "er braucht root (chroot, mount)."
command -v mmdebstrap >/dev/null || skip "mmdebstrap fehlt (apt-get install mmdebstrap)."
unshare --mount true 2>/dev/null || skip "diese Maschine erlaubt keine eigenen Mount-Namensräume."

chroot_dir=$work/chroot
mirror=${VX_DEBIAN_MIRROR:-http://deb.debian.org/debian}
started=$(date +%s)
# A minimal bookworm; the host's package cache is handed in (hard links), so only what it lacks
# is fetched.
if ! mmdebstrap --variant=apt --mode=root --skip=cleanup/apt/cache --skip=cleanup/apt/lists \
  --setup-hook='mkdir -p "$1/var/cache/apt/archives"' \
  --setup-hook='find /var/cache/apt/archives -maxdepth 1 -name "*.deb" -exec cp -l -t "$1/var/cache/apt/archives" {} + 2>/dev/null || true' \
  bookworm "$chroot_dir" "$mirror" "${mirror%/debian}/debian-security bookworm-security main" >"$work/mmdebstrap.log" 2>&1; then
  tail -n 20 "$work/mmdebstrap.log" >&2
  skip "mmdebstrap konnte keine Debian-12-Umgebung anlegen (Paketquelle nicht erreichbar?)."
fi
mount -t proc proc "$chroot_dir/proc"
mount --bind /dev "$chroot_dir/dev"
mount --bind /dev/pts "$chroot_dir/dev/pts"
cp "$bridge_deb" "$backend_deb" "$chroot_dir/tmp/"
# A build with sanitizers (the test build) must not fail on its leak report at exit. exec: a
# program started in the background is then the process whose id $! holds.
in_chroot() {
  exec chroot "$chroot_dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    ASAN_OPTIONS=detect_leaks=0 "$@"
}
run_in_chroot() { (in_chroot "$@"); }

run_in_chroot apt-get install -y -q --no-install-recommends "/tmp/$(basename "$bridge_deb")" \
  "/tmp/$(basename "$backend_deb")" >"$work/install.log" 2>&1 || {
  tail -n 30 "$work/install.log" >&2
  echo "FEHLER: Installation gescheitert" >&2
  exit 1
}
run_in_chroot test -x /usr/bin/velantrix-bridge || fail "velantrix-bridge ist nicht installiert"
[ "$(run_in_chroot velantrix-bridge --version)" = 2.6.0 ] || fail "velantrix-bridge --version"
in_chroot ldd /usr/lib/velantrix-bridge/libvelantrix-window.so | grep -q 'not found' &&
  fail "dem Fenstermodul fehlen Bibliotheken"
in_chroot ldd /usr/lib/velantrix-bridge/libvelantrix-runtime.so | grep -q 'not found' &&
  fail "dem Laufzeitmodul fehlen Bibliotheken"
in_chroot ldd /usr/lib/velantrix-bridge/libvelantrix-hosted.so | grep -q 'not found' &&
  fail "dem Cloud-Dokumentmodul fehlen Bibliotheken"

# The backend, and the bridge as the unit starts it.
exec_start=$(sed -n 's/^ExecStart=//p' "$chroot_dir/usr/lib/systemd/user/velantrix-bridge.service")
run_in_chroot sh -c 'mkdir -p /run/user/0 && chmod 700 /run/user/0'
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
in_chroot velantrix-practice-backend --db /root/backend.sqlite --port 0 --demo >"$chroot_dir/root/backend.out" 2>&1 &
backend_pid=$!
in_chroot env XDG_RUNTIME_DIR=/run/user/0 VELANTRIX_LOOPBACK_PORT=$port VELANTRIX_API_URL=http://127.0.0.1:9 \
  $exec_start >"$chroot_dir/root/bridge.out" 2>&1 &
bridge_pid=$!
for _ in $(seq 100); do grep -q 'läuft ohne Fenster' "$chroot_dir/root/bridge.out" && break; sleep 0.1; done
grep -q 'läuft ohne Fenster' "$chroot_dir/root/bridge.out" || fail "die Bridge startet nicht: $(cat "$chroot_dir/root/bridge.out")"
# Unpaired, status answers with exit status 3 and "running":true.
run_in_chroot env XDG_RUNTIME_DIR=/run/user/0 velantrix-bridge status --json >"$work/status.json" || true
grep -q '"running":true' "$work/status.json" || fail "velantrix-bridge status antwortet nicht"
# A second bridge is refused with exit status 4, the status the unit does not restart on.
run_in_chroot env XDG_RUNTIME_DIR=/run/user/0 VELANTRIX_LOOPBACK_PORT=$port $exec_start >/dev/null 2>&1
[ $? -eq 4 ] || fail "eine zweite Bridge endet nicht mit Status 4"
grep -q '^Praxis-Backend bereit: ' "$chroot_dir/root/backend.out" || fail "das Referenz-Backend startet nicht"
kill -TERM "$bridge_pid" "$backend_pid"
wait "$bridge_pid" || fail "die Bridge endet auf SIGTERM nicht mit 0"
wait "$backend_pid" || fail "das Referenz-Backend endet auf SIGTERM nicht mit 0"

run_in_chroot apt-get remove -y -q velantrix-bridge velantrix-practice-backend >"$work/remove.log" 2>&1 || fail "Entfernen gescheitert"
run_in_chroot test ! -e /usr/bin/velantrix-bridge || fail "velantrix-bridge ist nach dem Entfernen noch da"
run_in_chroot test -e /etc/xdg/autostart/com.velantrix.bridge.desktop || fail "remove hat die Konfigurationsdatei gelöscht"
run_in_chroot dpkg --purge velantrix-bridge >/dev/null 2>&1 || fail "purge gescheitert"
run_in_chroot test ! -e /etc/xdg/autostart/com.velantrix.bridge.desktop || fail "purge hat den Autostart-Eintrag nicht entfernt"
echo "Installation, Start und Entfernen in Debian 12: $(( $(date +%s) - started )) s."
[ "$failures" -eq 0 ] || { echo "$failures Fehler." >&2; exit 1; }
