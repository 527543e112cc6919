#!/usr/bin/env bash
# Builds the modules a second time, in another folder, and compares them with the shipped ones.
set -euo pipefail
source_dir=$1 dist_dir=$2 work=$3
rm -rf "$work"
cmake -S "$source_dir/gauges" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/i686-w64-mingw32.cmake" \
    -DGAUGE_DIST_DIR="$work/dist" >/dev/null
cmake --build "$work/build" >/dev/null
for built in "$work/dist"/*.gau; do
    module=$(basename "$built")
    if cmp "$dist_dir/$module" "$built"; then
        echo "$module: identical"
    else
        echo "$module: the second build differs" >&2
        exit 1
    fi
done
