#!/usr/bin/env bash
# Differential soak of every gauge's text routine: ./soak.sh [INPUTS per module, default 1000000].
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh test
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build build --target text_soak
./build/tests/host/text_soak "${1:-1000000}"
