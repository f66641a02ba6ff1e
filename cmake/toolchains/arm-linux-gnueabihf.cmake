# 32-bit ARMv7 with hardware floating point (Debian armhf): older Raspberry Pis, many
# routers and NAS. 32-bit size_t and, on Debian 12, 32-bit time_t.
set(TAVLO_CROSS_TRIPLE arm-linux-gnueabihf)
set(TAVLO_CROSS_PROCESSOR armv7l)
set(TAVLO_CROSS_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
