#!/usr/bin/env bash
# Host mode under Wine against the IP Helper cycle, with 10,000 loopback sockets held by one
# Linux process (python3: a listener and 5,000 accepted pairs on 127.0.0.1). Prints each
# figure beside its goal; the figures are not judged. Not part of the test command.
#
# Usage: bench/run_host_bench.sh [sockets] [--no-ip-helper]   (default 10000; the IP Helper
# run alone takes minutes at that size)
# WINDOWS_BUILD and BENCH_WINEPREFIX choose the build folder and the Wine prefix (default
# build/windows and build/wineprefix); NO_BUILD=1 uses the build as it is.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
here="$porvane_root"
cd "$here"
windows="${WINDOWS_BUILD:-build/windows}"
prefix="${BENCH_WINEPREFIX:-$here/build/wineprefix}"
sockets=10000
extra=()
for arg in "$@"; do
  case "$arg" in
    --no-ip-helper) extra+=(--no-ip-helper) ;;
    *) sockets="$arg" ;;
  esac
done
out="$(mktemp -d)"

if [ "${NO_BUILD:-0}" != 1 ]; then
  echo "== building ($windows)"
  configure_windows "$windows"
  cmake --build "$windows" -j "$(nproc)" --target porvane_win32_host_bench >/dev/null
fi
./scripts/wine-prefix.sh "$prefix"

holder=""
stop_holder() {
  if [ -n "$holder" ]; then kill "$holder" 2>/dev/null || true; wait "$holder" 2>/dev/null || true; fi
  holder=""
  rm -rf "$out"
}
trap stop_holder EXIT

echo "== a Linux process holding $sockets loopback sockets"
python3 tools/hold_sockets.py "$sockets" >"$out/holder" &
holder=$!
wait_ready "$out/holder" 60 "$holder" || { echo "the socket holder did not get ready"; exit 1; }
read -r _ pid held <"$out/holder"
echo "python3 pid $pid holds $held sockets; /proc/net/tcp lists $(($(wc -l </proc/net/tcp) - 1))"

echo "== Wine: the real main window, host mode, then the IP Helper tables"
WINEPREFIX="$prefix" in_xvfb ./scripts/wine-exec.sh \
  "$windows"/porvane_win32_host_bench.exe --helper-pid="$pid" --sockets="$held" "${extra[@]}" 2>/dev/null
