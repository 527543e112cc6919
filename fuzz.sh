#!/usr/bin/env bash
# Fuzzes the host library with libFuzzer for SECONDS on each harness in turn (default 100): the
# PE reader, the record reader, and modules loaded and called in the emulated host; three times
# SECONDS in all.
# Any crash, sanitizer report, leak, broken invariant or input that takes over 10 s fails the
# run; the input is kept under fuzz/corpus-work/findings/.
#
#   ./fuzz.sh [SECONDS [MODULES]]
#
# MODULES: a folder of gauge modules already built, on a machine whose dependencies are already
# installed, as ./test.sh leaves them. Without it, the script installs what is missing and the
# fuzz build makes the modules itself.
set -euo pipefail

seconds=${1:-100}
if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds < 1)) || (($# > 2)); then
  echo "usage: ./fuzz.sh [SECONDS [MODULES]]: SECONDS (at least 1) on each harness" >&2
  exit 2
fi
modules=
if (($# == 2)); then
  if ! compgen -G "$2/*.gau" >/dev/null; then
    echo "fuzz.sh: no gauge modules in $2" >&2
    exit 2
  fi
  modules=$(realpath "$2")
fi
cd "$(dirname "$0")"

if [[ -z $modules ]]; then
  ./scripts/install-deps.sh test
fi
cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 \
  -DFUZZ_BUILD_MODULES="$([[ -z $modules ]] && echo ON || echo OFF)" >/dev/null
cmake --build build-fuzz >/dev/null
modules=${modules:-build-fuzz/dist}

harnesses=(pe_reader record_reader module_host)
work=fuzz/corpus-work
mkdir -p "$work/findings"
for harness in "${harnesses[@]}"; do mkdir -p "$work/$harness"; done

# Seeds: the built modules, and for the record reader their images as loaded in the host.
cp "$modules"/*.gau "$work/pe_reader/"
cp "$modules"/*.gau "$work/module_host/"
for module in "$modules"/*.gau; do
  build-fuzz/make_record_seed "$module" "$work/record_reader/$(basename "$module" .gau).records"
done

if symbolizer=$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer); then
  export ASAN_SYMBOLIZER_PATH=$symbolizer
fi
export UBSAN_OPTIONS=print_stacktrace=1

echo "fuzz: ${seconds}s on each of ${#harnesses[@]} harnesses, $((seconds * ${#harnesses[@]}))s in all"
failed=0
for harness in "${harnesses[@]}"; do
  corpora=("$work/$harness")
  kept=tests/fuzz_regressions/inputs/$harness
  if compgen -G "$kept/*" >/dev/null; then corpora+=("$kept"); fi
  log=$work/findings/$harness.log
  status=0
  "build-fuzz/fuzz_$harness" "${corpora[@]}" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -dict=fuzz/gaugehost.dict -artifact_prefix="$work/findings/$harness-" \
    -print_final_stats=1 >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  inputs=$(find "$work/$harness" -type f | wc -l)
  if ((status == 0)); then
    result=ok
  else
    failed=1
    artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    result="FAILED (exit $status${artifact:+, input $artifact}; log $log)"
  fi
  echo "fuzz $harness: ${execs:-0} execs in ${seconds}s, corpus of $inputs inputs: $result"
done
exit "$failed"
