# Shared part of the cross toolchains for Linux on ARM (cmake/aarch64-linux-gnu.cmake,
# cmake/arm-linux-gnueabihf.cmake): Debian's cross compilers, a sysroot made by
# scripts/make-sysroot, the native Qt's host tools (moc, rcc) and qemu-user as
# the emulator that runs the test programs.
#
# The per-target file sets VORLICK_CROSS_TRIPLE, VORLICK_CROSS_PROCESSOR,
# VORLICK_CROSS_DEB_ARCH and VORLICK_CROSS_QEMU before it includes this one.
# The sysroot comes from -DVORLICK_SYSROOT=... or the environment variable of
# the same name (try_compile projects see only the environment).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${VORLICK_CROSS_PROCESSOR})

if(NOT VORLICK_SYSROOT)
  set(VORLICK_SYSROOT "$ENV{VORLICK_SYSROOT}")
endif()
if(NOT VORLICK_SYSROOT OR NOT EXISTS "${VORLICK_SYSROOT}/usr/lib/${VORLICK_CROSS_TRIPLE}")
  message(FATAL_ERROR "No sysroot for ${VORLICK_CROSS_TRIPLE} at '${VORLICK_SYSROOT}': make one "
                      "with scripts/make-sysroot ${VORLICK_CROSS_DEB_ARCH} FOLDER and pass "
                      "-DVORLICK_SYSROOT=FOLDER (scripts/test and scripts/package --arch do both)")
endif()
set(ENV{VORLICK_SYSROOT} "${VORLICK_SYSROOT}")
set(CMAKE_SYSROOT "${VORLICK_SYSROOT}")
set(CMAKE_LIBRARY_ARCHITECTURE ${VORLICK_CROSS_TRIPLE})

set(CMAKE_C_COMPILER ${VORLICK_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VORLICK_CROSS_TRIPLE}-g++)
set(CMAKE_STRIP ${VORLICK_CROSS_TRIPLE}-strip CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${VORLICK_CROSS_TRIPLE}-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH "${VORLICK_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the target's .pc files and prefixes their paths.
set(ENV{PKG_CONFIG_DIR} "")
set(ENV{PKG_CONFIG_LIBDIR}
    "${VORLICK_SYSROOT}/usr/lib/${VORLICK_CROSS_TRIPLE}/pkgconfig:${VORLICK_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${VORLICK_SYSROOT}")

# moc and rcc run on the build machine: the native Qt's.
set(QT_HOST_PATH "/usr" CACHE PATH "")
file(GLOB _vorlick_host_qt "/usr/lib/*-linux-gnu*/cmake/Qt6CoreTools")
list(FILTER _vorlick_host_qt EXCLUDE REGEX "/usr/lib/${VORLICK_CROSS_TRIPLE}/")
list(GET _vorlick_host_qt 0 _vorlick_host_qt)
get_filename_component(_vorlick_host_qt "${_vorlick_host_qt}" DIRECTORY)
set(QT_HOST_PATH_CMAKE_DIR "${_vorlick_host_qt}" CACHE PATH "")

# The tests run under user-mode emulation with the sysroot's loader and
# libraries; Qt finds the sysroot's plugins only when told where they are.
find_program(VORLICK_QEMU NAMES ${VORLICK_CROSS_QEMU}-static ${VORLICK_CROSS_QEMU})
if(VORLICK_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      /usr/bin/env "QT_PLUGIN_PATH=${VORLICK_SYSROOT}/usr/lib/${VORLICK_CROSS_TRIPLE}/qt6/plugins"
      ${VORLICK_QEMU} -L "${VORLICK_SYSROOT}")
endif()

# What the Debian package of this build is for (cpack, dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VORLICK_CROSS_DEB_ARCH} CACHE STRING "")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    "${VORLICK_SYSROOT}/lib/${VORLICK_CROSS_TRIPLE};${VORLICK_SYSROOT}/usr/lib/${VORLICK_CROSS_TRIPLE}"
    CACHE STRING "")
set(VORLICK_CROSS_ARCH ${VORLICK_CROSS_DEB_ARCH})
