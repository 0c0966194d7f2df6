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

# The CPU time (user and system) of the shell's finished children so far,
# in ms, into children_ms: the second line of `times`, which must run in
# this shell (a subshell counts only its own children).
children_cpu_ms() {
    times > "$work/times"
    children_ms=$(awk 'function ms(t,  m) { m = t; sub(/m.*/, "", m); sub(/^[0-9]+m/, "", t); sub(/s$/, "", t); return (m * 60 + t) * 1000 }
        NR == 2 { printf "%d", ms($1) + ms($2) }' "$work/times")
}

# The wall time of one run in ms, its CPU time in ms (cpu), and its last
# line of output (the count). The CPU time is what the run itself costs; on
# a busy machine the wall time also holds the waits for a core.
time_once() {
    local start end cpu_start
    children_cpu_ms
    cpu_start=$children_ms
    start=$(date +%s%N)
    count=$("$@" 2>/dev/null | tail -n 1) || true
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    children_cpu_ms
    cpu=$((children_ms - cpu_start))
}

failures=0
run_case() {
    local name=$1 options=$2 pattern=$3
    local raw_pattern raw_best="" utf8_best="" raw_cpu="" utf8_cpu="" raw_count utf8_count
    raw_pattern=$(printf '%s' "$pattern" | iconv -f UTF-8 -t CP866)
    local -a opts=()
    read -r -a opts <<< "$options"
    for ((run = 0; run < runs; run++)); do
        time_once "$program" --no-banner -j 1 -c -h "${opts[@]}" "$raw_pattern" "${areas[@]}"
        raw_count=$count
        if [[ -z $raw_best || $ms -lt $raw_best ]]; then raw_best=$ms; fi
        if [[ -z $raw_cpu || $cpu -lt $raw_cpu ]]; then raw_cpu=$cpu; fi
        time_once "$program" --no-banner -j 1 -c -h --charset=auto --default-charset=CP866 "${opts[@]}" \
            "$pattern" "${areas[@]}"
        utf8_count=$count
        if [[ -z $utf8_best || $ms -lt $utf8_best ]]; then utf8_best=$ms; fi
        if [[ -z $utf8_cpu || $cpu -lt $utf8_cpu ]]; then utf8_cpu=$cpu; fi
    done
    local ratio cpu_ratio same=yes
    ratio=$(awk -v a="$utf8_best" -v b="$raw_best" 'BEGIN { printf "%.2f", a / b }')
    cpu_ratio=$(awk -v a="$utf8_cpu" -v b="$raw_cpu" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    [[ $raw_count == "$utf8_count" ]] || same="NO ($raw_count, $utf8_count)"
    local over=""
    if awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r > l) }'; then
        over="  over $limit"
        failures=$((failures + 1))
    fi
    printf '%-20s raw %4s ms   --charset=auto %4s ms   x %s   CPU %4s / %4s ms   x %s   same %s%s\n' \
        "$name" "$raw_best" "$utf8_best" "$ratio" "$raw_cpu" "$utf8_cpu" "$cpu_ratio" "$same" "$over"
}

run_case "rare word" "" "zxqvfoo"
run_case "ASCII word" "" "linux"
run_case "Cyrillic word" "" "ядро"
run_case "Cyrillic phrase" "" "привет всем"
run_case "folded ASCII word" "-i" "linux"
run_case "inverted" "-v" "linux"
run_case "class and closure" "" "[0-9][0-9]*:[0-9][0-9]*"
echo "best of $runs runs each, wall and CPU times in ms; the limit applies to the wall times"
((failures == 0))
