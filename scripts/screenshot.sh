#!/usr/bin/env bash
# Takes a screenshot of the running program's windows.
# Usage: scripts/screenshot.sh [program.exe] [output.png] [seconds]
#   defaults: build/windows/porvane.exe, docs/screenshot.png, 8 seconds
# Without a DISPLAY it runs itself inside a fresh xvfb-run display.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
exe="$(realpath -m "${1:-$here/build/windows/porvane.exe}")"
shot="$(realpath -m "${2:-$here/docs/screenshot.png}")"
wait_s="${3:-8}"

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$exe" "$shot" "$wait_s"
fi

[ -f "$exe" ] || { echo "no program at $exe" >&2; exit 1; }
export WINEPREFIX="${WINEPREFIX:-$here/build/wineprefix}"
"$here/scripts/wine-prefix.sh" "$WINEPREFIX"
mkdir -p "$(dirname "$shot")"

# A few Linux programs of distinct names holding loopback connections, so that the list
# (host mode under Wine) has rows of every kind and several owners to show.
holders=()
for holder in "web 9 --udp" "sync 5" "tunnel 3 --udp" "relay 3"; do
  read -r name count udp <<<"$holder"
  python3 "$here/tools/hold_sockets.py" "$count" $udp --name="$name" > /dev/null &
  holders+=($!)
done
"$here/scripts/wine-exec.sh" "$exe" &
pid=$!
# End the programs we started, and only those, however this script ends.
trap 'kill "$pid" "${holders[@]}" 2>/dev/null || true' EXIT

sleep "$wait_s"
if ! kill -0 "$pid" 2>/dev/null; then
  echo "the program ended before the screenshot" >&2
  exit 1
fi
import -window root "$shot"
# Only the windows: the desktop around them goes, so the picture is legible at its own size.
desktop="$(convert "$shot" -format '%[pixel:p{w-1,h-1}]' info:)"
convert "$shot" -bordercolor "$desktop" -border 1 -trim +repage "$shot"
echo "screenshot written to $shot"
kill "$pid" "${holders[@]}" 2>/dev/null || true
wait "$pid" "${holders[@]}" 2>/dev/null || true
trap - EXIT
