#!/usr/bin/env bash
# The bash completion that `gaugehost help --bash-completion` makes, driven as bash drives it:
# COMP_WORDS split as bash splits a command line, the completion function called, its replies
# compared. Files in a folder of the test's own.
#
#   completion_test.sh GAUGEHOST
set -uo pipefail
gaugehost=$1
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
source <("$gaugehost" help --bash-completion) || { echo "completion_test: the script does not load"; exit 1; }
# Outside a completion, compopt cannot set options: note what was asked instead.
compopt() { asked+=("$*"); }

cd "$folder" || exit 1
touch -- a.gau b.gau 'my module.gau' -weird.gau approach.csv notes.txt strip.png
mkdir sub 'with space'
mkdir only && touch only/readme.txt

failed=0
# complete LINE EXPECTED...: the words bash would split LINE into, the last the one completed.
complete_line() {
    local line=$1
    shift
    COMP_LINE=$line
    COMP_POINT=${#line}
    # bash splits at spaces and at the "=" of COMP_WORDBREAKS, quoted text kept in its word.
    COMP_WORDS=()
    local word= quote= i c
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ -n $quote ]]; then
            word+=$c
            [[ $c == "$quote" ]] && quote=
        elif [[ $c == \\ ]]; then
            word+=$c${line:i+1:1}
            ((i++))
        elif [[ $c == \" || $c == \' ]]; then
            word+=$c
            quote=$c
        elif [[ $c == ' ' ]]; then
            [[ -n $word ]] && COMP_WORDS+=("$word")
            word=
        elif [[ $c == = ]]; then
            [[ -n $word ]] && COMP_WORDS+=("$word")
            COMP_WORDS+=("=")
            word=
        else
            word+=$c
        fi
    done
    COMP_WORDS+=("$word")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    asked=()
    _gaugehost
    local got expected
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
    expected=$(printf '%s\n' "$@" | sort)
    if [[ $got != "$expected" ]]; then
        echo "completion_test: '$line' completes to:"
        printf '  [%s]\n' "${COMPREPLY[@]}"
        echo "  not to:"
        printf '  [%s]\n' "$@"
        failed=1
    fi
}

# The subcommands, and the options of one.
complete_line 'gaugehost ' inspect run render play compare diff serve help --version --help
complete_line 'gaugehost re' render
complete_line 'gaugehost run --tr' --trace
complete_line 'gaugehost inspect -' --json -q --findings-only -s --summary -d --disassemble --syntax --gauge --help
complete_line 'gaugehost inspect -d --syntax ' att intel
# diff: two modules, then a scenario.
complete_line 'gaugehost diff a.gau ' a.gau b.gau 'my module.gau' -weird.gau sub 'with space' only
complete_line 'gaugehost diff a.gau b.gau ' approach.csv sub 'with space' only
# An option's value: its choices, or nothing where it names no file.
complete_line 'gaugehost run --engine ' emulated native qemu windows
complete_line 'gaugehost compare --engine ' native qemu windows
complete_line 'gaugehost play a.gau --engine q' qemu
complete_line 'gaugehost run --gauge '
complete_line 'gaugehost run --var '
complete_line 'gaugehost compare --inputs '
# Operands: modules, then a play's scenario, each with the folders; others only where none fit.
complete_line 'gaugehost run ' a.gau b.gau 'my module.gau' -weird.gau sub 'with space' only
complete_line 'gaugehost play --var 73=150 a.gau ' approach.csv sub 'with space' only
complete_line 'gaugehost play a.gau approach.csv '
complete_line 'gaugehost inspect a.gau b' b.gau
complete_line 'gaugehost run only/' only/readme.txt
complete_line 'gaugehost render a.gau -o ' strip.png sub 'with space' only
complete_line 'gaugehost help ru' run
complete_line 'gaugehost help run p' play
# A path with a space stays one word, however it was begun.
complete_line 'gaugehost run "my mo' 'my module.gau'
complete_line "gaugehost run 'my mo" 'my module.gau'
complete_line 'gaugehost run my\ mo' 'my module.gau'
complete_line 'gaugehost play "my module.gau" ' approach.csv sub 'with space' only
[[ " ${asked[*]} " == *"-o filenames"* ]] || { echo "completion_test: files not quoted as file names"; failed=1; }
# After --, a word that starts with a dash is an operand.
complete_line 'gaugehost inspect -- -w' -weird.gau

((failed == 0)) && echo "completion_test: every line completes as expected"
exit "$failed"
