# Shared part of the cross toolchains: Debian's cross compilers, their
# binutils, the target's sysroot and qemu-user to run what is built.
#
# The including file sets, before including this one:
#   KELVRA_CROSS_TRIPLE      GNU triple, e.g. aarch64-linux-gnu
#   KELVRA_CROSS_QEMU        qemu-user program, e.g. qemu-aarch64
#   CMAKE_SYSTEM_PROCESSOR   the target processor (the build policy reads it)
#
# CMake reads a toolchain file again for every try_compile project, so this
# file only sets variables and looks up programs.

set(CMAKE_SYSTEM_NAME Linux)

# The target's headers and libraries (libc, libstdc++ for the tests).
set(KELVRA_CROSS_SYSROOT "/usr/${KELVRA_CROSS_TRIPLE}")

find_program(KELVRA_CROSS_CC NAMES ${KELVRA_CROSS_TRIPLE}-gcc REQUIRED)
find_program(KELVRA_CROSS_CXX NAMES ${KELVRA_CROSS_TRIPLE}-g++ REQUIRED)
set(CMAKE_C_COMPILER "${KELVRA_CROSS_CC}")
set(CMAKE_CXX_COMPILER "${KELVRA_CROSS_CXX}")

# The matching binutils: the symbol and dependency check of the shared object
# reads CMAKE_NM and CMAKE_READELF, and a host nm would misread or reject
# the target's ELF files.
foreach(tool AR RANLIB NM READELF OBJDUMP OBJCOPY STRIP)
  string(TOLOWER "${tool}" name)
  find_program(KELVRA_CROSS_${tool} NAMES ${KELVRA_CROSS_TRIPLE}-${name} REQUIRED)
  set(CMAKE_${tool} "${KELVRA_CROSS_${tool}}" CACHE FILEPATH "${name} for ${KELVRA_CROSS_TRIPLE}")
endforeach()

# Libraries, headers and packages come from the target's tree only, programs
# from the host. find_package(GTest) therefore fails (there is no target
# GoogleTest), and the tests build GoogleTest from its sources instead.
set(CMAKE_FIND_ROOT_PATH "${KELVRA_CROSS_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest (and add_test with a target as its command) runs the target's
# programs through qemu-user; -L points it at the sysroot so that dynamically
# linked programs find the target's loader and libraries.
find_program(KELVRA_CROSS_QEMU_PROGRAM NAMES ${KELVRA_CROSS_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${KELVRA_CROSS_QEMU_PROGRAM};-L;${KELVRA_CROSS_SYSROOT}")
