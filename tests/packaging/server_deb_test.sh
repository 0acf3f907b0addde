#!/usr/bin/env bash
# The server's Debian package, made by scripts/package.sh from a build's program: its
# contents and modes, its configuration file, its dependencies, lintian, the unit under
# systemd-analyze verify, and its life in a throwaway root (deb_test_lib.sh): installed
# with apt from the file, the system user made and the unit enabled; an upgrade keeps an
# edited server.ini and the state; a purge removes the program, unit, settings and state.
# Needs root (mounts). Usage: server_deb_test.sh <build folder>   (KEEP_WORK=1 keeps it)
set -uo pipefail
build="$(cd "$1" && pwd)"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d /tmp/ferrow-server-deb-test.XXXXXX)"
failures=0
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
source "$(dirname "$0")/deb_test_lib.sh"

make_packages --server-only ferrow-server
unit=ferrow-server.service

check "the package holds the program, unit, settings, manual and documents, with their modes" \
  same_lines "$(printf '%s\n' \
    '-rw-r--r-- ./etc/ferrow-server/server.ini' \
    '-rw-r--r-- ./lib/systemd/system/ferrow-server.service' \
    '-rwxr-xr-x ./usr/bin/ferrow-server' \
    '-rw-r--r-- ./usr/share/doc/ferrow-server/changelog.gz' \
    '-rw-r--r-- ./usr/share/doc/ferrow-server/copyright' \
    '-rw-r--r-- ./usr/share/man/man1/ferrow-server.1.gz')" \
  "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $6}' | sort -k2)"
check "the files belong to root" bash -c "! dpkg-deb -c '$deb' | awk '{print \$2}' | grep -qv '^root/root$'"
check "server.ini is a configuration file" same_lines '/etc/ferrow-server/server.ini' \
  "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles)"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "# Depends: $depends"
for p in libc6 libsqlite3-0 libtorrent-rasterbar2.0 init-system-helpers; do
  check "it depends on $p, with a version" grep -Eq "(^|, )$p \(>= [^)]+\)" <<<"$depends"
done
check "it depends on adduser (postinst makes the user)" grep -Eq "(^|, )adduser(,|$| )" <<<"$depends"
check "its version is the project's" test "$(dpkg-deb -f "$deb" Version)" = "$version"
lintian --fail-on error,warning "$deb" >"$work/lintian.out" 2>&1
status=$?
sed 's/^/# /' "$work/lintian.out"
check "lintian finds nothing" test "$status" -eq 0

mkdir -p "$work/pkg" && dpkg-deb -x "$deb" "$work/pkg"
check "the shipped unit is hardened and needs no privilege" bash -c "
  u='$work/pkg/lib/systemd/system/$unit'
  for line in User=ferrow NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes \
    PrivateTmp=yes CapabilityBoundingSet= StateDirectory=ferrow-server \
    ConfigurationDirectory=ferrow-server; do grep -qx \"\$line\" \"\$u\" || exit 1; done"
if command -v systemd-analyze >/dev/null; then
  # Verified with the program where the extracted package has it.
  sed "s|/usr/bin/ferrow-server|$work/pkg/usr/bin/ferrow-server|" \
    "$work/pkg/lib/systemd/system/$unit" >"$work/$unit"
  systemd-analyze verify --man=no "$work/$unit" >"$work/verify.out" 2>&1
  status=$?
  sed 's/^/# /' "$work/verify.out"
  check "systemd-analyze verify accepts the unit" \
    bash -c "test $status -eq 0 && ! grep -q '$unit' '$work/verify.out'"
else
  echo "# systemd-analyze is not installed: the unit is not verified"
fi

# ---- The throwaway root ----
cp "$old" "$deb" "$work/upper/" 2>/dev/null || true
if ! in_root 'test -d /usr/bin' 2>"$work/mount.err"; then
  echo "FAILED - the throwaway root could not be made: $(cat "$work/mount.err")"
  exit 1
fi
in_root 'dpkg --purge ferrow-server >/dev/null 2>&1; exit 0'
in_root_step "apt installs the package from its file" 'Setting up ferrow-server (0.0.1)' \
  'apt-get install -y -q /ferrow-server_0.0.1_amd64.deb'
in_root_check "postinst made the system user ferrow" \
  'getent passwd ferrow | grep -q "^ferrow:x:[0-9]*:[0-9]*:.*:/var/lib/ferrow-server:/usr/sbin/nologin$"'
in_root_check "the unit is enabled without systemd running" \
  "test -L /etc/systemd/system/multi-user.target.wants/$unit"
in_root_check "the program finds every library" "! ldd /usr/bin/ferrow-server | grep -q 'not found'"
in_root_step "without an address the program says so and exits 2" 'status 2' \
  'ferrow-server run --config /etc/ferrow-server/server.ini; echo "status $?"'
in_root "
  sed -i 's/^address =.*/address = 127.0.0.9/' /etc/ferrow-server/server.ini
  cp /etc/ferrow-server/server.ini /tmp/server.ini
  mkdir -p /var/lib/ferrow-server && echo state >/var/lib/ferrow-server/state.db"
in_root_step "dpkg upgrades it without asking" "Setting up ferrow-server ($version)" \
  "dpkg -i /ferrow-server_${version}_amd64.deb </dev/null"
in_root_check "the upgrade keeps the edited server.ini" "cmp -s /tmp/server.ini /etc/ferrow-server/server.ini"
in_root_check "... and the state" "grep -qx state /var/lib/ferrow-server/state.db"
in_root_step "dpkg purges it" 'Purging configuration files for ferrow-server' 'dpkg --purge ferrow-server'
in_root_check "the purge leaves no program, unit, settings or state" \
  "test ! -e /usr/bin/ferrow-server -a ! -e /lib/systemd/system/$unit -a ! -e /etc/ferrow-server -a ! -e /var/lib/ferrow-server"

echo "$failures failed"
[ "$failures" -eq 0 ]
