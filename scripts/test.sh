#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs the whole test suite.
# Usage: scripts/test.sh [asan|tsan]
#   (no argument)  optimised build with line tables, every test
#   asan           AddressSanitizer + UndefinedBehaviorSanitizer build, every test
#   tsan           ThreadSanitizer build, the concurrency tests
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
mode=${1:-default}
jobs=$(nproc)
# CI sets QV9_STRICT=1: every tree then stops on a compiler warning, and the optimised tree also
# checks that every static library links whole (cmake/Qv9Helpers.cmake), so a build type that links only by chance
# fails here rather than in a user's build.
strict=()
werror=()
if [ "${QV9_STRICT:-0}" = 1 ]; then strict=(-DQV9_WERROR=ON -DQV9_LINK_CHECK=ON); werror=(-DQV9_WERROR=ON); fi
case "$mode" in
  default)
    # Line tables only: backtraces keep their lines, and full debug info would be a fifth of the
    # build's time (scripts/build.sh alone keeps the full form for debugging).
    g1=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
    "$root/scripts/build.sh" "$root/build" "${g1[@]}" "${strict[@]}"
    ctest --test-dir "$root/build" --output-on-failure --parallel "$jobs" ;;
  asan)
    # intercept_tls_get_addr=0: this compiler's sanitizer runtime guesses the bounds of a thread's
    # dynamic TLS block (a library loaded with dlopen, such as the module's logger) from the 16
    # bytes before it when the block starts 16 bytes into a page. glibc takes the block from the
    # sanitizer's malloc, so those bytes are a heap chunk's header, and the leak check at exit then
    # scans a range like 0x1ce2-0x1000002de3 and dies ("Tracer caught signal 11"), for one block
    # placement in 128. Leaks are still checked: the blocks are heap chunks reached from the
    # thread's vector of blocks, so what they point to stays reachable.
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_tls_get_addr=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    "$root/scripts/build.sh" "$root/build-asan" -DQV9_SANITIZE="address;undefined" -DQV9_BUILD_BENCHMARKS=OFF "${werror[@]}"
    ctest --test-dir "$root/build-asan" --output-on-failure --parallel "$jobs" ;;
  tsan)
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
    "$root/scripts/build.sh" "$root/build-tsan" -DQV9_SANITIZE=thread -DQV9_BUILD_BENCHMARKS=OFF -DQV9_TEST_LABEL=concurrency "${werror[@]}"
    ctest --test-dir "$root/build-tsan" --output-on-failure --parallel "$jobs" -L concurrency ;;
  *) echo "unknown mode: $mode" >&2; exit 2 ;;
esac
