#!/usr/bin/env bash
# The gaugehost commands of the README's sh blocks work as written: run in a folder of their own
# beside the built modules (dist/), with gaugehost on PATH as the README says to put it, each
# exits 0. Those that need the native engine or never end (compare, serve, --engine) are left
# out.
#
#   readme_examples_test.sh GAUGEHOST DIST README
set -uo pipefail
gaugehost=$1
dist=$2
readme=$3
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
ln -s "$dist" "$folder/dist"
export PATH="$(dirname "$gaugehost"):$PATH"
cd "$folder" || exit 1

failed=0
ran=0
while IFS= read -r command; do
    case $command in
        *" compare "* | *" serve "* | *--engine*) continue ;;
    esac
    ran=$((ran + 1))
    if ! out=$(bash -c "$command" 2>&1); then
        echo "readme_examples_test: '$command' failed: $out"
        failed=1
    fi
done < <(awk '/^```sh$/ { block = 1; next } /^```$/ { block = 0 } block && /^gaugehost / {
                  sub(/ +#.*$/, ""); print }' "$readme")
((ran >= 5)) || { echo "readme_examples_test: only $ran commands found in $readme"; exit 1; }
((failed == 0)) && echo "readme_examples_test: all $ran commands work as written"
exit "$failed"
