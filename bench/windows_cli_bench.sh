#!/usr/bin/env bash
# velantrix-bridge.exe under Wine: the wall time of `invoke read_gdt_file` (median of RUNS starts)
# and the peak resident size of the Wine process, against `wine cmd /c type` of the same file as
# the floor (a Wine process start plus a read and a write of the file); and the executable's size.
# Wine is not Windows: the figures say what the Windows build costs under Wine on this machine, a
# start of the same program on Windows is faster.
#
#   bench/windows_cli_bench.sh [EXE] [GDT_FILE] [RUNS]
#     EXE       default build/windows/host/velantrix-bridge.exe (cmake --preset windows)
#     GDT_FILE  default samples/patient_6301_ibm850.gdt
#     RUNS      default 30
set -euo pipefail
cd "$(dirname "$0")/.."
exe=$(realpath "${1:-build/windows/host/velantrix-bridge.exe}")
file=$(realpath "${2:-samples/patient_6301_ibm850.gdt}")
runs=${3:-30}
export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$PWD/build/windows/wineprefix}
[ -f "$exe" ] || { echo "$exe is missing: cmake --preset windows && cmake --build --preset windows" >&2; exit 1; }
command -v wine >/dev/null || { echo "wine is missing (scripts/setup.sh installs it)" >&2; exit 1; }

# One wineserver for the whole run, as the tests have it (tests/support/windows/wine_prefix.sh).
tests/support/windows/wine_prefix.sh boot
trap 'tests/support/windows/wine_prefix.sh end' EXIT

winfile="Z:${file//\//\\}"
json_path=${winfile//\\/\\\\}
bridge=(wine "$exe" invoke read_gdt_file "{\"path\":\"$json_path\",\"encoding\":\"IBM850\"}")
floor=(wine cmd /c type "$winfile")
# Both must work before anything is timed.
"${bridge[@]}" >/dev/null
"${floor[@]}" >/dev/null

median() { sort -n | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
ms() { local start end; start=$(date +%s%N); "$@" >/dev/null; end=$(date +%s%N); echo $(((end - start) / 1000)); }
peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

bridge_us=() floor_us=() bridge_kb=() floor_kb=()
for ((i = 0; i < runs; i++)); do
  # Alternately, so a busy moment of the machine hits both.
  bridge_us+=("$(ms "${bridge[@]}")")
  floor_us+=("$(ms "${floor[@]}")")
done
for ((i = 0; i < 5; i++)); do
  bridge_kb+=("$(peak_kb "${bridge[@]}")")
  floor_kb+=("$(peak_kb "${floor[@]}")")
done

b=$(printf '%s\n' "${bridge_us[@]}" | median)
f=$(printf '%s\n' "${floor_us[@]}" | median)
printf 'file                         %s (%d bytes), %d runs, load %s\n' "$file" "$(stat -c %s "$file")" "$runs" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'invoke read_gdt_file         median %6.1f ms   peak resident %6d kB\n' "$(echo "$b/1000" | bc -l)" \
  "$(printf '%s\n' "${bridge_kb[@]}" | median)"
printf 'cmd /c type (floor)          median %6.1f ms   peak resident %6d kB\n' "$(echo "$f/1000" | bc -l)" \
  "$(printf '%s\n' "${floor_kb[@]}" | median)"
printf 'ratio                        %.2f\n' "$(echo "$b/$f" | bc -l)"
stripped=$(mktemp --suffix=.exe)
x86_64-w64-mingw32-strip -o "$stripped" "$exe"
printf 'velantrix-bridge.exe         %d bytes as built, %d bytes stripped\n' "$(stat -c %s "$exe")" "$(stat -c %s "$stripped")"
rm -f "$stripped"
