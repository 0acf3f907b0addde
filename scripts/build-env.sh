# Sourced by the build scripts: the compiler cache and the folder of results kept between
# clones of this repository on one machine (a fresh clone in another folder still hits).
#   FERROW_CACHE   the kept folder (default /var/cache/ferrow, or ~/.cache/ferrow when that
#                  cannot be written)
ferrow_cache="${FERROW_CACHE:-/var/cache/ferrow}"
if ! mkdir -p "$ferrow_cache" 2>/dev/null || [ ! -w "$ferrow_cache" ]; then
  ferrow_cache="${XDG_CACHE_HOME:-$HOME/.cache}/ferrow"
  mkdir -p "$ferrow_cache"
fi
export FERROW_CACHE="$ferrow_cache"
# Objects are keyed by paths relative to the clone and by the compilers' contents, so two
# clones in different folders share them.
export CCACHE_DIR="${CCACHE_DIR:-$ferrow_cache/ccache}"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_COMPILERCHECK=content
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
# Compiler and flags for every CMake configure of this repository.
ferrow_cmake_cache_args=(-G Ninja -DCMAKE_C_COMPILER_LAUNCHER=ccache
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
