#!/usr/bin/env bash
# Builds the installers and the release archives:
#   ferrow-setup-x64.exe      the Windows installer (NSIS): Program Files\Ferrow, the
#                             service registered and started; silent with /S
#   ferrow-windows-x64.zip    FerrowService.exe, Tolvane.exe, LumoraP2P.dll, Dravik.dll,
#                             sample CONFIG.INI and LMMService.ini, INSTALL.txt, and in
#                             licenses/ the notices of the libraries linked in
#   ferrow_<version>_amd64.deb  the Debian package: /opt/ferrow, the systemd unit enabled
#                             and started by its scripts, CONFIG.INI a configuration file
#   ferrow-linux-x64.tar.gz   FerrowService, Tolvane, libLumoraP2P.so, libDravik.so, the
#                             same samples, the systemd unit, INSTALL.txt
#   ferrow-server_<version>_amd64.deb  the cafe's server: /usr/bin/ferrow-server, its systemd
#                             unit (system user ferrow, made by postinst), the configuration
#                             file /etc/ferrow-server/server.ini
# Each archive holds one folder, "ferrow". The Linux programs are built here in Release
# (their own build folder). The Windows programs come from the Windows build (build/win64,
# which scripts/test.sh configures with the engine); it is brought up to date first, and
# the script stops with an error when LumoraP2P.dll is not there.
#
# Usage: package.sh [--out DIR] [--linux-only | --windows-only | --server-only]
#                   [--version X.Y.Z] [--linux-build DIR] [--windows-build DIR] [--no-build]
#   --out DIR            where the packages go (default: out/)
#   --linux-only         the client's Linux archive and package alone
#   --server-only        the server's package alone
#   --version X.Y.Z      the version of the installer and the package (default: the
#                        project's version in CMakeLists.txt)
#   --linux-build DIR    the Linux build folder, the server's too (default: build/release-linux)
#   --windows-build DIR  the Windows build folder (default: build/win64)
#   --no-build           take the programs as they are in the build folders
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${FERROW_JOBS:-$(nproc)}"
out="$root/out"
linux_build="$root/build/release-linux"
windows_build="$root/build/win64"
make_linux=1 make_windows=1 make_server=1 build=1
version="$(sed -n 's/^project(Ferrow VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"

die() { echo "package: $*" >&2; exit 1; }
while (($#)); do
  case "$1" in
    --out) out="$2"; shift ;;
    --version) version="$2"; shift ;;
    --linux-build) linux_build="$2"; shift ;;
    --windows-build) windows_build="$2"; shift ;;
    --linux-only) make_windows=0 make_server=0 ;;
    --windows-only) make_linux=0 make_server=0 ;;
    --server-only) make_linux=0 make_windows=0 ;;
    --no-build) build=0 ;;
    -h|--help) sed -n '2,30p' "$0" | cut -c3-; exit 0 ;;
    *) die "unknown argument: $1 (see --help)" ;;
  esac
  shift
done
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || die "the version must be X.Y.Z, not '$version'"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
stage="$(mktemp -d "${TMPDIR:-/tmp}/ferrow-package.XXXXXX")"
trap 'rm -rf "$stage"' EXIT

# Copies the listed files of a build's bin folder into the stage, failing on a missing one.
take() {  # take <bin folder> <target folder> <file...>
  local bin="$1" target="$2"; shift 2
  for f in "$@"; do
    [ -f "$bin/$f" ] || die "$f is not in $bin"
    cp "$bin/$f" "$target/"
  done
}

package_linux() {
  if ((build)); then
    FERROW_BUILD_DIR="$linux_build" bash "$root/scripts/build.sh" release \
      FerrowService Tolvane LumoraP2P Dravik
  fi
  local dir="$stage/linux/ferrow"
  mkdir -p "$dir"
  take "$linux_build/bin" "$dir" FerrowService Tolvane libLumoraP2P.so libDravik.so
  strip --strip-unneeded --remove-section=.comment --remove-section=.note \
    "$dir/FerrowService" "$dir/Tolvane" "$dir/libLumoraP2P.so" "$dir/libDravik.so"
  cp "$root/packaging/linux/CONFIG.INI" "$root/packaging/linux/LMMService.ini" \
    "$root/packaging/linux/Lumora-Ferrow-Service.service" "$dir/"
  # The Debian packages that hold the libraries the programs need.
  local depends
  depends="$(linux_depends "$dir"/FerrowService "$dir"/Tolvane "$dir"/*.so)"
  sed "s|@DEPENDS@|$depends|" "$root/packaging/linux/INSTALL.txt" >"$dir/INSTALL.txt"
  chmod 755 "$dir/FerrowService" "$dir/Tolvane"
  chmod 644 "$dir"/*.so "$dir"/*.INI "$dir"/*.ini "$dir"/*.service "$dir"/*.txt
  local archive="$out/ferrow-linux-x64.tar.gz"
  tar -C "$stage/linux" --owner=0 --group=0 --sort=name -czf "$archive.part" ferrow
  mv "$archive.part" "$archive"
  echo "$archive ($(stat -c %s "$archive") bytes)"
  package_deb "$dir"
}

# The Debian package, from the staged Linux folder: the programs, libraries and settings
# in /opt/ferrow (the settings as configuration files), the unit in systemd's folder.
package_deb() {  # package_deb <staged folder>
  local src="$1" pkg="$stage/deb" dir="$root/packaging/linux/debian"
  local app="$pkg/opt/ferrow" doc="$pkg/usr/share/doc/ferrow"
  install -d "$pkg/DEBIAN" "$app" "$pkg/lib/systemd/system" "$doc"
  install -m 755 "$src/FerrowService" "$src/Tolvane" "$app/"
  install -m 644 "$src/libLumoraP2P.so" "$src/libDravik.so" "$src/CONFIG.INI" \
    "$src/LMMService.ini" "$app/"
  install -m 644 "$src/Lumora-Ferrow-Service.service" "$pkg/lib/systemd/system/"
  install -m 644 "$dir/copyright" "$doc/"
  install -d "$pkg/usr/share/lintian/overrides"
  install -m 644 "$dir/lintian-overrides" "$pkg/usr/share/lintian/overrides/ferrow"
  write_changelog ferrow "$dir/control" "$doc"
  build_deb "$pkg" "$dir" "$(deb_depends "$app/FerrowService" "$app/Tolvane" \
    "$app/libLumoraP2P.so" "$app/libDravik.so")" "$out/ferrow_${version}_amd64.deb"
}

# A Debian package from a staged tree: the maintainer scripts and configuration file list
# of its debian folder, the md5sums, the control file from its template.
build_deb() {  # build_deb <staged tree> <debian folder> <depends> <package file>
  local pkg="$1" dir="$2" depends="$3" deb="$4" size
  install -m 644 "$dir/conffiles" "$pkg/DEBIAN/"
  install -m 755 "$dir/postinst" "$dir/prerm" "$dir/postrm" "$pkg/DEBIAN/"
  (cd "$pkg" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z |
    xargs -0 md5sum) >"$pkg/DEBIAN/md5sums"
  chmod 644 "$pkg/DEBIAN/md5sums"
  size="$(du -sk --exclude=DEBIAN "$pkg" | cut -f1)"
  sed -e "s|@VERSION@|$version|" -e "s|@SIZE@|$size|" -e "s|@DEPENDS@|$depends|" \
    "$dir/control" >"$pkg/DEBIAN/control"
  dpkg-deb --root-owner-group -Zxz --build "$pkg" "$deb.part" >/dev/null
  mv "$deb.part" "$deb"
  echo "$deb ($(stat -c %s "$deb") bytes)"
}

# The package's changelog.gz, dated by the last commit, so that the same sources give the
# same package.
write_changelog() {  # write_changelog <package> <control template> <doc folder>
  local when
  when="$(git -C "$root" log -1 --format=%cD 2>/dev/null || date -R)"
  printf '%s (%s) stable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
    "$1" "$version" "$version" "$(sed -n 's/^Maintainer: //p' "$2")" "$when" |
    gzip -9n >"$3/changelog.gz"
  chmod 644 "$3/changelog.gz"
}

# The server's Debian package: the program in /usr/bin, its unit, its configuration file
# in /etc/ferrow-server (a configuration file of the package), its manual page.
package_server() {
  if ((build)); then
    FERROW_BUILD_DIR="$linux_build" bash "$root/scripts/build.sh" release ferrow-server
  fi
  local src="$root/packaging/linux/server" pkg="$stage/server-deb"
  local dir="$src/debian" doc="$pkg/usr/share/doc/ferrow-server"
  install -d "$pkg/DEBIAN" "$pkg/usr/bin" "$pkg/lib/systemd/system" "$pkg/etc/ferrow-server" \
    "$pkg/usr/share/man/man1" "$doc"
  take "$linux_build/bin" "$pkg/usr/bin" ferrow-server
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$pkg/usr/bin/ferrow-server"
  chmod 755 "$pkg/usr/bin/ferrow-server"
  install -m 644 "$src/ferrow-server.service" "$pkg/lib/systemd/system/"
  install -m 644 "$src/server.ini" "$pkg/etc/ferrow-server/"
  gzip -9n <"$src/ferrow-server.1" >"$pkg/usr/share/man/man1/ferrow-server.1.gz"
  chmod 644 "$pkg/usr/share/man/man1/ferrow-server.1.gz"
  install -m 644 "$dir/copyright" "$doc/"
  write_changelog ferrow-server "$dir/control" "$doc"
  build_deb "$pkg" "$dir" "$(deb_depends "$pkg/usr/bin/ferrow-server"), adduser" \
    "$out/ferrow-server_${version}_amd64.deb"
}

# The Depends line of the files, from the libraries they link (dpkg-shlibdeps, with the
# versions the symbols they use need), plus the helpers the package's scripts call.
deb_depends() {
  local scratch="$stage/shlibdeps" line
  mkdir -p "$scratch/debian"
  printf 'Source: ferrow\n\nPackage: ferrow\nArchitecture: amd64\n' >"$scratch/debian/control"
  line="$(cd "$scratch" && dpkg-shlibdeps -O -l"$(dirname "$1")" "$@" 2>"$scratch/errors")" ||
    die "dpkg-shlibdeps failed: $(cat "$scratch/errors")"
  line="${line#shlibs:Depends=}"
  [ -n "$line" ] || die "dpkg-shlibdeps found no libraries"
  echo "$line, init-system-helpers (>= 1.52)"
}

# The Debian packages of the shared libraries the files need directly, other than the
# ones shipped beside them; fails when one cannot be found on this machine.
linux_depends() {
  local libs=() lib path real pkg pkgs=()
  mapfile -t libs < <(for f in "$@"; do
    objdump -p "$f" | awk '$1 == "NEEDED" {print $2}'
  done | sort -u)
  for lib in "${libs[@]}"; do
    case "$lib" in libLumoraP2P.so | libDravik.so) continue ;; esac
    path="$(/sbin/ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64/ {print $NF; exit}')"
    [ -n "$path" ] || die "the library $lib is not on this machine"
    real="$(readlink -f "$path")"
    # dpkg knows a file by the path its package gave it: /lib or /usr/lib.
    pkg="$( (dpkg -S "$real" || dpkg -S "${real#/usr}" || dpkg -S "/usr$real") 2>/dev/null |
      head -1 | cut -d: -f1)"
    [ -n "$pkg" ] || die "no Debian package holds $lib ($real)"
    # Every Debian system has the C and C++ runtimes.
    case "$pkg" in libc6 | libgcc-s1 | libstdc++6) ;; *) pkgs+=("$pkg") ;; esac
  done
  printf '%s\n' "${pkgs[@]}" | sort -u | tr '\n' ' ' | sed 's/ $//'
}

# Windows DLLs every supported Windows has; anything else a program imports must ship.
windows_system_dlls="advapi32 bcrypt crypt32 gdi32 iphlpapi kernel32 msvcrt mswsock ole32
oleaut32 shell32 user32 winhttp ws2_32"

package_windows() {
  local bin="$windows_build/bin"
  if ((build)); then
    [ -f "$windows_build/CMakeCache.txt" ] ||
      die "no Windows build in $windows_build: run scripts/test.sh first (it configures it with the engine)"
    local targets=(FerrowService Tolvane Dravik)
    if cmake --build "$windows_build" --target help | grep -q '^LumoraP2P:'; then
      targets+=(LumoraP2P)
    fi
    cmake --build "$windows_build" -j "$jobs" --target "${targets[@]}"
  fi
  [ -f "$bin/LumoraP2P.dll" ] ||
    die "LumoraP2P.dll is not in $bin: the Windows build needs the engine, configured with" \
      "-DFERROW_LIBTORRENT_WIN=<the prefix scripts/build-libtorrent-win.sh prints> (scripts/test.sh does so)"
  local dir="$stage/windows/ferrow"
  mkdir -p "$dir"
  take "$bin" "$dir" FerrowService.exe Tolvane.exe LumoraP2P.dll Dravik.dll
  x86_64-w64-mingw32-strip --strip-unneeded "$dir"/*.exe "$dir"/*.dll
  cp "$root/packaging/windows/CONFIG.INI" "$root/packaging/windows/LMMService.ini" \
    "$root/packaging/windows/INSTALL.txt" "$dir/"
  # The notices of the libraries linked into the programs, as their licences ask of a
  # binary: libtorrent, zlib and the mingw-w64 runtime (from their Debian packages).
  mkdir -p "$dir/licenses"
  local pair notice
  for pair in libtorrent-rasterbar:libtorrent-rasterbar-dev zlib:libz-mingw-w64-dev \
    mingw-w64-runtime:mingw-w64-x86-64-dev; do
    notice="/usr/share/doc/${pair#*:}/copyright"
    [ -f "$notice" ] || die "$notice is missing (package ${pair#*:})"
    sed 's/\r\?$/\r/' "$notice" >"$dir/licenses/${pair%%:*}.txt"
  done
  # A café PC has only Windows itself: every import must be a system DLL or shipped here.
  local f dll
  for f in "$dir"/*.exe "$dir"/*.dll; do
    for dll in $(x86_64-w64-mingw32-objdump -p "$f" | awk '/DLL Name:/ {print tolower($3)}'); do
      [ -f "$dir/$dll" ] && continue
      grep -qw "${dll%.dll}" <<<"$windows_system_dlls" ||
        die "$(basename "$f") needs $dll, which is neither a Windows DLL nor in the archive"
    done
  done
  local archive="$out/ferrow-windows-x64.zip"
  rm -f "$archive.part"
  (cd "$stage/windows" && zip -q -X -r "$archive.part" ferrow)
  mv "$archive.part" "$archive"
  echo "$archive ($(stat -c %s "$archive") bytes)"
  local setup="$out/ferrow-setup-x64.exe"
  makensis -V2 -NOCD "-DSTAGE=$dir" "-DVERSION=$version" "-DOUTFILE=$setup.part" \
    "$root/packaging/windows/ferrow.nsi" >"$stage/makensis.log" 2>&1 ||
    die "makensis failed: $(cat "$stage/makensis.log")"
  mv "$setup.part" "$setup"
  echo "$setup ($(stat -c %s "$setup") bytes)"
}

((make_windows)) && package_windows
((make_linux)) && package_linux
((make_server)) && package_server
exit 0
