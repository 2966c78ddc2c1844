# Debian armhf (ARMv7 with VFPv3-D16, no NEON): Raspberry Pi OS 32-bit.
#   cmake -S . -B build/cross-armhf/build -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TREL_ARCH armhf)
set(TREL_TRIPLET arm-linux-gnueabihf)
set(TREL_QEMU arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
