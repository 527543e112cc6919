#!/usr/bin/env bash
# cmake --install puts the tool, its runner, the man page, the completion, every module the build
# makes (one per folder of GAUGES with a gauge.cmake) and the gauges' example scenarios under a
# prefix, and the installed tool runs the installed modules and scenarios.
#
#   install_test.sh BUILD GAUGES
set -euo pipefail
build=$1
gauges=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
files=(bin/gaugehost libexec/gaugehost/gaugehost-serve libexec/gaugehost/gauge_runner
       libexec/gaugehost/gauge_confine
       libexec/gaugehost/gauge_runner.exe libexec/gaugehost/gauge_wine_confine
       share/man/man1/gaugehost.1
       share/bash-completion/completions/gaugehost share/gaugehost/gaugehost.schema.json)
modules=0
for description in "$gauges"/*/gauge.cmake; do
    [[ -f $description ]] || continue
    files+=("share/gaugehost/$(basename "$(dirname "$description")").gau")
    modules=$((modules + 1))
done
((modules > 0)) || { echo "install_test: no gauge folder in $gauges"; exit 1; }
# The example scenarios beside the modules.
for scenario in "$gauges"/*/examples/*.csv; do
    [[ -f $scenario ]] && files+=("share/gaugehost/$(basename "$scenario")")
done
for file in "${files[@]}"; do
    [[ -f $prefix/$file ]] || { echo "install_test: $file is not under the prefix"; exit 1; }
done
out=$("$prefix/bin/gaugehost" run "$prefix/share/gaugehost/corvan.gau" --var 73=150 --var 2=12800)
grep -q 'text       "00328"' <<<"$out" || { echo "install_test: the installed tool printed: $out"; exit 1; }
# The installed runner, confined by the installed gauge_confine, where QEMU is at hand.
if out=$("$prefix/bin/gaugehost" run "$prefix/share/gaugehost/corvan.gau" --var 73=150 \
         --var 2=12800 --engine qemu 2>&1); then
    grep -q '^confined   ' <<<"$out" || { echo "install_test: no confinement named: $out"; exit 1; }
    grep -q 'text       "00328"' <<<"$out" || { echo "install_test: on QEMU it printed: $out"; exit 1; }
elif ! grep -q 'native engine unavailable' <<<"$out"; then
    echo "install_test: the installed native engine failed: $out"
    exit 1
fi
grep -q '^\.TH GAUGEHOST 1' "$prefix/share/man/man1/gaugehost.1"
# The example that the READMEs and the man page give, installed: every frame shows what it expects.
if [[ -f $prefix/share/gaugehost/approach.csv ]]; then
    "$prefix/bin/gaugehost" play "$prefix/share/gaugehost/corvan.gau" \
        "$prefix/share/gaugehost/approach.csv" >/dev/null ||
        { echo "install_test: the installed approach.csv does not play as it expects"; exit 1; }
fi
echo "install_test: all under $prefix"
# The installed Windows runner, in the installed box, where Wine is at hand.
if out=$("$prefix/bin/gaugehost" run "$prefix/share/gaugehost/corvan.gau" --var 73=150 \
         --var 2=12800 --engine windows 2>&1); then
    grep -q '^engine     Wine ' <<<"$out" || { echo "install_test: not Wine: $out"; exit 1; }
    grep -q 'text       "00328"' <<<"$out" || { echo "install_test: under Wine it printed: $out"; exit 1; }
elif ! grep -q 'Windows engine unavailable' <<<"$out"; then
    echo "install_test: the installed Windows engine failed: $out"
    exit 1
fi
