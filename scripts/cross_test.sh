#!/usr/bin/env bash
# Builds the library and its tests for the other Android ABIs with Debian's
# cross compilers and runs CTest under qemu-user: the same unit tests, ABI
# checks and golden-output regression as the native build, bit for bit
# against the same committed files.
#
# Usage: cross_test.sh [all | aarch64 | armhf | i686]...   (default: all)
#
#   aarch64  64-bit ARM (arm64-v8a)       build/aarch64
#   armhf    32-bit ARM, hard float       build/armhf
#            (armeabi-v7a's instruction set, 32-bit pointers)
#   i686     32-bit x86 (x86)             build/i686
#
# Every ABI is built and tested even when an earlier one fails; the script
# fails when any of them does, and prints the time each took.
# Environment:
#   KELVRA_JOBS         parallel compile and test jobs (default: nproc)
#   KELVRA_CTEST_ARGS   extra CTest arguments, e.g. "-R math_" or "-LE golden"
#   KELVRA_CMAKE_ARGS   extra configure arguments, e.g. "-DKELVRA_BUILD_TOOLS=OFF"
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${KELVRA_JOBS:-$(nproc 2>/dev/null || echo 2)}

abis=()
for a in "${@:-all}"; do
  case "$a" in
    all) abis+=(aarch64 armhf i686) ;;
    aarch64 | armhf | i686) abis+=("$a") ;;
    *) echo "usage: $0 [all|aarch64|armhf|i686]..." >&2; exit 2 ;;
  esac
done

# The cross compilers, their binutils and qemu-user, and from the native set
# CMake, GoogleTest's sources (built for each target) and the JDK whose jni.h
# the JNI natives use; installed when run as root (scripts/test.sh has
# usually done it already).
bash scripts/install_deps.sh native
bash scripts/install_deps.sh cross

toolchain_of() {
  case "$1" in
    aarch64) echo aarch64-linux-gnu ;;
    armhf) echo arm-linux-gnueabihf ;;
    i686) echo i686-linux-gnu ;;
  esac
}

# The JNI natives are compiled for every ABI (with the host JDK's headers, see
# cmake/KelvraJava.cmake), so each shared object exports the Java_* names the
# symbol check expects; the Java tests need this machine's JVM and register
# themselves in the native build only. The tools are built: the end-to-end
# replays compare their output bit for bit on every ABI.
configure_args=(
  -DCMAKE_BUILD_TYPE=Release
  -DKELVRA_WERROR=ON
  -DKELVRA_BUILD_TESTS=ON
  -DKELVRA_BUILD_JNI=ON
  -DKELVRA_BUILD_TOOLS=ON
  -DKELVRA_BUILD_BENCH=OFF
  -DKELVRA_BUILD_FUZZ=OFF
)
read -r -a ctest_extra <<< "${KELVRA_CTEST_ARGS:-}"
read -r -a cmake_extra <<< "${KELVRA_CMAKE_ARGS:-}"

summary=()
failed=0
total_start=$SECONDS
for abi in "${abis[@]}"; do
  triple=$(toolchain_of "$abi")
  dir=build/$abi
  echo "=== $abi ($triple): configure, build, test in $dir"
  if ! command -v "$triple-g++" > /dev/null; then
    echo "$triple-g++ is missing: run scripts/install_deps.sh cross as root" >&2
    summary+=("$abi: compiler missing")
    failed=1
    continue
  fi
  start=$SECONDS
  status=ok
  toolchain=$PWD/cmake/toolchains/$triple.cmake
  # A build directory configured some other way is started afresh; the
  # toolchain file is given only to a new one (CMake reads it once).
  if [ -f "$dir/CMakeCache.txt" ] &&
      ! grep -qxF "CMAKE_TOOLCHAIN_FILE:FILEPATH=$toolchain" "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  toolchain_arg=()
  [ -f "$dir/CMakeCache.txt" ] || toolchain_arg=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
  if ! cmake -S . -B "$dir" "${toolchain_arg[@]}" "${configure_args[@]}" "${cmake_extra[@]}"; then
    status="configure failed"
  elif ! cmake --build "$dir" -j"$jobs"; then
    status="build failed"
  fi
  build_time=$((SECONDS - start))
  if [ "$status" = ok ]; then
    test_start=$SECONDS
    if ! ctest --test-dir "$dir" --output-on-failure -j"$jobs" "${ctest_extra[@]}"; then
      status="tests failed"
    fi
    test_time=$((SECONDS - test_start))
  else
    test_time=0
  fi
  line="$abi: $status; build ${build_time} s, tests ${test_time} s, total $((SECONDS - start)) s"
  echo "=== $line"
  summary+=("$line")
  [ "$status" = ok ] || failed=1
done

echo "=== cross-ABI suites (${jobs} jobs), $((SECONDS - total_start)) s in all:"
printf '  %s\n' "${summary[@]}"
exit $failed
