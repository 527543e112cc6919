#!/usr/bin/env bash
# Builds the modules a second time, in another folder, and compares them with the shipped ones.
set -euo pipefail
source_dir=$1 dist_dir=$2 work=$3
rm -rf "$work"
cmake -S "$source_dir/gauges" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/i686-w64-mingw32.cmake" \
    -DGAUGE_DIST_DIR="$work/dist" >/dev/null
cmake --build "$work/build" >/dev/null
for module in tolvane corvan; do
    if cmp "$dist_dir/$module.gau" "$work/dist/$module.gau"; then
        echo "$module.gau: identical"
    else
        echo "$module.gau: the second build differs" >&2
        exit 1
    fi
done
