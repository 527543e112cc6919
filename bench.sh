#!/usr/bin/env bash
# The benchmark report: ./bench.sh prints one table.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh test
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build build --target gauge_bench >/dev/null
./build/bench/gauge_bench
