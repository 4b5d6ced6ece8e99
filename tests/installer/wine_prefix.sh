# shellcheck shell=bash
# Sourced by the installer's Wine tests: a fresh Wine prefix for each test, copied from one booted
# once (booting takes 20 to 50 s, copying a second or two), so that no test sees what another
# installed.

# fresh_wine_prefix WINE_RUN TEMPLATE PREFIX: PREFIX becomes a copy of TEMPLATE, which is booted
# through WINE_RUN the first time. Tests running at once share the boot.
fresh_wine_prefix() {
  local wine_run=$1 template=$2 prefix=$3
  mkdir -p "$(dirname "$template")"
  (
    flock 9
    if [ ! -f "$template/.tamrin-ready" ]; then
      TAMRIN_WINEPREFIX=$template "$wine_run" cmd /c exit 0
      # Copied only once Wine has written everything and ended.
      WINEPREFIX=$template wineserver -w
    fi
  ) 9>"$template.lock"
  if [ -d "$prefix" ]; then
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
  fi
  cp -a "$template" "$prefix"
}
