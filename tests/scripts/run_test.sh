#!/usr/bin/env bash
# Runs scripts/run.sh in a copy of the tree (a path with a blank) whose set-up,
# build and program are stand-ins, called from another folder with a relative
# VORANT_RUN_DIR.
set -uo pipefail
src=${1:?usage: run_test.sh TOP_DIR}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
top="$tmp/copy with blank"
mkdir -p "$top/scripts" "$top/build" "$top/examples/demo" "$tmp/caller"
cp "$src/scripts/run.sh" "$src/scripts/common.sh" "$top/scripts/"
cp -r "$src/examples/demo/data" "$top/examples/demo/"
cp "$src/examples/vorant.ini" "$top/examples/"
cp -r "$src/App" "$top/"
printf '#!/usr/bin/env bash\necho "setup $*" >>"%s/log"\n' "$tmp" >"$top/scripts/setup.sh"
printf '#!/usr/bin/env bash\necho "build $*" >>"%s/log"\n' "$tmp" >"$top/scripts/build.sh"
# The program: finds the model INI through the application INI, as vorcor does.
cat >"$top/build/vorant" <<'STAND'
#!/usr/bin/env bash
ini="$XDG_CONFIG_HOME/vorant/vorant.ini"
dir=$(sed -n 's/^Directory=//p' "$ini")
[ -f "$dir$(sed -n 's/^Version=//p' "$ini").ini" ] || { echo "no model INI from $PWD" >&2; exit 1; }
[ -f App/datadict_de.xml ] || { echo "no App in $PWD" >&2; exit 1; }
echo "ran $* in $PWD"
STAND
chmod +x "$top/scripts"/*.sh "$top/build/vorant"

fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }
(cd "$tmp/caller" && VORANT_RUN_DIR=rel/run "$top/scripts/run.sh" >"$tmp/out" 2>"$tmp/err")
rc=$?
run="$tmp/caller/rel/run"
[ $rc -eq 0 ] || fail "exit $rc: $(cat "$tmp/err")"
grep -qxF "ran vorcor -v demo in $run" "$tmp/out" || fail "output: $(cat "$tmp/out")"
grep -qxF "protocol: $run/data/demo/prot/index.html" "$tmp/out" || fail "output: $(cat "$tmp/out")"
[ "$(cat "$tmp/log")" = "$(printf 'setup \nbuild build release vorant')" ] || fail "steps: $(cat "$tmp/log")"
[ ! -e "$top/rel" ] || fail "run folder made inside the tree"
[ $fails -eq 0 ] && echo "run.sh: all cases pass"
