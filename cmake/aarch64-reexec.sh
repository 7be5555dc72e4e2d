#!/bin/sh
# argv[0] of a program run by aarch64-run.sh: executing it runs that program again under the
# emulator with the arguments given (see aarch64-run.sh).
exec "$(dirname "$0")/aarch64-run.sh" "$QV9_AARCH64_SYSROOT_RUN" "$QV9_AARCH64_LIBPATH_RUN" \
  "$QV9_AARCH64_PROGRAM_RUN" "$@"
