#!/usr/bin/env bash
# Installs what is missing for building and testing on Debian 12 (run as root).
# Says in one line what it installs; says nothing when everything is there.
# --fuzz (or VORANT_FUZZ=1) also installs clang with libFuzzer for scripts/fuzz.sh.
source "$(dirname "$0")/common.sh" || exit 1
pkgs=(cmake ninja-build g++ pkg-config libexpat1-dev libshp-dev libtbb-dev libgtest-dev
      libbenchmark-dev gnuplot-nox tidy locales)
if [ "${1:-}" = --fuzz ] || [ "${VORANT_FUZZ:-0}" = 1 ]; then
  pkgs+=(clang libclang-rt-14-dev)
fi
locale=de_DE.UTF-8

# One dpkg-query for all packages keeps the check fast. It exits 1 as soon as
# one package is unknown, which only means that this package is missing.
status=$(dpkg-query -W -f='${Package} ${Status}\n' "${pkgs[@]}" 2>/dev/null || true)
installed=$(awk '$NF == "installed" {print $1}' <<<"$status")
missing=()
for p in "${pkgs[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done
# Read the whole list first: grep -q in a pipe could end locale with SIGPIPE.
locales=$(locale -a 2>/dev/null || true)
want_locale=
grep -qix 'de_DE\.utf-\?8' <<<"$locales" || want_locale=$locale

todo=("${missing[@]}" $want_locale)
[ ${#todo[@]} -gt 0 ] || exit 0
echo "installing: ${todo[*]}"
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  if ! apt-get update -qq; then
    echo "setup.sh: apt-get update failed; packages wanted: ${missing[*]}" >&2; exit 1
  fi
  if ! apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
    echo "setup.sh: apt-get install failed for: ${missing[*]}" >&2; exit 1
  fi
fi
if [ -n "$want_locale" ] && ! localedef -i de_DE -f UTF-8 "$locale"; then
  echo "setup.sh: localedef failed for the locale $locale" >&2; exit 1
fi
