#!/usr/bin/env bash
# The test command: installs what is missing (as root), builds the library,
# the tools and the tests natively with warnings as errors, runs CTest, then
# builds and runs the same suites for the other Android ABIs under emulation.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/install_deps.sh all

cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Release -DKELVRA_WERROR=ON
cmake --build build/native -j"$jobs"
ctest --test-dir build/native --output-on-failure -j"$jobs"

if [ -f scripts/cross_test.sh ] && [ "${KELVRA_SKIP_CROSS:-0}" != 1 ]; then
  bash scripts/cross_test.sh all
fi
