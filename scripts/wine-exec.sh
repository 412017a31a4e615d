#!/usr/bin/env bash
# Runs one Win32 program in the project's Wine prefix (used by ctest as the emulator).
# --win64 first: the 64-bit flavour's, build/wineprefix64, unless WINEPREFIX names one.
here="$(cd "$(dirname "$0")/.." && pwd)"
arch=win32 prefix="$here/build/wineprefix"
if [ "${1:-}" = --win64 ]; then
  shift
  arch=win64 prefix="$here/build/wineprefix64"
fi
export WINEPREFIX="${WINEPREFIX:-$prefix}"
# A prefix keeps the width it was made with, whichever flavour runs in it.
if grep -qs '^#arch=win64' "$WINEPREFIX/system.reg"; then arch=win64; fi
export WINEARCH="$arch" WINEDEBUG="${WINEDEBUG:--all}" LC_ALL=zh_CN.UTF-8
exec wine "$@"
