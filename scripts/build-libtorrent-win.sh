#!/usr/bin/env bash
# Cross-builds libtorrent-rasterbar for Windows x64 from Debian's source package, once:
# the result (a static library and its headers) is reused while the same version is
# present. Usage: build-libtorrent-win.sh OUT_DIR   (prints the install prefix)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mkdir -p "$1" && cd "$1" && pwd)"
jobs="${FERROW_JOBS:-$(nproc)}"
version="$(dpkg-query -W -f='${Version}' libtorrent-rasterbar-dev | sed 's/-[^-]*$//; s/+.*$//')"
prefix="$out/libtorrent-$version"
if [ -f "$prefix/lib/libtorrent-rasterbar.a" ]; then
  echo "$prefix"
  exit 0
fi

# Debian's source package: needs a deb-src entry beside the system's deb entry.
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
    > /etc/apt/sources.list.d/debian-src.sources
  apt-get update -q >&2
fi
src="$out/src"
rm -rf "$src" && mkdir -p "$src"
(cd "$src" && apt-get source -q --download-only libtorrent-rasterbar >&2 \
  && dpkg-source -x --skip-patches ./libtorrent-rasterbar_*.dsc tree >&2)

# Boost's headers without the rest of /usr/include, which would shadow mingw's own.
mkdir -p "$out/boost-include"
ln -sfn /usr/include/boost "$out/boost-include/boost"

cmake -S "$src/tree" -B "$out/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -Dstatic_runtime=ON \
  -Dencryption=OFF -Ddeprecated-functions=OFF -Dgnutls=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON -DCMAKE_DISABLE_FIND_PACKAGE_GnuTLS=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_LibGcrypt=ON -DBoost_NO_BOOST_CMAKE=ON \
  -DBoost_INCLUDE_DIR="$out/boost-include" >&2
cmake --build "$out/build" -j "$jobs" >&2
cmake --install "$out/build" >&2
rm -rf "$src" "$out/build"
echo "$prefix"
