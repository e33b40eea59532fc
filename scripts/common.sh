# Sourced by every script here: stop at the first failing step and say which one.
set -euo pipefail
trap 'rc=$?; echo "${0##*/}: step failed (exit $rc) at line $LINENO: $BASH_COMMAND" >&2' ERR
