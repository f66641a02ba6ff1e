# 32-bit ARMv7 with hardware floating point (Debian armhf): older Raspberry Pis, many
# routers and NAS. 32-bit size_t; time_t is 32 bits on Debian 12 and 64 on 13, whose
# compiler and libraries use 64 bits everywhere (nothing here asks for either).
set(TAVLO_CROSS_TRIPLE arm-linux-gnueabihf)
set(TAVLO_CROSS_PROCESSOR armv7l)
set(TAVLO_CROSS_QEMU qemu-arm-static qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
