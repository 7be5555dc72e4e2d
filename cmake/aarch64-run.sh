#!/bin/sh
# The cross build's emulator (CMAKE_CROSSCOMPILING_EMULATOR of cmake/toolchain-aarch64.cmake): runs a
# 64-bit Arm program of the build under qemu-aarch64 with the sysroot's loader and libraries.
# Usage: aarch64-run.sh <sysroot> <library path> <program> [arguments...]
#
# No binfmt handler is needed: programs that start programs of the build themselves get this
# script too. The program's argv[0] names aarch64-reexec.sh, which runs it here again, so a
# program that re-executes itself (GoogleTest's "threadsafe" death tests exec argv[0]) gets a
# fresh emulated process of itself; other programs are started through this script
# (QV9_AARCH64_RUN in their environment holds its path).
set -eu
sysroot=$1 libpath=$2 program=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
exec qemu-aarch64 -L "$sysroot" -0 "$here/aarch64-reexec.sh" \
  -E "LD_LIBRARY_PATH=$libpath" \
  -E "QV9_AARCH64_SYSROOT_RUN=$sysroot" -E "QV9_AARCH64_LIBPATH_RUN=$libpath" \
  -E "QV9_AARCH64_PROGRAM_RUN=$program" -E "QV9_AARCH64_RUN=$here/aarch64-run.sh" \
  "$program" "$@"
