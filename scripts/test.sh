#!/usr/bin/env bash
# Runs every test: the native build, the same unit tests under ASan+UBSan, the fuzz
# harnesses for a few seconds each, and the Windows build under Wine. Installs what is
# missing first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${FERROW_JOBS:-$(nproc)}"
bash "$root/scripts/setup.sh"

step() { printf '\n=== %s ===\n' "$*"; }
start=$(date +%s)

step "native build"
cmake -S "$root" -B "$root/build/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/native" -j "$jobs"
step "native tests"
"$root/scripts/in-netns.sh" ctest --test-dir "$root/build/native" --output-on-failure -j 1

step "sanitizer build (ASan + UBSan)"
cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFERROW_SANITIZE=ON \
  -DFERROW_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build/asan" -j "$jobs"
step "sanitizer tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$root/scripts/in-netns.sh" ctest --test-dir "$root/build/asan" --output-on-failure -L unit

step "fuzzing (clang, ASan + UBSan): every harness briefly"
bash "$root/scripts/fuzz.sh" "${FERROW_FUZZ_SECONDS:-8}"

step "libtorrent for Windows"
# Cross-built once and kept in the build folder while Debian's version stays the same.
libtorrent_win="$(bash "$root/scripts/build-libtorrent-win.sh" "$root/build/libtorrent-win")"
echo "$libtorrent_win"
step "Windows build"
# The native build's ferrow_pack makes the packages of the Wine end-to-end tests.
cmake -S "$root" -B "$root/build/win64" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DFERROW_BUILD_ENGINE=ON \
  -DFERROW_LIBTORRENT_WIN="$libtorrent_win" -DFERROW_NATIVE_BIN="$root/build/native/bin" >/dev/null
cmake --build "$root/build/win64" -j "$jobs"
step "Windows tests under Wine"
# Under Wine a test that failed is run once more: Wine on a loaded machine misses
# time-outs that real Windows keeps. A test that fails twice fails the run.
"$root/scripts/in-netns.sh" ctest --test-dir "$root/build/win64" --output-on-failure -L unit \
  --repeat until-pass:2
step "Windows end-to-end tests under Wine"
"$root/scripts/in-netns.sh" ctest --test-dir "$root/build/win64" --output-on-failure -L e2e

step "all tests passed in $(( $(date +%s) - start )) s"
