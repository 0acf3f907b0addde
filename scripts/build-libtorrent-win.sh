#!/usr/bin/env bash
# Cross-builds libtorrent-rasterbar for Windows x64 from Debian's source package, once:
# the result (a static library, its headers and the Boost headers it was built with) is
# reused while the same version is present. Usage: build-libtorrent-win.sh OUT_DIR   (prints
# the install prefix)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mkdir -p "$1" && cd "$1" && pwd)"
jobs="${FERROW_JOBS:-$(nproc)}"
version="$(dpkg-query -W -f='${Version}' libtorrent-rasterbar-dev | sed 's/-[^-]*$//; s/+.*$//')"
prefix="$out/libtorrent-$version"
# The Boost headers that libtorrent and the engine are built with live in the prefix too.
boost_include="$prefix/boost-include"
if [ -f "$prefix/lib/libtorrent-rasterbar.a" ] && [ -f "$boost_include/.reactor-fixed" ]; then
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

# Boost's headers without the rest of /usr/include, which would shadow mingw's own: a tree
# of links to them, with one header mended. On Windows Asio's select reactor runs in a thread
# of its own beside the completion port, and Debian's Boost has that thread pass `true` to a
# parameter that has become the wait in microseconds: it waits 1 µs (a millisecond under
# Wine) and goes round again for as long as the session lives, since libtorrent's UDP
# sockets wait for data through that reactor. With -1 it waits until a socket is ready or a
# new operation interrupts the wait, as the thread was written to do.
rm -rf "$boost_include" && mkdir -p "$boost_include"
cp -rs /usr/include/boost "$boost_include/boost"
reactor=boost/asio/detail/impl/select_reactor.ipp
rm "$boost_include/$reactor"
sed 's/^\(\s*\)run(true, ops);/\1run(-1, ops);/' "/usr/include/$reactor" > "$boost_include/$reactor"

cmake -S "$src/tree" -B "$out/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -Dstatic_runtime=ON \
  -Dencryption=OFF -Ddeprecated-functions=OFF -Dgnutls=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON -DCMAKE_DISABLE_FIND_PACKAGE_GnuTLS=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_LibGcrypt=ON -DBoost_NO_BOOST_CMAKE=ON \
  -DBoost_INCLUDE_DIR="$boost_include" >&2
cmake --build "$out/build" -j "$jobs" >&2
cmake --install "$out/build" >&2
touch "$boost_include/.reactor-fixed"
rm -rf "$src" "$out/build"
echo "$prefix"
