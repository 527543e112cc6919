#!/usr/bin/env bash
# cmake --install puts the tool, its runner, the man page, the completion and the two modules
# under a prefix, and the installed tool runs the installed modules.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/gaugehost libexec/gaugehost/gauge_runner share/man/man1/gaugehost.1 \
            share/bash-completion/completions/gaugehost share/gaugehost/tolvane.gau \
            share/gaugehost/corvan.gau; do
    [[ -f $prefix/$file ]] || { echo "install_test: $file is not under the prefix"; exit 1; }
done
out=$("$prefix/bin/gaugehost" run "$prefix/share/gaugehost/corvan.gau" --var 73=150 --var 2=12800)
grep -q 'text       "00328"' <<<"$out" || { echo "install_test: the installed tool printed: $out"; exit 1; }
grep -q '^\.TH GAUGEHOST 1' "$prefix/share/man/man1/gaugehost.1"
echo "install_test: all under $prefix"
