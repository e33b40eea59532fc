#!/usr/bin/env bash
# Sets up, builds and runs the main job: the forecast of the demo town
# (examples/demo) in a run folder outside the source tree. The folder is
# $VORANT_RUN_DIR when set, else a new one below the system's temporary folder.
source "$(dirname "$0")/common.sh" || exit 1
cd "$(dirname "$0")/.."
src=$PWD
scripts/setup.sh
scripts/build.sh build release
run=${VORANT_RUN_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/vorant-demo.XXXXXX")}
mkdir -p "$run/config/vorant"
rm -rf "$run/data" "$run/App"
cp -r "$src/examples/demo/data" "$run/data"
cp -r "$src/App" "$run/App"
printf '[DEFAULTS]\nDirectory=data/\nVersion=demo\nRelease=2.1.7\n[CSV]\nLaendereinstellung=C\nSpaltentrennzeichen=;\n' \
    > "$run/config/vorant/vorant.ini"
(cd "$run" && XDG_CONFIG_HOME="$run/config" "$src/build/vorant" vorcor -v demo)
echo "protocol: $run/data/demo/prot/index.html"
echo "results:  $run/data/demo/ (gem<year>.csv, bew.csv, bewgem.csv, bewgemagg.csv, bewagg.csv, agg.csv, pyramid.csv, wegzug.csv, zuzug.csv, zr_gem.csv)"
echo "charts:   $run/data/demo/prot/*.png"
