# Cross toolchain for 64-bit ARM Linux (Debian arm64); see cmake/cross-linux.cmake.
set(VORLICK_CROSS_TRIPLE aarch64-linux-gnu)
set(VORLICK_CROSS_PROCESSOR aarch64)
set(VORLICK_CROSS_DEB_ARCH arm64)
set(VORLICK_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
