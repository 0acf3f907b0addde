# Sourced by the shell tests that run programs under Wine: sets $wine and $wineserver
# (Debian's wine64 installs them outside PATH) and defines make_wine_prefix, which gives the
# test its private prefix (WINEPREFIX, set by the test): a copy of the build's test prefix
# when there is one, otherwise a copy of the machine's cached one (scripts/wine-prefix.sh).
wine="$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)"
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"

make_wine_prefix() {  # make_wine_prefix <the build's test prefix>
  if [ -f "$1/system.reg" ]; then
    cp -a "$1" "$WINEPREFIX"
  else
    bash "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-prefix.sh" "$WINEPREFIX"
  fi
}
