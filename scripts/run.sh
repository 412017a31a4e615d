#!/usr/bin/env bash
# Installs what is missing, builds the Win32 program and starts it under Wine.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
here="$porvane_root"
cd "$here"
./scripts/install-deps.sh
configure_windows build/windows
# The program's target also compiles porvane.chm beside porvane.exe, where F1 looks for it.
cmake --build build/windows -j "$(nproc)" --target porvane
./scripts/wine-prefix.sh "$here/build/wineprefix"
if [ -n "${DISPLAY:-}" ]; then
  exec ./scripts/wine-exec.sh build/windows/porvane.exe
else
  exec xvfb-run -a -s "-screen 0 1024x768x24" ./scripts/wine-exec.sh build/windows/porvane.exe
fi
