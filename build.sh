#!/usr/bin/env bash
# Builds both gauge modules into dist/ and plays them in the emulated host.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
