# Build options shared by every target.
option(QV9_BUILD_TESTS "Build the unit and module tests" ON)
option(QV9_BUILD_BENCHMARKS "Build the Google Benchmark programs" ON)
option(QV9_TEST_PCH "Build the test programs with a shared precompiled header" ON)
option(QV9_TEST_UNITY "Compile each test program's sources as one unit (unity build)" ON)
option(QV9_GOLD_LINKER "Link with gold where the toolchain has it" ON)
option(QV9_TEST_FULL_DEBUG_INFO "Full debug info in the test programs (else line tables only)" OFF)
# For CI (scripts/test.sh sets them when QV9_STRICT=1): users' builds neither stop on a warning of
# another compiler version nor run the link checks.
option(QV9_WERROR "Treat compiler warnings as errors" OFF)
option(QV9_LINK_CHECK "Check that every static library links whole against its own dependencies" OFF)
set(QV9_SANITIZE "" CACHE STRING "Sanitizers to build with: '', 'address;undefined' or 'thread'")
set(QV9_TEST_LABEL "" CACHE STRING "Build only the tests carrying this CTest label (empty: all)")
set(QV9_NEON "AUTO" CACHE STRING "NEON kernels: AUTO (native on aarch64, SIMDe elsewhere), NATIVE, SIMDE or OFF")
set_property(CACHE QV9_NEON PROPERTY STRINGS AUTO NATIVE SIMDE OFF)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # The sloppiness ccache needs to cache sources compiled against a precompiled header.
  find_program(QV9_ENV_PROGRAM env REQUIRED)
  set(_qv9_ccache ${QV9_ENV_PROGRAM} CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${_qv9_ccache})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_qv9_ccache})
endif()

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(QV9_TARGET_AARCH64 ON)
else()
  set(QV9_TARGET_AARCH64 OFF)
endif()

set(QV9_NEON_MODE "${QV9_NEON}")
if(QV9_NEON_MODE STREQUAL "AUTO")
  if(QV9_TARGET_AARCH64)
    set(QV9_NEON_MODE NATIVE)
  else()
    set(QV9_NEON_MODE SIMDE)
  endif()
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
if(QV9_WERROR)
  add_compile_options(-Werror)
endif()
# gold links the many test programs against the big static libraries in about 40% of the CPU time
# of the default linker (the compressed debug sections included). Programs only: for a shared
# module gold also exports the resolvers of the kernels' clones, which the module's version script
# keeps local under the default linker.
if(QV9_GOLD_LINKER)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=gold QV9_HAVE_GOLD_LINKER)
  if(QV9_HAVE_GOLD_LINKER)
    add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-fuse-ld=gold>)
  endif()
endif()
# Compressed debug sections: the three CI build trees stay a few GB instead of ten.
add_compile_options(-gz)
add_link_options(-gz)

if(QV9_SANITIZE)
  string(REPLACE ";" "," _qv9_san "${QV9_SANITIZE}")
  add_compile_options(-fsanitize=${_qv9_san} -fno-omit-frame-pointer -fno-sanitize-recover=undefined -O1 -g1)
  # The sanitizers' instrumentation at -O1 makes g++ 12 see uninitialised members inside
  # libstdc++'s own std::function and std::regex that the optimised trees do not report.
  add_compile_options(-Wno-maybe-uninitialized)
  add_link_options(-fsanitize=${_qv9_san})
endif()

# Image code: no silent contraction of a*b+c into fma, so every target computes the same bytes;
# a fused multiply-add is written as std::fma where it is meant.
set(QV9_IMAGE_COMPILE_OPTIONS -ffp-contract=off)

# Test programs: line tables (backtraces, stepping by line) unless asked for more; the full debug
# info of their many template instantiations costs a quarter of their build time.
set(QV9_TEST_COMPILE_OPTIONS "")
if(NOT QV9_TEST_FULL_DEBUG_INFO)
  set(QV9_TEST_COMPILE_OPTIONS -g1)
endif()
