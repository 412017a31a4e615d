#!/usr/bin/env bash
# Installs what is missing, builds the Win32 program and starts it under Wine.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
./scripts/install-deps.sh
cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The program's target also compiles porvane.chm beside porvane.exe, where F1 looks for it.
cmake --build build/windows -j "$(nproc)" --target porvane
./scripts/wine-prefix.sh "$here/build/wineprefix"
if [ -n "${DISPLAY:-}" ]; then
  exec ./scripts/wine-exec.sh build/windows/porvane.exe
else
  exec xvfb-run -a -s "-screen 0 1024x768x24" ./scripts/wine-exec.sh build/windows/porvane.exe
fi
