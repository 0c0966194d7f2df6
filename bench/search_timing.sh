#!/usr/bin/env bash
# Whole-process timings of moorsift over copies of a Squish base, side by side
# with ripgrep over the same text as a plain file (what moorsift searches: the
# normalised message text, without the per-message header lines).
#
#   bench/search_timing.sh [BUILD_DIR] [BASE] [COPIES]
#
# BASE is a Squish base path without extension (copied, never written);
# prints the best of five runs of each case, in milliseconds.
set -euo pipefail
# A user's default options and colours would change what the program prints.
unset MOORSIFT_OPTIONS MOORSIFT_COLORS

build=${1:-build}
base=${2:-/work/shared/realdata/ru.linux.chainik}
copies=${3:-20}
program="$build/moorsift"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

areas=()
for i in $(seq 1 "$copies"); do
    cp "$base.sqd" "$work/copy$i.sqd"
    cp "$base.sqi" "$work/copy$i.sqi"
    chmod u+w "$work/copy$i.sqd" "$work/copy$i.sqi"
    areas+=("\$$work/copy$i")
done
"$program" -h '' "${areas[0]}" 2>/dev/null | sed '/^Message #/d' > "$work/one.txt"
for i in $(seq 1 "$copies"); do cat "$work/one.txt"; done > "$work/all.txt"
echo "text: $(wc -c < "$work/all.txt") bytes, $(wc -l < "$work/all.txt") lines in $copies areas"

best_ms() {
    local best=""
    for _ in 1 2 3 4 5; do
        local start end ms
        start=$(date +%s%N)
        "$@" > /dev/null 2>&1 || true
        end=$(date +%s%N)
        ms=$(( (end - start) / 1000000 ))
        if [[ -z $best || $ms -lt $best ]]; then best=$ms; fi
    done
    echo "$best"
}

run_case() {
    local name=$1; shift
    local -a options=("$@")
    local ours theirs
    ours=$(best_ms "$program" "${options[@]}" "${areas[@]}")
    theirs=$(best_ms rg --no-config "${options[@]}" "$work/all.txt")
    printf '%-34s moorsift %6s ms   rg %6s ms\n' "$name" "$ours" "$theirs"
}

run_case "rare literal, count" -c zxqvfoo
run_case "rare literal, count, -n" -c -n zxqvfoo
run_case "common word, count" -c linux
run_case "common word, lines" linux
run_case "common word, line numbers" -n linux
run_case "case folded, count" -c -i linux
run_case "inverted, count" -c -v linux
run_case "class and repeat, count" -c '[0-9][0-9]*:[0-9][0-9]*'
