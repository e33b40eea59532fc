#!/usr/bin/env bash
# Sets up, builds and runs the main job.
source "$(dirname "$0")/common.sh" || exit 1
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build release
# Without a tool keyword the program prints its usage and exits 1; that is
# its message to the user, not a failure of this script.
build/vorant || true
