#!/usr/bin/env bash
# Installs what is missing, builds the Win32 program of the flavour that fits the machine
# and starts it under Wine: porvane64.exe in the 64-bit prefix where Wine can run 64-bit
# programs (an x86-64 host with Debian's wine64), porvane.exe in the 32-bit prefix anywhere
# else. PORVANE_FLAVOUR=32 or 64 chooses instead.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
here="$porvane_root"
cd "$here"
./scripts/install-deps.sh
flavour="${PORVANE_FLAVOUR:-}"
if [ -z "$flavour" ]; then
  flavour=32
  if [ "$(uname -m)" = x86_64 ] && [ -x /usr/lib/wine/wine64 ]; then flavour=64; fi
fi
case "$flavour" in
  64) build=build/windows64 program=porvane64 prefix=build/wineprefix64 arch=win64
      configure_windows64 "$build" ;;
  32) build=build/windows program=porvane prefix=build/wineprefix arch=win32
      configure_windows "$build" ;;
  *) echo "PORVANE_FLAVOUR is 32 or 64" >&2; exit 2 ;;
esac
# The program's target also compiles porvane.chm beside the program, where F1 looks for it.
cmake --build "$build" -j "$(nproc)" --target porvane
./scripts/wine-prefix.sh "$here/$prefix" "$arch"
export WINEPREFIX="$here/$prefix"
if [ -n "${DISPLAY:-}" ]; then
  exec ./scripts/wine-exec.sh "$build/$program.exe"
else
  exec xvfb-run -a -s "-screen 0 1024x768x24" ./scripts/wine-exec.sh "$build/$program.exe"
fi
