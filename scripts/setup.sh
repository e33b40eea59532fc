#!/usr/bin/env bash
# Installs what is missing for building and testing on Debian 12 (run as root).
set -euo pipefail
pkgs=(cmake ninja-build g++ pkg-config libexpat1-dev libshp-dev libtbb-dev libgtest-dev
      libbenchmark-dev gnuplot-nox tidy locales)
# One dpkg-query for all packages keeps the check fast.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${pkgs[@]}" 2>/dev/null | awk '$NF=="installed"{print $1}')
missing=()
for p in "${pkgs[@]}"; do
  grep -qx "$p" <<<"$installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
