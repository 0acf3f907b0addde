#!/usr/bin/env bash
# Configures and builds one of the repository's builds, through the compiler cache:
#   native   build/native   RelWithDebInfo, the programs, tests and benchmarks
#   asan     build/asan     Debug under ASan + UBSan, the programs and tests
#   win64    build/win64    Release for Windows x64 (mingw-w64) with the engine; its tests
#                           run under Wine (needs the native build's ferrow_pack)
#   release  build/release-linux   Release, the programs alone (the Linux packages)
# Usage: build.sh KIND [TARGET...]   (no target: everything; FERROW_BUILD_DIR: another folder)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:?usage: build.sh native|asan|win64|release [TARGET...]}"
shift
jobs="${FERROW_JOBS:-$(nproc)}"
source "$root/scripts/build-env.sh"

case "$kind" in
  native)
    dir="${FERROW_BUILD_DIR:-$root/build/native}"
    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)
    dir="${FERROW_BUILD_DIR:-$root/build/asan}"
    args=(-DCMAKE_BUILD_TYPE=Debug -DFERROW_SANITIZE=ON -DFERROW_BUILD_BENCH=OFF) ;;
  win64)
    dir="${FERROW_BUILD_DIR:-$root/build/win64}"
    libtorrent_win="$(bash "$root/scripts/build-libtorrent-win.sh")"
    args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
      -DFERROW_BUILD_ENGINE=ON -DFERROW_LIBTORRENT_WIN="$libtorrent_win"
      -DFERROW_NATIVE_BIN="$root/build/native/bin") ;;
  release)
    dir="${FERROW_BUILD_DIR:-$root/build/release-linux}"
    args=(-DCMAKE_BUILD_TYPE=Release -DFERROW_BUILD_TESTS=OFF -DFERROW_BUILD_BENCH=OFF
      "-DCMAKE_CXX_FLAGS=-D_FORTIFY_SOURCE=2" "-DCMAKE_EXE_LINKER_FLAGS=-Wl,-z,relro,-z,now"
      "-DCMAKE_SHARED_LINKER_FLAGS=-Wl,-z,relro,-z,now") ;;
  *) echo "build.sh: unknown build '$kind'" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$dir" "${ferrow_cmake_cache_args[@]}" "${args[@]}" >/dev/null
targets=()
(($#)) && targets=(--target "$@")
cmake --build "$dir" -j "$jobs" "${targets[@]}"
