#!/usr/bin/env bash
# Sets up, builds the program and runs the main job: the forecast of the demo
# town (examples/demo) in a run folder outside the source tree. The folder is
# $VORANT_RUN_DIR when set (relative to the folder this is called from), else a
# new one below the system's temporary folder.
source "$(dirname "$0")/common.sh" || exit 1
run=${VORANT_RUN_DIR:-}
[ -z "$run" ] || run=$(realpath -m -- "$run")
cd "$(dirname "$0")/.."
src=$PWD
scripts/setup.sh
# The program alone: tests, benchmarks and fuzz harnesses are scripts/test.sh's.
scripts/build.sh build release vorant
[ -n "$run" ] || run=$(mktemp -d "${TMPDIR:-/tmp}/vorant-demo.XXXXXX")
mkdir -p "$run/config/vorant"
rm -rf "$run/data" "$run/App"
cp -r "$src/examples/demo/data" "$run/data"
cp -r "$src/App" "$run/App"
cp "$src/examples/vorant.ini" "$run/config/vorant/vorant.ini"
(cd "$run" && XDG_CONFIG_HOME="$run/config" "$src/build/vorant" vorcor -v demo)
echo "protocol: $run/data/demo/prot/index.html"
echo "results:  $run/data/demo/ (gem<year>.csv, agg.csv, bew.csv, bewagg.csv, bewgem.csv, bewgemagg.csv, frucfak.csv, gstrom_weg.csv, neba.csv, pyramid.csv, reaa.csv, wegzug.csv, zuzug.csv, zr_gem.csv)"
echo "charts:   $run/data/demo/prot/*.png"
