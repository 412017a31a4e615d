#!/usr/bin/env bash
# Takes the picture of the process properties dialog over the list.
# Usage: scripts/screenshot-properties.sh [porvane_win32_tests.exe] [output.png]
#   defaults: build/windows/porvane_win32_tests.exe, docs/properties.png
# The test program's scene starts the real window in its own process, with a loopback
# connection of its own, and opens the dialog on that connection's row; the program's image
# is copied into the prefix first, so the path the dialog shows does not depend on where the
# build tree is. Without a DISPLAY it runs itself inside a fresh xvfb-run display.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
here="$porvane_root"
exe="$(realpath -m "${1:-$here/build/windows/porvane_win32_tests.exe}")"
shot="$(realpath -m "${2:-$here/docs/properties.png}")"

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$exe" "$shot"
fi

[ -f "$exe" ] || { echo "no program at $exe" >&2; exit 1; }
export WINEPREFIX="${WINEPREFIX:-$here/build/wineprefix}"
"$here/scripts/wine-prefix.sh" "$WINEPREFIX"
mkdir -p "$(dirname "$shot")"

work="$(mktemp -d)"
staged="$WINEPREFIX/drive_c/Porvane"
holder=""
scene=""
# End the programs we started, and only those, however this script ends.
finish() {
  exec 3>&-
  [ -n "$scene" ] && kill "$scene" 2>/dev/null || true
  [ -n "$holder" ] && kill "$holder" 2>/dev/null || true
  rm -rf "$work"
  rm -f "$staged/$(basename "$exe")"
  rmdir "$staged" 2>/dev/null || true
}
trap finish EXIT

mkdir -p "$staged"
cp "$exe" "$staged/"
# A few loopback connections of another program, so the list has rows of every kind to show.
python3 "$here/tools/hold_sockets.py" 13 --udp > /dev/null &
holder=$!
# The scene holds the dialog until its standard input ends: a pipe that this script keeps open.
mkfifo "$work/go"
"$here/scripts/wine-exec.sh" "$staged/$(basename "$exe")" --screenshot-properties < "$work/go" > "$work/scene.log" 2>&1 &
scene=$!
exec 3> "$work/go"

if ! wait_ready "$work/scene.log" 300 "$scene"; then
  cat "$work/scene.log" >&2
  if kill -0 "$scene" 2>/dev/null; then
    echo "the dialog never came up" >&2
  else
    echo "the scene ended before the dialog came up" >&2
  fi
  exit 1
fi

import -window root "$work/shot.png"
# Only the windows: the desktop around them goes, so the picture is legible at its own size.
desktop="$(convert "$work/shot.png" -format '%[pixel:p{w-1,h-1}]' info:)"
convert "$work/shot.png" -bordercolor "$desktop" -border 1 -trim +repage "$work/shot.png"

exec 3>&-
status=0
wait "$scene" || status=$?
scene=""
if [ "$status" -ne 0 ]; then
  cat "$work/scene.log" >&2
  echo "the scene failed (exit code $status); $shot is left as it was" >&2
  exit 1
fi
mv "$work/shot.png" "$shot"
echo "screenshot written to $shot"
