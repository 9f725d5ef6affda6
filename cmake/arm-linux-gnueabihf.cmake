# Cross toolchain for 32-bit ARM Linux with hardware floating point (Debian
# armhf); see cmake/cross-linux.cmake.
set(VORLICK_CROSS_TRIPLE arm-linux-gnueabihf)
set(VORLICK_CROSS_PROCESSOR armv7l)
set(VORLICK_CROSS_DEB_ARCH armhf)
set(VORLICK_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
