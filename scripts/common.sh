# What the scripts share; sourced by them, not run on its own.

# step TEXT: the heading of one stage, with the seconds since the script began.
step() { printf '\n== %s (at %d s)\n' "$*" "$SECONDS"; }

wine64=/usr/lib/wine/wine64
wineserver64=/usr/lib/wine/wineserver64

# fresh_wine_prefix DIR: makes DIR a new wine prefix (an old one there is
# removed) and exports WINEPREFIX with the quiet settings. Returns once the
# prefix's first wineserver has ended: anything started while it is still up
# (an install among them) fails. Only the wineserver of this prefix is ended;
# other prefixes, and so other runs, are left alone.
fresh_wine_prefix() {
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  "$wineserver64" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  timeout -k 10 120 "$wine64" wineboot -i >/dev/null 2>&1 || return 1
  timeout 60 "$wineserver64" -w
}
