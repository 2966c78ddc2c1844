# Shared part of the cross toolchain files: Debian's cross compiler for
# TREL_TRIPLET against a sysroot of the target's Debian packages, which
# scripts/cross-test.sh makes (TREL_SYSROOT in the environment, else
# build/cross-<arch>/sysroot). Programs built for the target run under
# qemu user mode, which looks up the target's libraries in the sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TREL_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TREL_TRIPLET}-g++)
if(DEFINED ENV{TREL_SYSROOT})
  set(TREL_SYSROOT $ENV{TREL_SYSROOT})
else()
  set(TREL_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build/cross-${TREL_ARCH}/sysroot)
endif()
get_filename_component(TREL_SYSROOT ${TREL_SYSROOT} ABSOLUTE)
set(CMAKE_SYSROOT ${TREL_SYSROOT})
set(CMAKE_FIND_ROOT_PATH ${TREL_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads the target's .pc files only, with the sysroot in front
# of their paths.
set(ENV{PKG_CONFIG_DIR} "")
set(ENV{PKG_CONFIG_LIBDIR} "${TREL_SYSROOT}/usr/lib/${TREL_TRIPLET}/pkgconfig:${TREL_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${TREL_SYSROOT})
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${TREL_QEMU}-static -L ${TREL_SYSROOT})
# The sysroot's headers come after the compiler's own (libstdc++ reaches
# the C headers with #include_next): an imported target's /usr/include
# given again with -isystem would put them first. The compiler reports them
# as its own, but CMake reads that list with the sysroot folded away.
set(CMAKE_PROJECT_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/cross-project.cmake)
