#!/usr/bin/env bash
# Creates and configures one of the project's own Wine prefixes (idempotent): the 32-bit
# one, or with win64 the 64-bit one, where 32-bit and 64-bit programs run side by side.
# Usage: scripts/wine-prefix.sh [prefix-dir] [win32|win64]
#   (default: build/wineprefix, win32; build/wineprefix64 for win64)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
arch="${2:-win32}"
case "$arch" in
  win32) default="$here/build/wineprefix" ;;
  win64) default="$here/build/wineprefix64" ;;
  *) echo "usage: $0 [prefix-dir] [win32|win64]" >&2; exit 2 ;;
esac
export WINEPREFIX="${1:-${WINEPREFIX:-$default}}"
export WINEARCH="$arch" WINEDEBUG=-all LC_ALL=zh_CN.UTF-8
mkdir -p "$(dirname "$WINEPREFIX")"
stamp="$WINEPREFIX/.porvane-configured"
if [ -f "$stamp" ]; then
  made=win32
  grep -qs '^#arch=win64' "$WINEPREFIX/system.reg" && made=win64
  [ "$made" = "$arch" ] && exit 0
  echo "$WINEPREFIX is a $made prefix, not $arch" >&2
  exit 1
fi

wineboot -i >/dev/null 2>&1 || true
wineserver -w

# Debian's fonts-wine files are not found where Wine looks for them.
fonts="$WINEPREFIX/drive_c/windows/Fonts"
mkdir -p "$fonts"
cp -n /usr/share/wine/fonts/* "$fonts/" 2>/dev/null || true

reg="$WINEPREFIX/porvane-setup.reg"
{
  printf 'REGEDIT4\r\n\r\n'
  # Wine takes a replacement only for a face that is not installed: with the bitmap
  # MS Sans Serif copied above, that entry matters only where the copy failed.
  printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
  for face in SimSun NSimSun "MS Sans Serif" "MS Shell Dlg"; do
    printf '"%s"="WenQuanYi Micro Hei"\r\n' "$face"
  done
  # The two Chinese face names, written in code page 936 as regedit reads them here.
  printf '"\xcb\xce\xcc\xe5"="WenQuanYi Micro Hei"\r\n'
  printf '"\xd0\xc2\xcb\xce\xcc\xe5"="WenQuanYi Micro Hei"\r\n'
  printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]\r\n"Desktop"="Default"\r\n'
  printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\r\n"Default"="1024x768"\r\n'
  printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\MSHTML]\r\n"GeckoUrl"="http://127.0.0.1:9/"\r\n'
  printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides]\r\n"mscoree"=""\r\n"mshtml"=""\r\n'
} > "$reg"
wine regedit "$reg" >/dev/null 2>&1
wineserver -w
touch "$stamp"
