#!/usr/bin/env bash
# Sets up a fresh machine, builds the module and runs the example consumer against it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
# Only the module and the example (the test command builds the rest into the same tree).
"$root/scripts/build.sh" "$root/build" --target qv9_gentl_virtcam --target qv9_example_consumer
export GENICAM_GENTL64_PATH="$root/build/src/virtual_camera${GENICAM_GENTL64_PATH:+:$GENICAM_GENTL64_PATH}"
exec "$root/build/examples/consumer/qv9_example_consumer" "$@"
