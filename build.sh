#!/usr/bin/env bash
# Builds every gauge module into dist/ (each folder of gauges/ with a gauge.cmake), then plays
# each through its built-in scenario in the emulated host: prints the readout tables and writes
# dist/preview/NAME.png.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target gauge_modules gaugehost gauge_runner
mkdir -p dist/preview
# Every folder of gauges/ with a gauge.cmake is a module.
for description in gauges/*/gauge.cmake; do
    module=$(basename "$(dirname "$description")")
    echo
    echo "== $module.gau ($(stat -c %s "dist/$module.gau") bytes)"
    ./build/tools/gaugehost/gaugehost play "dist/$module.gau" -o "dist/preview/$module.png" --scale 2
done
