#!/usr/bin/env bash
# The README's tour shows real output: every "$ command" line of its console
# blocks is run from a scratch copy of the tree's layout (build/moorsift, the
# built sample areas, samples/), and what it prints on standard output must
# be the lines that follow it, up to the next command or the end of the block.
#
#   readme_tour.sh README BINARY_DIR SOURCE_DIR
set -euo pipefail
# A user's default options and colours would change what the program prints;
# the tour reads the Russian sample in a UTF-8 terminal.
unset MOORSIFT_OPTIONS MOORSIFT_COLORS
export LC_ALL=C.UTF-8
readme=$1
binary_dir=$2
source_dir=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/build"
ln -s "$binary_dir/moorsift" "$work/build/moorsift"
ln -s "$binary_dir/areabuild" "$work/build/areabuild"
# A copy: a search closes a Squish base by rewriting its header.
cp -R "$binary_dir/samples" "$work/build/samples"
ln -s "$source_dir/samples" "$work/samples"

failures=0 commands=0
command="" expected="" in_block=0

check() {
    [[ -n $command ]] || return 0
    commands=$((commands + 1))
    # Compared as command substitution gives them: without final line feeds.
    while [[ $expected == *$'\n' ]]; do expected=${expected%$'\n'}; done
    local actual
    actual=$(cd "$work" && bash -c "$command" 2>/dev/null) || true
    if [[ $actual != "$expected" ]]; then
        printf 'README command: %s\n--- shown\n%s\n--- printed\n%s\n' "$command" "$expected" "$actual" >&2
        failures=$((failures + 1))
    fi
    command="" expected=""
}

while IFS= read -r line; do
    if ((!in_block)); then
        [[ $line == '```console' ]] && in_block=1
        continue
    fi
    if [[ $line == '```' ]]; then
        check
        in_block=0
    elif [[ $line == '$ '* ]]; then
        check
        command=${line#'$ '}
    elif [[ -n $command ]]; then
        expected+=$line$'\n'
    fi
done < "$readme"

((commands > 0)) || { echo "no console blocks in $readme" >&2; exit 1; }
((failures == 0))
