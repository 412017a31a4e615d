#!/usr/bin/env bash
# The long runs of the real main window under Wine (not part of the test command): the
# stand-in tables soak, the slow names soak and the host-mode soak, each for the given
# duration. Prints every cycle, the resource samples (start, 1, 5 and 10 minutes), the
# private memory at the low point of every swing (each within 3 % of the minute-5 low) and
# the verdicts; exits non-zero when a verdict fails. In every run a row is kept selected at the
# bottom of the list while the rows above it churn; the longest UI round trip with it
# selected has a verdict of its own.
#
# Usage: bench/run_soak.sh [seconds] [tables|names|host|both|all] [--idle-owners]
#   seconds        each run's length (default 600)
#   both           tables, then names; all: tables, names, then host
#   host           host mode with a Linux load (tools/churn_sockets.py, python3) keeping
#                  LOAD_LOW to LOAD_HIGH loopback sockets open (default 5000 and 20000,
#                  one swing every 300 s) and replacing LOAD_RATE connections a second
#                  (default 500); the load is ended by its pid however the run ends
#   --idle-owners  the tables soak's rows all belong to pid 0 (no owner icons)
# WINDOWS_BUILD and SOAK_WINEPREFIX choose the build folder and the Wine prefix
# (default build/windows and build/wineprefix-soak).
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
here="$porvane_root"
cd "$here"
seconds="${1:-600}"
which="${2:-both}"
extra="${3:-}"
windows="${WINDOWS_BUILD:-build/windows}"
prefix="${SOAK_WINEPREFIX:-$here/build/wineprefix-soak}"
out="${SOAK_OUT:-$(mktemp -d)}"

configure_windows "$windows"
cmake --build "$windows" -j4 --target porvane_win32_soak >/dev/null
./scripts/wine-prefix.sh "$prefix"

status=0
load=""
stop_load() {
  if [ -n "$load" ]; then kill -TERM "$load" 2>/dev/null || true; wait "$load" 2>/dev/null || true; fi
  load=""
}
trap stop_load EXIT
trap 'stop_load; exit 130' INT TERM

run() {
  local mode="$1"; shift
  echo "== soak $mode, ${seconds} s (log: $out/$mode.log)"
  WINEPREFIX="$prefix" WINEDEBUG=-all in_xvfb ./scripts/wine-exec.sh \
    "$windows/porvane_win32_soak.exe" --mode="$mode" --seconds="$seconds" "$@" \
    >"$out/$mode.log" 2>&1 || status=1
  grep -E '^(SAMPLE|FIGURE|VERDICT|CHECK)' "$out/$mode.log" | grep -v every30s || true
}
run_host() {
  echo "== a Linux load churning loopback connections (log: $out/load.log)"
  python3 tools/churn_sockets.py --low="${LOAD_LOW:-5000}" --high="${LOAD_HIGH:-20000}" \
    --period=300 --rate="${LOAD_RATE:-500}" --name=soak-churn >"$out/load.log" 2>&1 &
  load=$!
  if ! wait_ready "$out/load.log" 60 "$load"; then
    echo "the load did not get ready"; cat "$out/load.log"; stop_load; status=1; return
  fi
  local pid port child
  read -r _ pid port child < <(grep READY "$out/load.log")
  echo "load: pid $pid (connecting ends), $child (listener, accepted ends), port $port"
  run host --load-pids="$pid,$child" --load-port="$port"
  grep LOAD "$out/load.log" | tail -1 || true
  stop_load
}
case "$which" in
  tables) run tables $extra ;;
  names) run names ;;
  host) run_host ;;
  both) run tables $extra; run names ;;
  all) run tables $extra; run names; run_host ;;
  *) echo "unknown run: $which"; exit 2 ;;
esac
exit "$status"
