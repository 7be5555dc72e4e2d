#!/usr/bin/env bash
# Builds for 64-bit Arm Linux with Debian's cross compiler and an arm64 sysroot folder, then runs the
# tests under qemu-aarch64 (CTest prefixes each test with the toolchain's emulator,
# cmake/aarch64-run.sh, which the programs a test starts get as well).
# Usage: scripts/cross-test.sh [--kernels-and-module] [ctest arguments...]
#   --kernels-and-module  builds and runs only the image-kernel tests (vornix_img_*, generate_images)
#                         and the tests of the built module (virtcam_module_*,
#                         virtcam_system_module_test, example_consumer_test): CI's share of the
#                         suite on the target platform, which the x86-64 runs do not cover.
#   QV9_AARCH64_SYSROOT picks the sysroot folder (default /var/tmp/qv9-aarch64-sysroot).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build-aarch64"
subset=""
if [ "${1:-}" = --kernels-and-module ]; then
  subset='^(vornix_img_.*|generate_images_test|virtcam_module_.*|virtcam_system_module_test|example_consumer_test)$'
  shift
fi
"$root/scripts/install-deps.sh" --cross
# Line tables only, as in scripts/test.sh's trees: backtraces keep their lines, and full debug
# info would double the compile time of the heavier units.
options=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-aarch64.cmake" -DQV9_BUILD_BENCHMARKS=OFF
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
# CI (QV9_STRICT=1) stops on a compiler warning.
if [ "${QV9_STRICT:-0}" = 1 ]; then options+=(-DQV9_WERROR=ON); fi
if [ -z "$subset" ]; then
  "$root/scripts/build.sh" "$dir" "${options[@]}"
  ctest --test-dir "$dir" --output-on-failure --parallel "$(nproc)" "$@"
else
  # Configure, then build the programs of the chosen tests (and what they start) only.
  "$root/scripts/build.sh" "$dir" --target qv9_gentl_virtcam "${options[@]}"
  # Each test's program is the first path into the build tree on its command line (after the
  # emulator); a program serves several tests, and its target has the program's name.
  mapfile -t programs < <(ctest --test-dir "$dir" -N -V -R "$subset" | sed -n 's/^[0-9]*: Test command: //p' \
    | grep -o "\"$dir/[^\"]*\"" | tr -d '"' | xargs -n1 basename | sort -u)
  targets=()
  for p in "${programs[@]}"; do targets+=(--target "$p"); done
  "$root/scripts/build.sh" "$dir" "${targets[@]}"
  ctest --test-dir "$dir" --output-on-failure --parallel "$(nproc)" -R "$subset" "$@"
fi
