#!/usr/bin/env bash
# build.sh DIR [release|sanitize] [TARGET...]: configures the project into DIR
# and builds the targets named, or all of them.
source "$(dirname "$0")/common.sh" || exit 1
dir=${1:-build}
kind=${2:-release}
targets=("${@:3}")
# A relative DIR names a folder under the top folder, wherever this is called from.
cd "$(dirname "$0")/.."
case "$kind" in
  release)  opts=(-DCMAKE_BUILD_TYPE=Release) ;;
  sanitize) opts=(-DCMAKE_BUILD_TYPE=Debug -DVORANT_SANITIZE=ON) ;;
  *) echo "build.sh: unknown kind $kind (use release or sanitize)" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja "${opts[@]}" >/dev/null
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$dir" --target "${targets[@]}"
else
  cmake --build "$dir"
fi
