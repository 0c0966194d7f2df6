#!/usr/bin/env bash
# What --charset costs: moorsift over copies of a CP866 Squish base (the real
# base by default), each pattern searched twice, in its CP866 form over the
# stored bytes and typed in UTF-8 with --charset=auto, the two taking turns;
# the best of RUNS of each, their ratio, and whether both counted the same
# lines. The copies are searched on one thread (-j 1), so that the ratio is
# that of the work, not of the machine's free cores.
#
#   bench/charset_timing.sh [BUILD_DIR] [BASE] [COPIES]
#
# BASE is a Squish base path without extension (copied, never written).
# Environment: RUNS (7), LIMIT (1.5): the script fails when a ratio passes it.
set -euo pipefail
# A user's default options and colours would change what the program prints.
unset MOORSIFT_OPTIONS MOORSIFT_COLORS
export LC_ALL=C.UTF-8

build=${1:-build}
base=${2:-/work/shared/realdata/ru.linux.chainik}
copies=${3:-100}
runs=${RUNS:-7}
limit=${LIMIT:-1.5}
program="$build/moorsift"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

areas=()
for i in $(seq 1 "$copies"); do
    cp "$base.sqd" "$work/copy$i.sqd"
    cp "$base.sqi" "$work/copy$i.sqi"
    areas+=("\$$work/copy$i")
done
raw_bytes=$("$program" --no-banner -h '' "${areas[0]}" 2>/dev/null | sed '/^Message #/d' | wc -c)
utf8_bytes=$("$program" --no-banner --charset=auto --default-charset=CP866 -h '' "${areas[0]}" 2>/dev/null |
    sed '/^Message #/d' | wc -c)
echo "text: $((raw_bytes * copies)) bytes stored, $((utf8_bytes * copies)) decoded, in $copies areas"

# The wall time of one run in ms, and its last line of output (the count).
time_once() {
    local start end
    start=$(date +%s%N)
    count=$("$@" 2>/dev/null | tail -n 1) || true
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
}

failures=0
run_case() {
    local name=$1 options=$2 pattern=$3
    local raw_pattern raw_best="" utf8_best="" raw_count utf8_count
    raw_pattern=$(printf '%s' "$pattern" | iconv -f UTF-8 -t CP866)
    local -a opts=()
    read -r -a opts <<< "$options"
    for ((run = 0; run < runs; run++)); do
        time_once "$program" --no-banner -j 1 -c -h "${opts[@]}" "$raw_pattern" "${areas[@]}"
        raw_count=$count
        if [[ -z $raw_best || $ms -lt $raw_best ]]; then raw_best=$ms; fi
        time_once "$program" --no-banner -j 1 -c -h --charset=auto --default-charset=CP866 "${opts[@]}" \
            "$pattern" "${areas[@]}"
        utf8_count=$count
        if [[ -z $utf8_best || $ms -lt $utf8_best ]]; then utf8_best=$ms; fi
    done
    local ratio same=yes
    ratio=$(awk -v a="$utf8_best" -v b="$raw_best" 'BEGIN { printf "%.2f", a / b }')
    [[ $raw_count == "$utf8_count" ]] || same="NO ($raw_count, $utf8_count)"
    local over=""
    if awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r > l) }'; then
        over="  over $limit"
        failures=$((failures + 1))
    fi
    printf '%-24s raw %6s ms   --charset=auto %6s ms   x %s   same %s%s\n' \
        "$name" "$raw_best" "$utf8_best" "$ratio" "$same" "$over"
}

run_case "rare word" "" "zxqvfoo"
run_case "ASCII word" "" "linux"
run_case "Cyrillic word" "" "ядро"
run_case "Cyrillic phrase" "" "привет всем"
run_case "folded ASCII word" "-i" "linux"
run_case "inverted" "-v" "linux"
run_case "class and closure" "" "[0-9][0-9]*:[0-9][0-9]*"
echo "best of $runs runs each, times in ms"
((failures == 0))
