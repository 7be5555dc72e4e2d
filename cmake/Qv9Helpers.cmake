# qv9_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <s>])
# A GoogleTest program registered with CTest; cross builds run it through the emulator.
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
  if(_filtered)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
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
# writes, which vectorising does not change, and -O3 would double their build time.
function(qv9_kernel_sources)
  if(NOT QV9_SANITIZE)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "-O3")
  endif()
endfunction()
