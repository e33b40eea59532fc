#!/usr/bin/env bash
# Runs scripts/setup.sh against stand-ins for dpkg-query, apt-get, locale and
# localedef that record their arguments, from a folder whose path holds a blank.
set -uo pipefail
src=${1:?usage: setup_test.sh SCRIPTS_DIR}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
top="$tmp/copy with blank"
mkdir -p "$top/scripts" "$tmp/bin" "$tmp/elsewhere"
cp "$src/setup.sh" "$src/common.sh" "$top/scripts/"

# dpkg-query: FAKE_INSTALLED are installed, FAKE_REMOVED left only their
# configuration; any other package is unknown and the exit status is 1.
cat >"$tmp/bin/dpkg-query" <<'STAND'
#!/usr/bin/env bash
echo "$*" >>"$LOG/dpkg-query"
rc=0
for p in "$@"; do
  case "$p" in -*) continue ;; esac
  if [[ " $FAKE_INSTALLED " == *" $p "* ]]; then echo "$p install ok installed"
  elif [[ " $FAKE_REMOVED " == *" $p "* ]]; then echo "$p deinstall ok config-files"
  else echo "dpkg-query: no packages found matching $p" >&2; rc=1
  fi
done
exit $rc
STAND
# apt-get fails for the subcommand named in FAKE_APT_FAIL.
cat >"$tmp/bin/apt-get" <<'STAND'
#!/usr/bin/env bash
echo "$*" >>"$LOG/apt-get"
[[ " $* " != *" $FAKE_APT_FAIL "* ]]
STAND
# locale -a lists FAKE_LOCALES, then many more lines, so that a reader that
# stops early would cut the writer off.
cat >"$tmp/bin/locale" <<'STAND'
#!/usr/bin/env bash
[ "$*" = -a ] || exit 2
printf '%s\n' C POSIX $FAKE_LOCALES
seq 1 200000 | sed 's/^/xx_XX.utf8-/'
STAND
cat >"$tmp/bin/localedef" <<'STAND'
#!/usr/bin/env bash
echo "$*" >>"$LOG/localedef"
STAND
chmod +x "$tmp/bin"/*

all="cmake ninja-build g++ pkg-config libexpat1-dev libshp-dev libtbb-dev libgtest-dev libbenchmark-dev gnuplot-nox tidy locales"
fails=0
fail() { echo "FAIL [$case]: $*" >&2; fails=$((fails + 1)); }

# run CASE INSTALLED REMOVED LOCALES APT_FAIL [ARG]: runs the copy from another folder.
run() {
  case=$1
  export LOG="$tmp/log-$case" FAKE_INSTALLED=$2 FAKE_REMOVED=$3 FAKE_LOCALES=$4 FAKE_APT_FAIL=$5
  mkdir -p "$LOG"
  (cd "$tmp/elsewhere" && PATH="$tmp/bin:$PATH" "$top/scripts/setup.sh" ${6:+"$6"} >"$LOG/out" 2>"$LOG/err")
  rc=$?
  out=$(cat "$LOG/out"); err=$(cat "$LOG/err")
  apt=$(cat "$LOG/apt-get" 2>/dev/null); def=$(cat "$LOG/localedef" 2>/dev/null)
}
# The packages apt-get was asked to install, without options.
asked() { grep '^install ' <<<"$apt" | tr ' ' '\n' | grep -v -e '^-' -e '^install$' | paste -sd' '; }

some=$(sed 's/libshp-dev //; s/libtbb-dev //; s/tidy //' <<<"$all")
run some "$some" "libshp-dev" "de_DE.utf8" ""
[ $rc -eq 0 ] || fail "exit $rc, stderr: $err"
[ "$out" = "installing: libshp-dev libtbb-dev tidy" ] || fail "output: $out"
[ "$(asked)" = "libshp-dev libtbb-dev tidy" ] || fail "apt-get asked for: $(asked)"
[ -z "$def" ] || fail "locale generated although present: $def"

run nolocale "$all" "" "de_DE.ISO-8859-1" ""
[ $rc -eq 0 ] || fail "exit $rc, stderr: $err"
[ "$out" = "installing: de_DE.UTF-8" ] || fail "output: $out"
[ -z "$apt" ] || fail "apt-get called: $apt"
[ "$def" = "-i de_DE -f UTF-8 de_DE.UTF-8" ] || fail "localedef: $def"

run complete "$all" "" "de_DE.utf8" ""
[ $rc -eq 0 ] || fail "exit $rc"
[ -z "$out$err" ] || fail "printed: $out$err"
[ -z "$apt$def" ] || fail "installed: $apt $def"

run nothing "" "" "" ""
[ $rc -eq 0 ] || fail "exit $rc, stderr: $err"
[ "$(asked)" = "$all" ] || fail "apt-get asked for: $(asked)"
[ "$out" = "installing: $all de_DE.UTF-8" ] || fail "output: $out"

# clang and libFuzzer only when asked for.
run fuzz "$all" "" "de_DE.utf8" "" --fuzz
[ $rc -eq 0 ] || fail "exit $rc, stderr: $err"
[ "$(asked)" = "clang libclang-rt-14-dev" ] || fail "apt-get asked for: $(asked)"

run aptfails "$some" "" "de_DE.utf8" "install"
[ $rc -ne 0 ] || fail "exit 0 although apt-get failed"
[[ "$err" == *"apt-get install failed for: libshp-dev libtbb-dev tidy"* ]] || fail "stderr: $err"

# A failing step in any script names itself, its line and the command.
printf '%s\n' '#!/usr/bin/env bash' 'source "$(dirname "$0")/common.sh" || exit 1' 'false "step two"' >"$top/scripts/step.sh"
chmod +x "$top/scripts/step.sh"
case=trap
err=$(cd "$tmp/elsewhere" && "$top/scripts/step.sh" 2>&1); rc=$?
[ $rc -ne 0 ] || fail "exit 0"
[ "$err" = 'step.sh: step failed (exit 1) at line 3: false "step two"' ] || fail "stderr: $err"

[ $fails -eq 0 ] && echo "setup.sh: all cases pass"
