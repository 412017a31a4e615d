# What the scripts share; sourced (". scripts/lib.sh"), never run. Sets porvane_root to the
# checkout, whichever folder the script was started from.
porvane_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# configure_native <build folder> [cmake options...]: the native flavour.
configure_native() {
  local build="$1"; shift
  cmake -S "$porvane_root" -B "$build" -G Ninja "$@" >/dev/null
}

# configure_windows <build folder>: the Windows flavour (mingw-w64, 32-bit).
configure_windows() {
  cmake -S "$porvane_root" -B "$1" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$porvane_root/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
}

# configure_windows64 <build folder>: the 64-bit Windows flavour, porvane64.exe.
configure_windows64() {
  cmake -S "$porvane_root" -B "$1" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$porvane_root/cmake/mingw-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
}

# wait_ready <log> <seconds> [pid]: waits until a line of the log starts with READY; false
# when none came in time or the process pid ended first.
wait_ready() {
  local log="$1" tries=$(($2 * 4)) pid="${3:-}"
  for ((try = 0; try < tries; try++)); do
    grep -q '^READY' "$log" 2>/dev/null && return 0
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.25
  done
  grep -q '^READY' "$log" 2>/dev/null
}

# in_xvfb <command...>: runs the command on a display of its own.
in_xvfb() {
  xvfb-run -a -s "-screen 0 1024x768x24" "$@"
}
