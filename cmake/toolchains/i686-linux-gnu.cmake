# 32-bit x86 (Android's x86) with Debian's g++-i686-linux-gnu; tests run under
# qemu-i386.
#   cmake -S . -B build/i686 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-linux-gnu.cmake
# The compiler's default here is x87 arithmetic with 80-bit intermediates. The
# build policy adds -msse2 -mfpmath=sse when CMAKE_SYSTEM_PROCESSOR names a
# 32-bit x86 and pointers are 4 bytes, so this file must name the processor.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KELVRA_CROSS_TRIPLE i686-linux-gnu)
set(KELVRA_CROSS_QEMU qemu-i386)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
