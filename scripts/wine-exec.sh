#!/usr/bin/env bash
# Runs one Win32 program in the project's Wine prefix (used by ctest as the emulator).
here="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$here/build/wineprefix}" WINEARCH=win32 WINEDEBUG="${WINEDEBUG:--all}" LC_ALL=zh_CN.UTF-8
exec wine "$@"
