#!/usr/bin/env bash
# Cross-builds libtorrent-rasterbar for Windows x64 from Debian's source package, once per
# content: the result (a static library, its headers and the Boost headers it was built
# with) is kept in the machine's cache (scripts/build-env.sh), keyed by the libtorrent,
# Boost and mingw-w64 versions and this script and the toolchain file, so a fresh clone on
# a machine that built it once reuses it. Usage: build-libtorrent-win.sh [OUT_DIR]
# (prints the install prefix; default OUT_DIR: $FERROW_CACHE/libtorrent-win)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/build-env.sh"
out="${1:-$FERROW_CACHE/libtorrent-win}"
out="$(mkdir -p "$out" && cd "$out" && pwd)"
jobs="${FERROW_JOBS:-$(nproc)}"
version="$(dpkg-query -W -f='${Version}' libtorrent-rasterbar-dev | sed 's/-[^-]*$//; s/+.*$//')"
key="$( { dpkg-query -W -f='${Version}\n' libtorrent-rasterbar-dev libboost-dev \
            g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
          cat "$0" "$root/cmake/mingw-w64-x86_64.cmake"; } | sha256sum | cut -c1-16)"
prefix="$out/libtorrent-$version-$key"
if [ -f "$prefix/lib/libtorrent-rasterbar.a" ]; then
  echo "$prefix"
  exit 0
fi
# Built beside the result and renamed into place when complete: a build that was cut
# short is never taken, and two builds at once do not mix.
stage="$(mktemp -d "$out/.build.XXXXXX")"
trap 'rm -rf "$stage"' EXIT
final_prefix="$prefix"
prefix="$stage/prefix"
# The Boost headers that libtorrent and the engine are built with live in the prefix too.
boost_include="$prefix/boost-include"

# Debian's source package: needs a deb-src entry beside the system's deb entry.
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
    > /etc/apt/sources.list.d/debian-src.sources
  apt-get update -q >&2
fi
src="$stage/src"
mkdir -p "$src"
(cd "$src" && apt-get source -q --download-only libtorrent-rasterbar >&2 \
  && dpkg-source -x --skip-patches ./libtorrent-rasterbar_*.dsc tree >&2)

# Boost's headers without the rest of /usr/include, which would shadow mingw's own: a tree
# of links to them, with one header mended. On Windows Asio's select reactor runs in a thread
# of its own beside the completion port, and Debian's Boost has that thread pass `true` to a
# parameter that has become the wait in microseconds: it waits 1 µs (a millisecond under
# Wine) and goes round again for as long as the session lives, since libtorrent's UDP
# sockets wait for data through that reactor. With -1 it waits until a socket is ready or a
# new operation interrupts the wait, as the thread was written to do.
mkdir -p "$boost_include"
cp -rs /usr/include/boost "$boost_include/boost"
reactor=boost/asio/detail/impl/select_reactor.ipp
rm "$boost_include/$reactor"
sed 's/^\(\s*\)run(true, ops);/\1run(-1, ops);/' "/usr/include/$reactor" > "$boost_include/$reactor"

cmake -S "$src/tree" -B "$stage/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -Dstatic_runtime=ON \
  -Dencryption=OFF -Ddeprecated-functions=OFF -Dgnutls=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON -DCMAKE_DISABLE_FIND_PACKAGE_GnuTLS=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_LibGcrypt=ON -DBoost_NO_BOOST_CMAKE=ON \
  -DBoost_INCLUDE_DIR="$boost_include" >&2
cmake --build "$stage/build" -j "$jobs" >&2
cmake --install "$stage/build" >&2
# The Boost tree links to the system's headers, which stay where they are.
mv -T "$prefix" "$final_prefix" 2>/dev/null || [ -f "$final_prefix/lib/libtorrent-rasterbar.a" ]
echo "$final_prefix"
