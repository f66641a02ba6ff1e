# Cross builds with Debian's cross compilers against the target's multiarch packages
# (libsqlite3-dev:arm64, libboost1.83-dev:armhf, ...). Included by the per-target files
# here, which set:
#   TAVLO_CROSS_TRIPLE     the GNU triple and Debian multiarch name, e.g. aarch64-linux-gnu
#   TAVLO_CROSS_PROCESSOR  CMAKE_SYSTEM_PROCESSOR of the target, e.g. aarch64
#   TAVLO_CROSS_QEMU       the user-mode emulator that runs the target's programs here, by
#                          its names on Debian 12 (qemu-user-static) and 13 (qemu-user)
# scripts/install-deps.sh build <arch> installs all of it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${TAVLO_CROSS_PROCESSOR})
set(CMAKE_CXX_COMPILER ${TAVLO_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TAVLO_CROSS_TRIPLE})

# Multiarch keeps the target's libraries beside the build machine's under the same root:
# /usr/lib/<triple> and /usr/include/<triple> next to the native folders. The cross
# compiler searches only the target's; CMake, told the library architecture, looks in
# the target's folders too (and in the architecture-independent ones, such as Boost's
# headers in /usr/include), never in the build machine's /usr/lib/<its triple>.
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the target's .pc files (and the architecture-independent ones).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TAVLO_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

# Test programs (and the tests' discovery at build time) run under user-mode emulation.
# Programs they start themselves, such as the service's binary, reach the emulator
# through binfmt_misc, which install-deps.sh registers. A Release build runs nothing
# and needs no emulator (the image's build stage has none).
find_program(TAVLO_CROSS_EMULATOR NAMES ${TAVLO_CROSS_QEMU})
if(TAVLO_CROSS_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVLO_CROSS_EMULATOR})
endif()
