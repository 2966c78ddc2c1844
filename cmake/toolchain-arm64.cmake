# Debian arm64: a Pi 3, 4 or 5 with a 64-bit OS.
#   cmake -S . -B build/cross-arm64/build -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TREL_ARCH arm64)
set(TREL_TRIPLET aarch64-linux-gnu)
set(TREL_QEMU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
