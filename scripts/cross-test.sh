#!/usr/bin/env bash
# Builds for 64-bit Arm Linux with Debian's cross compiler and an arm64 sysroot folder, then runs the
# tests under qemu-aarch64 (CTest prefixes each test with the toolchain's emulator).
# Usage: scripts/cross-test.sh [ctest arguments...]
#   QV9_AARCH64_SYSROOT picks the sysroot folder (default /var/tmp/qv9-aarch64-sysroot).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --cross
"$root/scripts/build.sh" "$root/build-aarch64" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-aarch64.cmake" -DQV9_BUILD_BENCHMARKS=OFF
ctest --test-dir "$root/build-aarch64" --output-on-failure --parallel "$(nproc)" "$@"
