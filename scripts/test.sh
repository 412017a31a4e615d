#!/usr/bin/env bash
# Installs what is missing, builds both flavours and runs every test:
# native GoogleTest (plain, under ThreadSanitizer and under AddressSanitizer), then the
# Win32 programs under Wine.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
here="$porvane_root"
cd "$here"
./scripts/install-deps.sh
jobs="$(nproc)"

configure_native build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/native -j "$jobs"
ctest --test-dir build/native --output-on-failure -j "$jobs"

# The whole native suite once more under ThreadSanitizer, so every test that starts a
# thread runs there whatever its name.
configure_native build/native-tsan -DPORVANE_TSAN=ON
cmake --build build/native-tsan -j "$jobs" --target porvane_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build/native-tsan/porvane_tests

# And under AddressSanitizer with LeakSanitizer and UndefinedBehaviorSanitizer, so a fault
# test that leaks a row, an icon or a buffer, or reads past one, fails.
configure_native build/native-asan -DPORVANE_ASAN=ON
cmake --build build/native-asan -j "$jobs"
ASAN_OPTIONS="detect_leaks=1 abort_on_error=1" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
  build/native-asan/porvane_tests
# The fuzz corpora too: there a read past a buffer fails, not only a broken invariant.
ASAN_OPTIONS="detect_leaks=1 abort_on_error=1" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
  ctest --test-dir build/native-asan --output-on-failure -R '^fuzz_corpus_'

configure_windows build/windows
cmake --build build/windows -j "$jobs"
./scripts/wine-prefix.sh "$here/build/wineprefix"
export WINEPREFIX="$here/build/wineprefix"
wine_tests='xvfb-run -a -s "-screen 0 1024x768x24" ctest --test-dir build/windows --output-on-failure'
# The tests hold to their own sockets whatever the machine holds; as root they also get a
# network of their own, so the machine's other sockets cannot even slow them. The prefix's
# server must start inside it, since Wine's sockets are made by its server.
# PORVANE_SHARED_NETWORK=1 runs them in the machine's network instead.
in_own_network() {
  if [ "$(id -u)" = 0 ] && [ -z "${PORVANE_SHARED_NETWORK:-}" ] && unshare -n true 2>/dev/null; then
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    unshare -n bash -c "ip link set lo up && $1"
  else
    bash -c "$1"
  fi
}
in_own_network "$wine_tests"

# The 64-bit flavour, porvane64.exe, in a 64-bit prefix of its own: its image and import
# checks, and the Win32 suites where the flavours differ (reading processes of both widths,
# the settings record, start-up, host mode's rows and owners against ss); then the 32-bit
# flavour's process reading in that prefix.
configure_windows64 build/windows64
# Only what those tests run: the core's tests already ran natively and as the 32-bit program.
cmake --build build/windows64 -j "$jobs" --target porvane porvane_win32_tests
./scripts/wine-prefix.sh "$here/build/wineprefix64" win64
export WINEPREFIX="$here/build/wineprefix64"
wide_suites='ProcessWine|PropertiesDialog|SettingsAcrossFlavours|AppSmoke|HostModeApp|HostLinuxHelper|HostOwnersReal'
in_own_network "xvfb-run -a -s \"-screen 0 1024x768x24\" ctest --test-dir build/windows64 --output-on-failure \
  -R '^(imports_leave_run_time_bindings|flavour_image_64|win32\\.($wide_suites))\$' && \
  xvfb-run -a -s \"-screen 0 1024x768x24\" ctest --test-dir build/windows --output-on-failure \
  -R '^win32\\.(ProcessWine|PropertiesDialog|SettingsAcrossFlavours)\$'"
