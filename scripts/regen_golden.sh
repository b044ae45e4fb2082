#!/usr/bin/env bash
# Rewrites tests/golden/golden_outputs.txt from the current library, on
# purpose: run it only when a change of results is intended, and say why in
# the commit.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/native -j"$(nproc)" --target kelvra-golden-regen
build/native/tests/golden/kelvra-golden-regen tests/golden/golden_outputs.txt
