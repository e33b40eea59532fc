#!/usr/bin/env bash
# fuzz.sh [all|HARNESS[,HARNESS...]] [SECONDS] [AT_ONCE]: builds the libFuzzer
# targets with clang under ASan+UBSan into build-fuzz and runs the harnesses
# named (default all), AT_ONCE at a time (default 4), each for SECONDS
# (default 60), leak detection on. Each run starts from fuzz/corpus/<harness> and keeps what it finds new in
# build-fuzz/corpus/<harness>; crash inputs go to build-fuzz/findings/<harness>/,
# the log to build-fuzz/logs/<harness>.log. Exits 1 when a run found a fault.
source "$(dirname "$0")/common.sh" || exit 1
cd "$(dirname "$0")/.."
what=${1:-all}
seconds=${2:-60}
atOnce=${3:-4}
harnesses=()
for f in fuzz/*_fuzz.cpp; do f=${f##*/}; harnesses+=("${f%_fuzz.cpp}"); done
[ "$what" = all ] || IFS=, read -r -a harnesses <<<"$what"
for h in "${harnesses[@]}"; do
  [ -f "fuzz/${h}_fuzz.cpp" ] || { echo "fuzz.sh: no harness $h (fuzz/${h}_fuzz.cpp)" >&2; exit 2; }
done

step() { echo "fuzz.sh: $*"; }
failed() { echo "fuzz.sh: step failed: $1${2:+ (see $2)}" >&2; exit 1; }

step "set-up (clang and libFuzzer)"
if [ "$(id -u)" = 0 ]; then scripts/setup.sh --fuzz || failed "set-up: scripts/setup.sh --fuzz"; fi
command -v clang++ >/dev/null || failed "set-up: clang++ not found; run scripts/setup.sh --fuzz as root"

out=build-fuzz
mkdir -p "$out/logs"
step "configure $out"
CC=clang CXX=clang++ cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1" \
  -DVORANT_SANITIZE=ON -DVORANT_FUZZ=ON -DVORANT_BENCH=OFF >"$out/logs/configure.log" 2>&1 \
  || failed "configure" "$out/logs/configure.log"
step "build ${harnesses[*]}"
cmake --build "$out" --target "${harnesses[@]/#/fuzz_}" >"$out/logs/build.log" 2>&1 \
  || failed "build" "$out/logs/build.log"

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# run H: one harness for the given time; its status says whether it found a fault.
run() {
  local h=$1
  mkdir -p "$out/corpus/$h" "$out/findings/$h"
  "$out/fuzz/fuzz_$h" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -close_fd_mask=1 \
    -print_final_stats=1 -artifact_prefix="$out/findings/$h/" "$out/corpus/$h" "fuzz/corpus/$h" \
    >"$out/logs/$h.log" 2>&1
}

step "run ${harnesses[*]} for ${seconds}s each, $atOnce at a time"
declare -A pids
bad=()
for h in "${harnesses[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$atOnce" ]; do wait -n || true; done
  run "$h" &
  pids[$h]=$!
done
for h in "${harnesses[@]}"; do
  wait "${pids[$h]}" || bad+=("$h")
done

# The figures of each run: executions, coverage, findings.
printf '%-10s %12s %8s %8s  %s\n' harness executions cov ft result
for h in "${harnesses[@]}"; do
  log="$out/logs/$h.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  result=clean
  [[ " ${bad[*]} " == *" $h "* ]] && result="FOUND A FAULT: $(ls "$out/findings/$h" | head -3 | paste -sd' ') (see $log)"
  printf '%-10s %12s %8s %8s  %s\n' "$h" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$result"
done
[ ${#bad[@]} -eq 0 ] || failed "run: a harness found a fault (${bad[*]})"
