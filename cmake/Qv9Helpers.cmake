# Every test program reuses one precompiled header of GoogleTest and the standard headers the tests
# include most, built once per tree (QV9_TEST_PCH=OFF turns it off). The compiler falls back to the
# plain headers, with a -Winvalid-pch warning, where a program's options do not match it.
if(QV9_BUILD_TESTS AND QV9_TEST_PCH)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/qv9_test_pch.cpp
       CONTENT "// Carries the precompiled header of the test programs.\n")
  # A program like the tests (position-independent executable code), so that they can use its header.
  add_executable(qv9_test_pch ${PROJECT_BINARY_DIR}/qv9_test_pch.cpp)
  target_link_libraries(qv9_test_pch PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_options(qv9_test_pch PRIVATE ${QV9_TEST_COMPILE_OPTIONS})
  target_precompile_headers(qv9_test_pch PRIVATE
    <gtest/gtest.h>
    <algorithm> <array> <atomic> <cmath> <cstddef> <cstdint> <cstring> <functional> <limits> <memory>
    <mutex> <optional> <span> <string> <string_view> <thread> <utility> <vector>)
endif()

function(qv9_test_precompiled_headers name)
  if(NOT TARGET qv9_test_pch)
    return()
  endif()
  # The header is C++; C sources of a test (header checks) compile without it.
  foreach(_source ${ARGN})
    if(_source MATCHES "\\.c$")
      set_source_files_properties(${_source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  target_precompile_headers(${name} REUSE_FROM qv9_test_pch)
endfunction()

# Each test program compiles its sources as one unit: the precompiled header is loaded and the
# project headers and GoogleTest's templates are compiled once per program instead of once per file.
# Helpers in the anonymous namespaces of a program's files therefore need distinct names. Sources
# with options of their own (set_source_files_properties) compile apart, as CMake keeps them out.
function(qv9_test_unity_build name)
  if(QV9_TEST_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
endfunction()

# CTest's time-out of every test: the watchdog of last resort for a hang, far above what any test
# takes on a slow, loaded machine (under the sanitizers or the emulator, beside other work), so
# that no verdict depends on the machine's speed. A test's own watchdogs stay below it.
set(QV9_TEST_TIMEOUT 900)

# qv9_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <s>])
# A GoogleTest program registered with CTest; cross builds run it through the emulator. A TIMEOUT
# below QV9_TEST_TIMEOUT is raised to it.
function(qv9_add_test name)
  if(NOT QV9_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  # With QV9_TEST_LABEL set, other tests stay defined (so their CMake code still applies) but are
  # neither built by default nor registered.
  set(_filtered OFF)
  if(QV9_TEST_LABEL AND NOT QV9_TEST_LABEL IN_LIST T_LABELS)
    set(_filtered ON)
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
  else()
    add_executable(${name} ${T_SOURCES})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_options(${name} PRIVATE ${QV9_TEST_COMPILE_OPTIONS})
  qv9_test_precompiled_headers(${name} ${T_SOURCES})
  qv9_test_unity_build(${name})
  if(_filtered)
    return()
  endif()
  if(NOT T_TIMEOUT OR T_TIMEOUT LESS QV9_TEST_TIMEOUT)
    set(T_TIMEOUT ${QV9_TEST_TIMEOUT})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

# qv9_add_conformance_test(<name> SOURCES <files...> LIBS <targets...>)
# A test that reads node maps through the real GenICam parser of tools/genicam_conformance; it is
# built where that harness is (tests on, Aravis found).
function(qv9_add_conformance_test name)
  if(QV9_BUILD_TESTS AND ARAVIS_FOUND)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    qv9_add_test(${name} SOURCES ${T_SOURCES} LIBS ${T_LIBS} genicam_conformance)
  endif()
endfunction()

# qv9_add_benchmark(<name> SOURCES <files...> LIBS <targets...>)
function(qv9_add_benchmark name)
  if(NOT QV9_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# Image code: no silent fp contraction; NEON kernels native on aarch64 or through SIMDe elsewhere
# (QV9_HAVE_NEON, QV9_NEON_VIA_SIMDE; vornix_img_lib/neon.h includes the right header).
function(qv9_image_target target)
  target_compile_options(${target} PRIVATE ${QV9_IMAGE_COMPILE_OPTIONS})
  if(QV9_NEON_MODE STREQUAL "NATIVE")
    target_compile_definitions(${target} PUBLIC QV9_HAVE_NEON=1)
  elseif(QV9_NEON_MODE STREQUAL "SIMDE")
    target_compile_definitions(${target} PUBLIC QV9_HAVE_NEON=1 QV9_NEON_VIA_SIMDE=1)
    target_include_directories(${target} SYSTEM PUBLIC ${QV9_SIMDE_INCLUDE})
  endif()
endfunction()

# Portable kernel sources: -O3, so that g++ vectorises their loops (with QV9_KERNEL_CLONES from
# vornix_img_lib/kernel_attributes.h adding an x86-64-v3 clone picked at load time). Sanitizer
# builds keep their own optimisation level and one copy: they check what the source reads and
# writes, which vectorising does not change, and -O3 would double their build time. Their row
# functions, passed by reference to the row walks, still have to inline there.
function(qv9_kernel_sources)
  if(QV9_SANITIZE)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "-findirect-inlining")
  else()
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "-O3")
  endif()
endfunction()

# Link check (QV9_LINK_CHECK): which members of a static library a program's link takes depends on
# the symbols the program's own objects leave open, and so on what the compiler inlined (weak copies
# of inline functions can pull in a member that nothing calls). A build type that links only by
# chance therefore breaks in another build type. Each static library of the build is linked whole
# into a module of its own, against nothing but its declared dependencies, with no symbol left
# undefined: every member any program might take resolves in every program that links the library.
# The one symbol a library may leave to the program is the framework's system-factory hook, which
# every program that links the framework must define (gentl_producer's link options make sure).
function(qv9_add_link_checks)
  if(NOT QV9_LINK_CHECK)
    return()
  endif()
  set(_source ${PROJECT_BINARY_DIR}/qv9_link_check.cpp)
  file(CONFIGURE OUTPUT ${_source} CONTENT "// The module a static library is linked into whole by the link check.\n")
  set(_script ${PROJECT_BINARY_DIR}/qv9_link_check.ld)
  file(CONFIGURE OUTPUT ${_script}
       CONTENT "PROVIDE(_ZN5GenTL8Producer29derived_create_system_factoryEv = 0);\n")
  set(_dirs ${PROJECT_SOURCE_DIR})
  set(_libs "")
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    get_property(_sub DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    list(APPEND _dirs ${_sub})
    get_property(_targets DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_t IN LISTS _targets)
      get_target_property(_type ${_t} TYPE)
      get_target_property(_excluded ${_t} EXCLUDE_FROM_ALL)
      if(_type STREQUAL "STATIC_LIBRARY" AND NOT _excluded)
        list(APPEND _libs ${_t})
      endif()
    endforeach()
  endwhile()
  add_custom_target(qv9_link_checks)
  foreach(_lib IN LISTS _libs)
    add_library(${_lib}_link_check MODULE ${_source})
    target_link_libraries(${_lib}_link_check PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${_lib}>")
    target_link_options(${_lib}_link_check PRIVATE LINKER:--no-undefined ${_script})
    set_target_properties(${_lib}_link_check PROPERTIES LINK_DEPENDS ${_script})
    add_dependencies(qv9_link_checks ${_lib}_link_check)
  endforeach()
endfunction()
