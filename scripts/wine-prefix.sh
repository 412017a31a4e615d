#!/usr/bin/env bash
# Creates and configures the project's own 32-bit Wine prefix (idempotent).
# Usage: scripts/wine-prefix.sh [prefix-dir]   (default: build/wineprefix)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="${1:-${WINEPREFIX:-$here/build/wineprefix}}"
export WINEARCH=win32 WINEDEBUG=-all LC_ALL=zh_CN.UTF-8
mkdir -p "$(dirname "$WINEPREFIX")"
stamp="$WINEPREFIX/.porvane-configured"
[ -f "$stamp" ] && exit 0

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
