#!/usr/bin/env bash
# Builds everything and runs every test: a short fuzzing run of the host library first, 7 s on
# each harness (./fuzz.sh SECONDS runs a longer one), then every test under CTest. Arguments go to CTest
# instead, without the fuzzing run: ./test.sh -R CliRun runs just those tests.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh test
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build build
if (($#)); then
    ctest --test-dir build --output-on-failure -j "$(nproc)" "$@"
else
    # The modules this build has just made, as the fuzzing run's seeds.
    ./fuzz.sh 7 "$(sed -n 's/^GAUGE_DIST_DIR:PATH=//p' build/CMakeCache.txt)"
    ctest --test-dir build --output-on-failure -j "$(nproc)"
fi
