#!/usr/bin/env bash
# The manual page renders without a warning, and documents every option that
# the program's usage line names and every option, short or long, that its
# --help lists.
#
#   manual_page.sh PAGE PROGRAM
set -euo pipefail
# A user's default options and colours would change what the program prints.
unset MOORSIFT_OPTIONS MOORSIFT_COLORS
page=$1
program=$2

warnings=$(groff -man -ww -z "$page" 2>&1) || { echo "groff failed: $warnings" >&2; exit 1; }
if [[ -n $warnings ]]; then
    echo "groff warns: $warnings" >&2
    exit 1
fi

# The option letters of the usage line, "[-CVbchilnsvwx] [-num] [-A num] ...";
# [-num] stands for the digit options, listed as one entry "-0 ... -9".
usage=$("$program" 2>&1 >/dev/null | while IFS= read -r line; do
    [[ $line == Usage:* ]] && echo "$line"
done) || true
[[ -n $usage ]] || { echo "no usage line from $program" >&2; exit 1; }
letters=""
for word in $usage; do
    if [[ $word == "[-num]" ]]; then
        letters+=09
    elif [[ $word =~ ^\[-([A-Za-z]+)\]?$ ]]; then
        letters+=${BASH_REMATCH[1]}
    fi
done

# The tags of the option list: the line after each .TP in the OPTIONS section.
tags=""
section="" after_tp=0
while IFS= read -r line; do
    if [[ $line == .SH* ]]; then
        section=${line#.SH }
    elif [[ $section == OPTIONS && $line == .TP ]]; then
        after_tp=1
        continue
    elif ((after_tp)); then
        tags+=" $line"
    fi
    after_tp=0
done < "$page"

missing=""
for ((i = 0; i < ${#letters}; i++)); do
    letter=${letters:i:1}
    [[ $tags == *"\\-$letter"* ]] || missing+=" -$letter"
done

# The options of --help: its lines that begin with blanks and a '-' list them,
# as "-m, --max-count=NUM" or "--color[=WHEN], --colour[=WHEN]".
help=$("$program" --no-banner --help) || { echo "no --help from $program" >&2; exit 1; }
while IFS= read -r line; do
    [[ $line =~ ^\ +- ]] || continue
    spellings=${line#"${line%%[! ]*}"}
    spellings=${spellings%%  *}
    for word in ${spellings//,/ }; do
        [[ $word == -* && $word != -NUM ]] || continue  # -NUM: the digits, checked above
        name=${word%%[=[]*}
        # In the page every '-' of the name is written \-, and the name ends there.
        pattern=${name//-/\\\\-}
        [[ $tags =~ ${pattern}([^A-Za-z\\-]|$) ]] || missing+=" $name"
    done
done <<< "$help"
if [[ -n $missing ]]; then
    echo "options without an entry in the page:$missing (tags:$tags)" >&2
    exit 1
fi
