#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages; with --bench also what
# only the benchmarks need (the plots' library).
# Idempotent and non-interactive: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  clang libclang-rt-14-dev
  zlib1g-dev libcurl4-openssl-dev libssl-dev libtorrent-rasterbar-dev libboost-dev
  libsqlite3-dev nlohmann-json3-dev sqlite3
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
  wine64 aria2 zip unzip util-linux procps iproute2 python3 python3-libtorrent rsync
  nsis lintian locales
)

if [ "${1:-}" = --bench ]; then
  packages+=(python3-matplotlib)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
