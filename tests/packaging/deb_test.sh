#!/usr/bin/env bash
# The Debian package, made by scripts/package.sh from a build's programs: its contents and
# modes, its configuration files, its dependencies (every package the release archive's
# install note names, with versions), lintian, and its life in a throwaway root: the
# machine's own file system seen through an overlay whose changes go to a scratch folder,
# in a private mount namespace, so nothing reaches the machine's system.
#   Without systemd running: installed with apt from the file, the unit enabled; an
#   upgrade keeps an edited CONFIG.INI, the keep lists and the logs; a purge removes the
#   programs, the unit, the settings and what the programs wrote, never a game folder.
#   With systemd running (a stand-in systemctl that records its calls, since systemd
#   cannot run in the root): the unit is started, restarted by an upgrade, stopped by a
#   removal.
# Needs root (mounts). Usage: deb_test.sh <build folder>   (KEEP_WORK=1 keeps its scratch folder)
set -uo pipefail
build="$(cd "$1" && pwd)"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d /tmp/ferrow-deb-test.XXXXXX)"
failures=0
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT

source "$(dirname "$0")/deb_test_lib.sh"

make_packages --linux-only ferrow
unit=Lumora-Ferrow-Service.service

check "the package holds the programs, libraries, settings, unit and documents, with their modes" \
  same_lines "$(printf '%s\n' \
    'drwxr-xr-x ./lib/systemd/system/' \
    '-rw-r--r-- ./lib/systemd/system/Lumora-Ferrow-Service.service' \
    'drwxr-xr-x ./opt/ferrow/' \
    '-rw-r--r-- ./opt/ferrow/CONFIG.INI' \
    '-rwxr-xr-x ./opt/ferrow/FerrowService' \
    '-rw-r--r-- ./opt/ferrow/LMMService.ini' \
    '-rwxr-xr-x ./opt/ferrow/Tolvane' \
    '-rw-r--r-- ./opt/ferrow/libDravik.so' \
    '-rw-r--r-- ./opt/ferrow/libLumoraP2P.so' \
    'drwxr-xr-x ./usr/share/doc/ferrow/' \
    '-rw-r--r-- ./usr/share/doc/ferrow/changelog.gz' \
    '-rw-r--r-- ./usr/share/doc/ferrow/copyright' \
    'drwxr-xr-x ./usr/share/lintian/overrides/' \
    '-rw-r--r-- ./usr/share/lintian/overrides/ferrow')" \
  "$(dpkg-deb -c "$deb" | awk '$6 != "./" && $6 !~ /^\.\/(lib|lib\/systemd|opt|usr|usr\/share|usr\/share\/doc|usr\/share\/lintian)\/$/ {print $1, $6}' | sort -k2)"
check "the files belong to root" bash -c "! dpkg-deb -c '$deb' | awk '{print \$2}' | grep -qv '^root/root$'"
check "CONFIG.INI and LMMService.ini are configuration files" same_lines \
  "$(printf '/opt/ferrow/CONFIG.INI\n/opt/ferrow/LMMService.ini')" \
  "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles)"
check "the shipped unit and settings are the release archive's" bash -c "
  mkdir -p '$work/tar' '$work/pkg' && tar -xzf '$work/ferrow-linux-x64.tar.gz' -C '$work/tar' &&
  dpkg-deb -x '$deb' '$work/pkg' &&
  cmp -s '$work/tar/ferrow/$unit' '$work/pkg/lib/systemd/system/$unit' &&
  cmp -s '$work/tar/ferrow/CONFIG.INI' '$work/pkg/opt/ferrow/CONFIG.INI' &&
  cmp -s '$work/tar/ferrow/LMMService.ini' '$work/pkg/opt/ferrow/LMMService.ini'"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "# Depends: $depends"
needed="$(sed -n 's/^1\. apt-get install //p' "$work/tar/ferrow/INSTALL.txt" | tr -d '\r')"
for p in $needed libc6 init-system-helpers; do
  check "it depends on $p, with a version" grep -Eq "(^|, )$p \(>= [^)]+\)" <<<"$depends"
done
check "its version is the project's" test "$(dpkg-deb -f "$deb" Version)" = "$version"
lintian --fail-on error,warning "$deb" >"$work/lintian.out" 2>&1
status=$?
sed 's/^/# /' "$work/lintian.out"
check "lintian finds nothing beyond the package's explained overrides" test "$status" -eq 0

# ---- The throwaway root ----
cp "$old" "$deb" "$work/upper/" 2>/dev/null || true
if ! in_root 'test -d /usr/bin' 2>"$work/mount.err"; then
  echo "FAILED - the throwaway root could not be made: $(cat "$work/mount.err")"
  exit 1
fi
# Whatever the machine has installed, the root starts without the package.
in_root 'dpkg --purge ferrow >/dev/null 2>&1; exit 0'

# Without systemd running: install with apt, as the README says.
in_root_step "apt installs the package from its file" 'Setting up ferrow (0.0.1)' \
  'apt-get install -y -q /ferrow_0.0.1_amd64.deb'
in_root_check "the programs are in /opt/ferrow" 'test -x /opt/ferrow/FerrowService -a -x /opt/ferrow/Tolvane'
in_root_check "the unit is enabled without systemd running" \
  "test -L /etc/systemd/system/multi-user.target.wants/$unit"
in_root_check "the programs find every library" \
  "! ldd /opt/ferrow/FerrowService /opt/ferrow/Tolvane /opt/ferrow/libLumoraP2P.so | grep -q 'not found'"

# The cafe's settings, keep lists and logs, and a game folder the settings name.
in_root "
  sed -i 's/^SERVERIP=.*/SERVERIP=127.0.0.9/' /opt/ferrow/CONFIG.INI
  printf 'Saves/*.*\r\n' >/opt/ferrow/NoKillDir.dat
  printf 'Settings/video.cfg\r\n' >/opt/ferrow/NoKillFile.dat
  printf '[Error]\r\n' >/opt/ferrow/Error.Log
  printf '[LIST]\r\n' >/opt/ferrow/Error.log
  mkdir -p /srv/games/Starfall/Saves && echo 'level 7' >/srv/games/Starfall/Saves/slot1.sav
  cp /opt/ferrow/CONFIG.INI /opt/ferrow/NoKillDir.dat /opt/ferrow/NoKillFile.dat /opt/ferrow/Error.Log /tmp/"
in_root_step "dpkg upgrades it without asking" "Setting up ferrow ($version)" \
  "dpkg -i /ferrow_${version}_amd64.deb </dev/null"
for f in CONFIG.INI NoKillDir.dat NoKillFile.dat Error.Log; do
  in_root_check "the upgrade keeps the edited $f" "cmp -s /tmp/$f /opt/ferrow/$f"
done
in_root_check "the unit stays enabled" "test -L /etc/systemd/system/multi-user.target.wants/$unit"

in_root_step "dpkg purges it" 'Purging configuration files for ferrow' 'dpkg --purge ferrow'
in_root_check "the purge leaves no /opt/ferrow" 'test ! -e /opt/ferrow'
in_root_check "... no unit and no enable link" \
  "test ! -e /lib/systemd/system/$unit -a ! -L /etc/systemd/system/multi-user.target.wants/$unit"
in_root_check "... and the game folder untouched" "grep -qx 'level 7' /srv/games/Starfall/Saves/slot1.sav"

# With systemd running: the stand-in systemctl records what the scripts ask of it.
in_root "mkdir -p /usr/local/sbin && cat >/usr/local/sbin/systemctl <<'EOF'
#!/bin/sh
echo \"\$*\" >>/var/log/systemctl.calls
case \"\$*\" in *is-enabled*) echo enabled ;; esac
exit 0
EOF
chmod 755 /usr/local/sbin/systemctl
# A machine that runs systemd lets packages start their services.
rm -f /usr/sbin/policy-rc.d"
calls() { cat "$(r /var/log/systemctl.calls)" 2>/dev/null | grep -c -- "$1"; }
with_systemd='mkdir -p /run/systemd/system; '
in_root "${with_systemd}dpkg -i /ferrow_0.0.1_amd64.deb </dev/null" >/dev/null 2>&1
check "systemd running: the install starts the unit" test "$(calls "start $unit")" -ge 1
in_root "${with_systemd}dpkg -i /ferrow_${version}_amd64.deb </dev/null" >/dev/null 2>&1
check "... an upgrade restarts it" test "$(calls "restart $unit")" -ge 1
in_root "${with_systemd}dpkg --remove ferrow" >/dev/null 2>&1
check "... a removal stops it" test "$(calls "stop $unit")" -ge 1
check "... and systemd reloads the units" test "$(calls daemon-reload)" -ge 3
in_root_check "... the removal keeps the settings" 'test -f /opt/ferrow/CONFIG.INI -a ! -e /opt/ferrow/Tolvane'
sed 's/^/# systemctl /' "$(r /var/log/systemctl.calls)" 2>/dev/null

echo "$failures failed"
[ "$failures" -eq 0 ]
