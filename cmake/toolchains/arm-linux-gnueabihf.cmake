# 32-bit ARM with hard float (Android's armeabi-v7a is the same instruction
# set; its soft-float calling convention does not change any result) with
# Debian's g++-arm-linux-gnueabihf; tests run under qemu-arm.
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
# Pointers are 32 bits here, the layout for which the work buffer was drawn.
# Doubles are computed by VFP, which rounds every operation to binary64 and
# keeps subnormals (Linux starts programs with flush-to-zero off).
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(KELVRA_CROSS_TRIPLE arm-linux-gnueabihf)
set(KELVRA_CROSS_QEMU qemu-arm)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
