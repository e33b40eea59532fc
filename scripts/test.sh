#!/usr/bin/env bash
# Sets up, builds and runs every test twice: optimised, then under ASan+UBSan.
source "$(dirname "$0")/common.sh" || exit 1
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
scripts/build.sh build release
(cd build && ctest --output-on-failure -j"$jobs")
scripts/build.sh build-san sanitize
export ASAN_OPTIONS=abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build-san && ctest --output-on-failure -j"$jobs"
