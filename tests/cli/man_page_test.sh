#!/usr/bin/env bash
# The man page that `gaugehost help --man` makes, read as man-db reads it: groff says nothing of
# it with every warning on, at 80 columns no line is longer, it has the sections a well-kept
# page has, and its synopsis says what is optional.
#
#   man_page_test.sh GAUGEHOST
set -uo pipefail
gaugehost=$1
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
export LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat PAGER=cat
"$gaugehost" help --man >"$folder/gaugehost.1" || { echo "man_page_test: no man page"; exit 1; }
man --warnings=w -l "$folder/gaugehost.1" >"$folder/page.txt" 2>"$folder/warnings.txt"
failed=0
fail() {
    echo "man_page_test: $*"
    failed=1
}
[[ -s $folder/warnings.txt ]] && fail "groff warns: $(cat "$folder/warnings.txt")"
# Overstrikes for bold, if man kept them: the text alone is measured.
sed -i 's/.\x08//g' "$folder/page.txt"
while IFS= read -r line; do
    fail "a line over 80 columns: $line"
done < <(awk 'length > 80' "$folder/page.txt")

for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS FINDINGS JSON 'EXIT STATUS' \
               ENVIRONMENT FILES EXAMPLES 'SEE ALSO'; do
    grep -q "^$section\$" "$folder/page.txt" || fail "no $section section"
done
# The synopsis: what must be given bare, what may be in brackets, one or the other with a bar.
page=$(tr -s ' \n' ' ' <"$folder/page.txt")
for synopsis in \
    'gaugehost inspect [--json | -q] [-s] [-d] [--syntax att|intel] [--gauge NAME] MODULE.gau...' \
    'gaugehost render [--var N=VALUE]... [--trace]' \
    '[--strict] -o OUT.png [--scale K] [--expect PICTURE.png]' \
    '[--strict] [--scale K] --expect PICTURE.png [--diff OUT.png]' \
    'MODULE.gau [--sweep | SCENARIO.csv]' \
    'gaugehost diff [--gauge NAME] [--json] A.gau B.gau [--sweep | SCENARIO.csv]' \
    'gaugehost help [--man | --bash-completion | SUBCOMMAND...]'; do
    [[ $page == *"$synopsis"* ]] || fail "the synopsis does not say: $synopsis"
done
# Paragraphs as text fills them, not as the help's lines break them; every finding code.
[[ $page == *"a decimal or scientific number (150, -0.5, 1e3), nan, inf or -inf"* ]] ||
    fail "the values' paragraph is not filled"
for code in routine-fault box-size text-overrun not-linked pointer-misaligned area-kind; do
    grep -q -- "$code" "$folder/page.txt" || fail "no finding code $code"
done
grep -q 'gaugehost.schema.json' "$folder/page.txt" || fail "JSON does not name the schema"

((failed == 0)) && echo "man_page_test: the page reads cleanly at 80 columns"
exit "$failed"
