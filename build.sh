#!/usr/bin/env bash
# Builds both gauge modules into dist/, then plays each through its built-in scenario in the
# emulated host: prints the readout tables and writes dist/preview/tolvane.png and corvan.png.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target gauge_modules gaugehost gauge_runner
mkdir -p dist/preview
for module in tolvane corvan; do
    echo
    echo "== $module.gau ($(stat -c %s "dist/$module.gau") bytes)"
    ./build/tools/gaugehost/gaugehost play "dist/$module.gau" -o "dist/preview/$module.png" --scale 2
done
