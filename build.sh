#!/usr/bin/env bash
# Builds every gauge module into dist/ (each folder of gauges/ with a gauge.cmake), then plays
# each through its built-in scenario in the emulated host: prints the readout tables and writes
# dist/preview/NAME.png; then says how to put gaugehost on PATH.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh build
# Everything that cmake --install puts in place (the tool, its engines' programs, its man page
# and completion, the modules), without the tests and the bench.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build
mkdir -p dist/preview
# Every folder of gauges/ with a gauge.cmake is a module.
for description in gauges/*/gauge.cmake; do
    module=$(basename "$(dirname "$description")")
    echo
    echo "== $module.gau ($(stat -c %s "dist/$module.gau") bytes)"
    ./build/tools/gaugehost/gaugehost play "dist/$module.gau" -o "dist/preview/$module.png" --scale 2
done
echo
echo "gaugehost is build/tools/gaugehost/gaugehost. To run it as gaugehost, as the READMEs do:"
echo "  export PATH=\"$PWD/build/tools/gaugehost:\$PATH\""
echo "or install it with its man page, bash completion, the modules and their example scenarios:"
echo "  cmake --install build --prefix ~/.local    # then ~/.local/bin on PATH"
