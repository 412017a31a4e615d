#!/usr/bin/env bash
# Builds both flavours, holds 10,000 loopback sockets open, and prints every performance
# figure of the refresh engine: the native benchmarks (engine next to the walk-the-list
# baseline), the cycle inside the real main window under Wine, and the time the kernel takes
# to report the sockets in /proc/net/tcp. Not part of the test command.
#
# Usage: bench/run_benchmarks.sh [--quick]   (--quick: one repetition of each benchmark)
# The build folders and the Wine prefix default to build/native, build/windows and
# build/wineprefix; NATIVE_BUILD, WINDOWS_BUILD and BENCH_WINEPREFIX choose others.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
here="$porvane_root"
cd "$here"
native="${NATIVE_BUILD:-build/native}"
windows="${WINDOWS_BUILD:-build/windows}"
prefix="${BENCH_WINEPREFIX:-$here/build/wineprefix}"
jobs="$(nproc)"
repetitions=3
[ "${1:-}" = "--quick" ] && repetitions=1
out="$(mktemp -d)"

echo "== building ($native, $windows)"
configure_native "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$native" -j "$jobs" --target porvane_bench >/dev/null
configure_windows "$windows"
cmake --build "$windows" -j "$jobs" --target porvane_win32_bench porvane_win32_tests \
  porvane_win32_host_bench >/dev/null
./scripts/wine-prefix.sh "$prefix"

holder=""
stop_holder() { [ -n "$holder" ] && kill "$holder" 2>/dev/null && wait "$holder" 2>/dev/null || true; }
trap stop_holder EXIT

echo "== holding 10,000 loopback sockets"
python3 tools/hold_sockets.py 10000 >"$out/holder" &
holder=$!
wait_ready "$out/holder" 60 "$holder" || { echo "the socket holder did not get ready"; exit 1; }

echo "== /proc/net/tcp"
python3 - "$out/proc" <<'EOF'
import subprocess, sys, time
lines = sum(1 for _ in open("/proc/net/tcp")) - 1
runs = []
for _ in range(15):
    begin = time.perf_counter()
    subprocess.run(["cat", "/proc/net/tcp"], stdout=subprocess.DEVNULL, check=True)
    runs.append((time.perf_counter() - begin) * 1000)
begin = time.perf_counter()
subprocess.run(["true"], check=True)
spawn = (time.perf_counter() - begin) * 1000
runs.sort()
median = runs[len(runs) // 2]
with open(sys.argv[1], "w") as f:
    f.write("%d %.2f %.2f %.2f\n" % (lines, runs[0], median, spawn))
print("sockets listed %d (all of this machine's, not only ours)" % lines)
print("cat /proc/net/tcp: min %.1f ms, median %.1f ms (starting cat alone: %.1f ms)" % (runs[0], median, spawn))
EOF

echo "== native benchmarks (Google Benchmark, in-memory list)"
"$native"/porvane_bench --benchmark_repetitions="$repetitions" \
  --benchmark_report_aggregates_only="$([ "$repetitions" -gt 1 ] && echo true || echo false)" \
  | tee "$out/native"

echo "== Wine: the real main window, 10,000 stand-in endpoints"
export WINEPREFIX="$prefix"
in_xvfb ./scripts/wine-exec.sh \
  "$windows"/porvane_win32_bench.exe --endpoints=10000 --cycles=30 2>/dev/null | tee "$out/wine"
echo "== Wine: the same with names that take 1 ms each to look up"
in_xvfb ./scripts/wine-exec.sh \
  "$windows"/porvane_win32_bench.exe --endpoints=10000 --cycles=30 --lookup-ms=1 2>/dev/null \
  | tee "$out/wine-slow"
echo "== Wine: 5,000 rows by process, 200 coming and 200 going above the view each cycle"
in_xvfb ./scripts/wine-exec.sh \
  "$windows"/porvane_win32_bench.exe --held-view --cycles=30 2>/dev/null | tee "$out/held-view"

stop_holder
holder=""

echo "== Wine: the real window while the platform reads 10,000 real loopback sockets"
PORVANE_HELD_SOCKETS=10000 in_xvfb ./scripts/wine-exec.sh \
  "$windows"/porvane_win32_tests.exe --gtest_filter='Responsiveness.*' 2>/dev/null \
  | tee "$out/responsive" || true

echo "== Wine: host mode against the IP Helper tables, 10,000 sockets of a Linux process"
WINDOWS_BUILD="$windows" BENCH_WINEPREFIX="$prefix" NO_BUILD=1 bench/run_host_bench.sh 10000 \
  | tee "$out/host" || true

echo
echo "== figures"
python3 - "$out" <<'EOF'
import os, re, sys
out = sys.argv[1]
lines, proc_min, proc_median, spawn = open(os.path.join(out, "proc")).read().split()
proc = float(proc_median)

# Every Wine run prints "FIGURE <name> <value> <unit>", one figure a line.
def figures(name):
    found = {}
    for line in open(os.path.join(out, name)):
        parts = line.split()
        if len(parts) >= 3 and parts[0] == "FIGURE":
            try:
                found[parts[1]] = float(parts[2])
            except ValueError:
                pass
    return found

fast, slow, responsive = figures("wine"), figures("wine-slow"), figures("responsive")
held = figures("held-view")
native = {}
for line in open(os.path.join(out, "native")):
    line = re.sub(r"\x1b\[[0-9;]*m", "", line)
    m = re.match(r"(\S+?)(?:_median)?\s+([\d.]+) ms", line)
    if m and ("_median" in line or "_mean" not in line and "_stddev" not in line and "_cv" not in line):
        native[m.group(1)] = float(m.group(2))

interleaved = {}
for line in open(os.path.join(out, "native")):
    m = re.search(r"50000 / 5000 endpoints, interleaved.*?([\d.]+) /\s+([\d.]+) =\s+([\d.]+)", line)
    if m:
        interleaved = {"large": float(m.group(1)), "small": float(m.group(2)), "growth": float(m.group(3))}

def n(prefix):
    for key, value in native.items():
        if key == prefix or key.startswith(prefix + "/"):
            return value
    return float("nan")

def one(count):
    return n("OneIdentityFirstPass/%d" % count)

rows = [
    ("native first pass, 1,000 endpoints", n("EngineFirstPass/1000"), "ms", ""),
    ("native first pass, 10,000 endpoints", n("EngineFirstPass/10000"), "ms", ""),
    ("native first pass, 50,000 endpoints", n("EngineFirstPass/50000"), "ms", ""),
    ("native first pass, 100,000 endpoints", n("EngineFirstPass/100000"), "ms", "<= 300"),
    ("native steady cycle, 5,000 endpoints", n("EngineSteadyCycle/5000"), "ms", ""),
    ("native steady cycle, 10,000 endpoints", n("EngineSteadyCycle/10000"), "ms", ""),
    ("native steady cycle, 50,000 endpoints", n("EngineSteadyCycle/50000"), "ms", ""),
    ("native steady cycle, 100,000 endpoints", n("EngineSteadyCycle/100000"), "ms", "<= 10"),
    ("native steady cycle, 10,000, list on its own thread", n("EngineSteadyCycleThreadedList/10000"), "ms", ""),
    ("native steady cycle, 10,000 loopback sockets", n("EngineSteadyCycleLoopbackPairs/10000"), "ms", ""),
    ("baseline steady cycle, 5,000 endpoints", n("BaselineSteadyCycle/5000"), "ms", ""),
    ("baseline steady cycle, 10,000 endpoints", n("BaselineSteadyCycle/10000"), "ms", ""),
    ("baseline / engine at 10,000", n("BaselineSteadyCycle/10000") / n("EngineSteadyCycle/10000"), "x", ">= 100"),
    ("steady growth 5,000 -> 50,000, cycles back to back", n("EngineSteadyCycle/50000") / n("EngineSteadyCycle/5000"), "x", "<= 12"),
    ("steady cycle 5,000, interleaved with 50,000", interleaved.get("small", float("nan")), "ms", ""),
    ("steady cycle 50,000, interleaved with 5,000", interleaved.get("large", float("nan")), "ms", ""),
    ("steady growth 5,000 -> 50,000, cycles interleaved", interleaved.get("growth", float("nan")), "x", "<= 12"),
    ("table read alone, 10,000 entries", n("TableRead/10000"), "ms", ""),
    # One identity's connections: a local server's from one host.
    ("one identity first pass, 2,500 connections", one(2500), "ms", ""),
    ("one identity first pass, 5,000 connections", one(5000), "ms", ""),
    ("one identity first pass, 10,000 connections", one(10000), "ms", ""),
    ("one identity first pass, 20,000 connections", one(20000), "ms", ""),
    ("one identity first pass, 40,000 connections", one(40000), "ms", "<= 150"),
    ("one identity first pass, most growth per doubling", max(one(c) / one(c // 2) for c in (5000, 10000, 20000, 40000)), "x", "<= 2"),
    ("RefreshNames, 10,000 rows, nothing waiting", n("RefreshNamesNothingWaiting/10000"), "ms", ""),
    ("RefreshNames, 10,000 rows, all waiting, none come", n("RefreshNamesAllWaiting/10000"), "ms", ""),
    ("RefreshNames, 10,000 rows all complete, by process", n("RefreshNamesAllArrive/10000/0"), "ms", ""),
    ("RefreshNames, 10,000 rows all complete, by remote", n("RefreshNamesAllArrive/10000/3"), "ms", ""),
    ("cat /proc/net/tcp, %s sockets listed (median)" % lines, proc, "ms", ""),
    ("Wine steady cycle own cost (median)", fast.get("steady_own_median_ms", float("nan")), "ms", "<= %.1f" % proc),
    ("Wine steady cycle own cost (max)", fast.get("steady_own_max_ms", float("nan")), "ms", ""),
    ("Wine first pass own cost", fast.get("first_pass_own_ms", float("nan")), "ms", "<= %.1f" % (10 * proc)),
    ("Wine UI thread blocked at most, first pass", fast.get("first_pass_ui_round_trip_max_ms", float("nan")), "ms", "<= 100"),
    ("Wine UI thread blocked at most, steady cycles", fast.get("steady_ui_round_trip_max_ms", float("nan")), "ms", ""),
    ("Wine (1 ms lookups) steady own cost (median)", slow.get("steady_own_median_ms", float("nan")), "ms", "<= %.1f" % proc),
    ("Wine (1 ms lookups) first pass own cost", slow.get("first_pass_own_ms", float("nan")), "ms", "<= %.1f" % (10 * proc)),
    ("Wine (1 ms lookups) UI blocked at most, first pass", slow.get("first_pass_ui_round_trip_max_ms", float("nan")), "ms", "<= 100"),
    ("Wine (1 ms lookups) UI blocked at most, steady", slow.get("steady_ui_round_trip_max_ms", float("nan")), "ms", ""),
    ("real sockets held (responsiveness run)", responsive.get("held_sockets", float("nan")), "", ""),
    ("real sockets: first table read", responsive.get("fill_table_read_ms", float("nan")), "ms", ""),
    ("real sockets: steady table read", responsive.get("table_read_ms", float("nan")), "ms", ""),
    ("real sockets: longest round trip, first pass", responsive.get("fill_longest_roundtrip_ms", float("nan")), "ms", "<= 100"),
    ("real sockets: longest round trip, steady cycle", responsive.get("cycle_longest_roundtrip_ms", float("nan")), "ms", "<= 100"),
    ("real sockets: full repaint of the list", responsive.get("repaint_ms", float("nan")), "ms", ""),
    ("real sockets: longest round trip, above selection gone", responsive.get("expiry_longest_roundtrip_ms", float("nan")), "ms", "<= 100"),
    ("5,000 rows come above the selection: longest round trip", responsive.get("appear_above_selection_longest_roundtrip_ms", float("nan")), "ms", ""),
    ("5,000 rows go above the selection: longest round trip", responsive.get("expiry_above_selection_longest_roundtrip_ms", float("nan")), "ms", "<= 100"),
    # Before the view was held still: one paint of 41 rows a cycle, 36 to 47 ms on a loaded
    # machine in runs interleaved with the held view's (which took 40 to 45 ms).
    ("rows come and go above the view: repaint a cycle (median)", held.get("held_view_repaint_ms_per_cycle_median", float("nan")), "ms", "<= 47"),
    ("rows come and go above the view: paints a cycle (median)", held.get("held_view_paints_per_cycle_median", float("nan")), "", "<= 1"),
    ("rows come and go above the view: rows drawn a cycle (median)", held.get("held_view_rows_drawn_per_cycle_median", float("nan")), "rows", "<= 41"),
]
print("| %-55s | %10s |      | %-10s |" % ("figure", "value", "target"))
print("|%s|%s|------|%s|" % ("-" * 57, "-" * 12, "-" * 12))
for name, value, unit, target in rows:
    print("| %-55s | %10.2f | %-4s | %-10s |" % (name, value, unit, target))
EOF
rm -rf "$out"
