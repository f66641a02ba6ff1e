# 64-bit ARM (Debian arm64): Raspberry Pi 3/4/5 and Zero 2 with a 64-bit system, most ARM NAS.
set(TAVLO_CROSS_TRIPLE aarch64-linux-gnu)
set(TAVLO_CROSS_PROCESSOR aarch64)
set(TAVLO_CROSS_QEMU qemu-aarch64-static qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
