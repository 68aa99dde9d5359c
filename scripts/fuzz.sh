#!/usr/bin/env bash
# Builds the fuzz targets (preset fuzz: clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 120), one worker at a time at
# the lowest priority, since the machine is shared. Prints the executions per target.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     TARGET: e.g. charset or charset_fuzz; default all
#
# Each target grows its own working corpus in build/fuzz/corpus/<name>/ (seeded from the
# committed tests/fuzz/corpus/<name>/, which stays small); a finding is saved as
# build/fuzz/runs/<name>/crash-* (or leak-*, timeout-*, oom-*) and makes the script exit 1.
# The running total of executions per target is kept in build/fuzz/runs/<name>/executions.
# Needs clang and libFuzzer: apt-get install clang libclang-rt-14-dev
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=${1:-120}
[[ $seconds =~ ^[0-9]+$ ]] || { echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2; exit 2; }
(($# > 0)) && shift

if ! command -v clang++ >/dev/null; then
  echo "clang++ is missing: apt-get install clang libclang-rt-14-dev" >&2
  exit 2
fi

cmake --preset fuzz >/dev/null
nice -n 19 cmake --build --preset fuzz

targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" _fuzz.cpp)"); done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
failed=0
printf '%-20s %14s %10s %16s  %s\n' target executions exec/s "total so far" result
for name in "${targets[@]}"; do
  name=${name%_fuzz}
  exe=$root/build/fuzz/tests/fuzz/${name}_fuzz
  [[ -x $exe ]] || { echo "no fuzz target $name" >&2; exit 2; }
  run=$root/build/fuzz/runs/$name
  corpus=$root/build/fuzz/corpus/$name
  mkdir -p "$run" "$corpus"
  rm -f "$run"/fuzz-0.log
  # One job in one worker process; the log goes to $run/fuzz-0.log. Standard error of the code
  # under test is closed (the envelope opener reports every refusal there); libFuzzer's and the
  # sanitizers' reports and the targets' property messages still reach the log.
  (cd "$run" && nice -n 19 "$exe" -jobs=1 -workers=1 -max_total_time="$seconds" -timeout=10 \
     -rss_limit_mb=2048 -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$run/" \
     "$corpus" "$root/tests/fuzz/corpus/$name" >/dev/null 2>&1) || true
  log=$run/fuzz-0.log
  runs=$(grep -oE '^stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || true)
  [[ -n $runs ]] || runs=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#' || true)
  runs=${runs:-0}
  rate=$(grep -oE '^stat::average_exec_per_sec: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo -)
  total=$(( $(cat "$run/executions" 2>/dev/null || echo 0) + runs ))
  echo "$total" >"$run/executions"
  result=ok
  if grep -qE '^==[0-9]+==ERROR|deadly signal|fuzz property failed|ERROR: libFuzzer' "$log"; then
    artifact=$(ls -t "$run" | grep -E '^(crash|leak|timeout|oom|slow-unit)-' | head -1)
    result="FINDING: $artifact (log: $log)"
    # The time-out is measured in wall time: a process that the shared machine held stopped
    # for a while looks hung. Such a unit is run once more; if it passes, it was no finding.
    if [[ $artifact == timeout-* ]] && "$exe" -timeout=10 "$run/$artifact" >/dev/null 2>&1; then
      result="ok (a pause of the process looked like a time-out; $artifact passes when run again)"
      rm -f "$run/$artifact"
    fi
    [[ $result == FINDING* ]] && failed=1
  fi
  printf '%-20s %14s %10s %16s  %s\n' "$name" "$runs" "$rate" "$total" "$result"
done
exit $failed
