# 64-bit ARM (Android's arm64-v8a) with Debian's g++-aarch64-linux-gnu; tests
# run under qemu-aarch64.
#   cmake -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
# GCC fuses multiply-adds by default on this target; the build policy turns
# that off (-ffp-contract=off) for every library source.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KELVRA_CROSS_TRIPLE aarch64-linux-gnu)
set(KELVRA_CROSS_QEMU qemu-aarch64)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
