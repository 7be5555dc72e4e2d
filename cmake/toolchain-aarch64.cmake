# Cross build for 64-bit Arm Linux with Debian's aarch64 g++ (its own libc and libstdc++) and an
# arm64 sysroot folder of the other libraries made by scripts/make-aarch64-sysroot.sh; tests run
# under qemu-aarch64. The sysroot defaults to /var/tmp/qv9-aarch64-sysroot; set
# QV9_AARCH64_SYSROOT (cache or environment variable) to use another one.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

if(NOT QV9_AARCH64_SYSROOT)
  if(DEFINED ENV{QV9_AARCH64_SYSROOT})
    set(QV9_AARCH64_SYSROOT "$ENV{QV9_AARCH64_SYSROOT}")
  else()
    set(QV9_AARCH64_SYSROOT /var/tmp/qv9-aarch64-sysroot)
  endif()
endif()
set(QV9_AARCH64_SYSROOT "${QV9_AARCH64_SYSROOT}" CACHE PATH "arm64 sysroot folder of the cross build")
if(NOT EXISTS "${QV9_AARCH64_SYSROOT}/.qv9-sysroot" OR NOT EXISTS "${QV9_AARCH64_SYSROOT}/.qv9-libdirs")
  message(FATAL_ERROR "No arm64 sysroot in ${QV9_AARCH64_SYSROOT}: run scripts/make-aarch64-sysroot.sh")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QV9_AARCH64_SYSROOT)
set(_qv9_sr "${QV9_AARCH64_SYSROOT}")
# The library folders of the sysroot, as the loader searches them (listed by the sysroot script).
file(STRINGS "${_qv9_sr}/.qv9-libdirs" _qv9_libdirs)
list(TRANSFORM _qv9_libdirs PREPEND "${_qv9_sr}")

# Libraries, headers and CMake packages come from the sysroot only, never from the host's tree.
set(CMAKE_FIND_ROOT_PATH "${_qv9_sr}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The sysroot's headers go ahead of the host's /usr/include, which the cross compiler also searches.
foreach(_lang C CXX)
  set(CMAKE_${_lang}_STANDARD_INCLUDE_DIRECTORIES
      "${_qv9_sr}/usr/include/aarch64-linux-gnu" "${_qv9_sr}/usr/include")
endforeach()

# Transitive shared-library dependencies (OpenCV's codecs and their own libraries) resolve in the sysroot.
set(_qv9_link "")
foreach(_d IN LISTS _qv9_libdirs)
  string(APPEND _qv9_link " -L${_d} -Wl,-rpath-link,${_d}")
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_qv9_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_qv9_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_qv9_link}")

# SIMDe is header-only and the same for every target: the host's copy serves (QV9_NEON=SIMDE).
if(EXISTS /usr/include/simde/arm/neon.h)
  set(QV9_SIMDE_INCLUDE /usr/include CACHE PATH "SIMDe include directory")
endif()

# pkg-config sees the sysroot's arm64 .pc files only.
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR} "${_qv9_sr}/usr/lib/aarch64-linux-gnu/pkgconfig:${_qv9_sr}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${_qv9_sr}")

# The loader, libc and every library are taken from the sysroot. aarch64-run.sh runs qemu-aarch64 so
# that the programs a test starts itself (its own re-execution included) run under it as well.
string(REPLACE ";" ":" _qv9_ldpath "${_qv9_libdirs}")
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/aarch64-run.sh" "${_qv9_sr}" "${_qv9_ldpath}")
