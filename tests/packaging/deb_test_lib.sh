# Helpers of the Debian package tests, sourced by them: checks that count failures, and a
# throwaway root: the machine's own file system seen through an overlay whose changes go
# to $work/upper, in a private mount namespace without network, so that nothing reaches
# the machine's system. Needs root; the sourcing script sets $work and failures=0.
check() {  # check <description> <command...>: fails when the command does
  local what="$1"; shift
  if "$@"; then echo "ok - $what"; return 0; fi
  echo "FAILED - $what"; failures=$((failures + 1)); return 1
}
same_lines() {  # same_lines <expected> <actual>
  if [ "$1" != "$2" ]; then diff <(echo "$1") <(echo "$2") | sed 's/^/# /'; return 1; fi
}

# Runs a script inside the root (an overlay over / whose changes land in $work/upper),
# with the machine's /dev and /proc and no network.
mkdir -p "$work/upper" "$work/scratch" "$work/root"
in_root() {  # in_root <shell script>
  unshare -m -n bash -c '
    set -e
    mount --make-rprivate /
    mount -t overlay overlay -o "lowerdir=/,upperdir=$1/upper,workdir=$1/scratch" "$1/root"
    mount --rbind /dev "$1/root/dev"
    mount -t proc proc "$1/root/proc"
    mkdir -p "$1/root/run"
    mount -t tmpfs tmpfs "$1/root/run"
    exec chroot "$1/root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      DEBIAN_FRONTEND=noninteractive bash -c "$2"' _ "$work" "$1"
}
r() { echo "$work/upper$1"; }  # where a file changed in the root is seen from outside
in_root_check() {  # in_root_check <description> <shell test>
  check "$1" in_root "$2"
}
# Runs a script in the root and checks that its output holds a text (shown when not).
in_root_step() {  # in_root_step <description> <text> <shell script>
  in_root "$3" >"$work/step.out" 2>&1
  check "$1" grep -q "$2" "$work/step.out" || sed 's/^/# /' "$work/step.out"
}

# Makes this version's package and one of version 0.0.1 (the old side of an upgrade) from the
# build's programs, and sets $version, $deb and $old.
# Usage: make_packages <package.sh's choice of package> <package name>
make_packages() {
  local v
  version="$(sed -n 's/^project(Ferrow VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
  mkdir -p "$work/old"
  for v in "0.0.1:$work/old" "$version:$work"; do
    bash "$root/scripts/package.sh" "$1" --no-build --linux-build "$build" \
      --version "${v%%:*}" --out "${v#*:}" >/dev/null || { echo "FAILED - package.sh"; exit 1; }
  done
  deb="$work/$2_${version}_amd64.deb"
  old="$work/old/$2_0.0.1_amd64.deb"
}
