#!/usr/bin/env bash
# A gauge folder that takes another gauge's preferred base stops the module build at configure
# time, with a line naming both gauges.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$source_dir/gauges" "$work/gauges"
probe=shared_base_probe
mkdir "$work/gauges/$probe"
base=$(sed -n 's/^add_gauge_module(tolvane \([^ ]*\) .*/\1/p' "$work/gauges/tolvane/gauge.cmake")
echo "add_gauge_module($probe $base ${probe}_gauge.cpp)" >"$work/gauges/$probe/gauge.cmake"
if cmake -S "$work/gauges" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/i686-w64-mingw32.cmake" \
    -DGAUGE_DIST_DIR="$work/dist" >"$work/configure.log" 2>&1; then
    echo "the build configured two gauges at the preferred base $base" >&2
    exit 1
fi
expected="gauges ($probe and tolvane|tolvane and $probe) have the same preferred base"
if ! grep -qE "$expected" "$work/configure.log"; then
    echo "configure failed without naming both gauges:" >&2
    cat "$work/configure.log" >&2
    exit 1
fi
echo "refused: $(grep -oE "$expected.*" "$work/configure.log")"
