#!/usr/bin/env bash
# The long fuzz runs (not part of the test command; the saved corpora run there as the tests
# fuzz_corpus_<name>). Builds the libFuzzer flavour with clang and runs every target, all at
# once, for the given time each, starting from its saved corpus. A target that crashes is
# started again from where it was until its time is up, so every crash of the run is kept.
# Prints per target: executions, executions a second, coverage, crashes.
#
# Usage: bench/run_fuzz.sh [seconds] [target...]
#   seconds   each target's time (default 600)
#   target    names as in tests/fuzz/<name>_fuzz.cpp (default: every target)
# FUZZ_BUILD chooses the build folder (default build/fuzz), FUZZ_OUT the run's folder
# (default build/fuzz-runs/<date>): <name>/corpus, <name>/crashes, <name>.log.
# FUZZ_SAVE=1 afterwards merges each run's corpus into tests/fuzz/corpus/<name> (-merge=1 on edges,
# so the saved set stays minimal; files whose names start with "regress-" are always kept).
#
# Needs Debian's clang with its libFuzzer runtime: apt-get install clang libclang-rt-14-dev
# (clang 14). The normal build and tests do not: they replay the corpora with g++. In this
# flavour alone the program's texts stay UTF-8, clang having no conversion to code page 936.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
seconds="${1:-600}"
shift || true
build="${FUZZ_BUILD:-build/fuzz}"
out="${FUZZ_OUT:-build/fuzz-runs/$(date +%Y%m%d-%H%M%S)}"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in tests/fuzz/*_fuzz.cpp; do
    name="$(basename "$source" _fuzz.cpp)"
    targets+=("$name")
  done
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPORVANE_FUZZ=ON >/dev/null
cmake --build "$build" -j4 --target fuzz_targets >/dev/null
mkdir -p "$out"

# One target for its whole time, restarted after each crash with what it had found.
fuzz_one() {
  local name="$1" dir="$out/$1"
  mkdir -p "$dir/corpus" "$dir/crashes"
  cp -n tests/fuzz/corpus/"$name"/* "$dir/corpus/" 2>/dev/null || true
  local started now left round=0
  started=$(date +%s)
  : >"$out/$name.log"
  while :; do
    now=$(date +%s)
    left=$((seconds - (now - started)))
    [ "$left" -gt 0 ] || break
    round=$((round + 1))
    echo "=== round $round, ${left} s left" >>"$out/$name.log"
    # stdout closed: the whois client writes its "Connecting to" lines there.
    "$build/fuzz_$name" -max_total_time="$left" -timeout=30 -rss_limit_mb=2048 -close_fd_mask=1 \
      -print_final_stats=1 -artifact_prefix="$dir/crashes/" "$dir/corpus" >>"$out/$name.log" 2>&1 || true
  done
}

pids=()
for name in "${targets[@]}"; do
  fuzz_one "$name" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done

status=0
printf '%-14s %14s %10s %8s %10s %8s\n' target executions exec/s cov features crashes
for name in "${targets[@]}"; do
  log="$out/$name.log"
  runs=$(awk '/stat::number_of_executed_units/ {s += $NF} END {print s + 0}' "$log")
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | awk '{print $2}')
  ft=$(grep -oE 'ft: [0-9]+' "$log" | tail -1 | awk '{print $2}')
  crashes=$(find "$out/$name/crashes" -type f | wc -l)
  rate=$((runs / (seconds > 0 ? seconds : 1)))
  printf '%-14s %14s %10s %8s %10s %8s\n' "$name" "$runs" "$rate" "${cov:-?}" "${ft:-?}" "$crashes"
  [ "$crashes" -eq 0 ] || status=1
done
echo "run folder: $out"

if [ "${FUZZ_SAVE:-0}" = 1 ]; then
  for name in "${targets[@]}"; do
    saved="tests/fuzz/corpus/$name"
    merged="$out/$name/merged"
    before="$out/$name/saved-before"
    rm -rf "$merged" "$before"
    mkdir -p "$merged" "$before" "$saved"
    find "$saved" -type f ! -name 'regress-*' -exec cp {} "$before"/ \;
    "$build/fuzz_$name" -merge=1 -use_counters=0 -close_fd_mask=1 "$merged" "$before" "$out/$name/corpus" >>"$out/$name.log" 2>&1
    find "$saved" -type f ! -name 'regress-*' -delete
    cp "$merged"/* "$saved"/
    echo "$name: $(find "$saved" -type f | wc -l) inputs saved"
  done
fi
exit "$status"
