#!/usr/bin/env bash
# Host mode under Wine with loopback sockets held by Linux processes (tools/hold_sockets.py:
# a listener and accepted pairs on 127.0.0.1, at most 19,000 sockets a process), beside
# `cat /proc/net/tcp /proc/net/tcp6`, `ss -tan` and `ss -tanp` timed here in the same run.
# Prints each figure beside its goal; the figures are not judged. Not part of the test
# command.
#
# Usage: bench/run_host_bench.sh [sockets...] [--no-ip-helper]   (default 10000 30000; the
# IP Helper run, at the first count only, takes minutes at that size)
# WINDOWS_BUILD and BENCH_WINEPREFIX choose the build folder and the Wine prefix (default
# build/windows and build/wineprefix); NO_BUILD=1 uses the build as it is; IDLE_SECONDS
# (default 60) how long the idle CPU is measured at 10,000 sockets (0: not measured).
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
here="$porvane_root"
cd "$here"
windows="${WINDOWS_BUILD:-build/windows}"
prefix="${BENCH_WINEPREFIX:-$here/build/wineprefix}"
idle="${IDLE_SECONDS:-60}"
sizes=()
ip_helper=1
for arg in "$@"; do
  case "$arg" in
    --no-ip-helper) ip_helper=0 ;;
    *) sizes+=("$arg") ;;
  esac
done
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 30000)
out="$(mktemp -d)"

if [ "${NO_BUILD:-0}" != 1 ]; then
  echo "== building ($windows)"
  configure_windows "$windows"
  cmake --build "$windows" -j "$(nproc)" --target porvane_win32_host_bench >/dev/null
fi
./scripts/wine-prefix.sh "$prefix"

holders=()
stop_holders() {
  for holder in "${holders[@]}"; do
    kill "$holder" 2>/dev/null || true
    wait "$holder" 2>/dev/null || true
  done
  holders=()
}
trap 'stop_holders; rm -rf "$out"' EXIT

# median_ms <runs> <command...>: the median wall time of the command, its output dropped.
median_ms() {
  local runs="$1"; shift
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    times+=("$(( (end - start) / 1000 ))")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] / 1000 }'
}

for sockets in "${sizes[@]}"; do
  echo
  echo "== $sockets loopback sockets held by Linux processes"
  stop_holders
  count=$(( (sockets + 18999) / 19000 ))
  pids=()
  held_total=0
  for i in $(seq "$count"); do
    share=$(( sockets / count ))
    python3 tools/hold_sockets.py "$share" --name="holder$i" >"$out/holder$i" &
    holders+=($!)
    wait_ready "$out/holder$i" 120 "$!" || { echo "a socket holder did not get ready"; exit 1; }
    read -r _ pid held <"$out/holder$i"
    pids+=("--helper-pid=$pid")
    held_total=$((held_total + held))
    echo "holder$i: pid $pid holds $held sockets"
  done
  echo "/proc/net/tcp lists $(($(wc -l </proc/net/tcp) - 1)), tcp6 $(($(wc -l </proc/net/tcp6) - 1))"

  echo "== the reference, timed here (median of 5)"
  cat_ms=$(median_ms 5 cat /proc/net/tcp /proc/net/tcp6)
  ss_ms=$(median_ms 5 ss -tan)
  ssp_ms=$(median_ms 3 ss -tanp)
  echo "cat /proc/net/tcp /proc/net/tcp6: $cat_ms ms; ss -tan: $ss_ms ms; ss -tanp: $ssp_ms ms"

  args=("${pids[@]}" --sockets="$held_total" --cat-ms="$cat_ms" --ss-ms="$ss_ms" --ssp-ms="$ssp_ms")
  [ "$sockets" = 10000 ] && [ "$idle" != 0 ] && args+=(--idle-seconds="$idle")
  if [ "$ip_helper" = 1 ]; then ip_helper=0; else args+=(--no-ip-helper); fi
  echo "== Wine: the real main window in host mode"
  WINEPREFIX="$prefix" in_xvfb ./scripts/wine-exec.sh \
    "$windows"/porvane_win32_host_bench.exe "${args[@]}" 2>/dev/null | tee "$out/bench$sockets"
  echo "== the reference again, after the run"
  echo "cat /proc/net/tcp /proc/net/tcp6: $(median_ms 5 cat /proc/net/tcp /proc/net/tcp6) ms;" \
       "ss -tan: $(median_ms 5 ss -tan) ms; ss -tanp: $(median_ms 3 ss -tanp) ms"
done
stop_holders
