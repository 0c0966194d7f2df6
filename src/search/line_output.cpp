// Line output: selected lines with their prefixes, the context lines around
// them and the separator line between groups that are not adjacent.
//
// Everything goes through standard output's buffer, the stream on which the
// message reader prints its per-message header lines, so the order of the
// calls is the order of the output.
#include "search/search.h"

#include <cstdio>
#include <cstring>

OutputState output_state = {nullptr, false, true, 0, 0};

namespace {

constexpr char GROUP_SEPARATOR[] = "----------\n";

// Just past the line feed of the line at p. Every line in the buffer ends
// with one (the buffer supplies a final line feed).
const unsigned char* line_end(const unsigned char* p)
{
    return static_cast<const unsigned char*>(rawmemchr(p, '\n')) + 1;
}

// The start of the line before the one that starts at p, never before floor
// (p > floor, and the byte before p is a line feed).
const unsigned char* previous_line(const unsigned char* p, const unsigned char* floor)
{
    const unsigned char* feed =
        static_cast<const unsigned char*>(memrchr(floor, '\n', static_cast<size_t>(p - 1 - floor)));
    return feed != nullptr ? feed + 1 : floor;
}

// Writes value in decimal followed by separator, in one call.
void put_number(uint64_t value, char separator)
{
    char text[24];
    char* end = text + sizeof text;
    char* p = end;
    *--p = separator;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    fwrite_unlocked(p, 1, static_cast<size_t>(end - p), stdout);
}

}  // namespace

size_t print_line(const unsigned char* p, uint64_t number, bool selected)
{
    const RunSettings& s = run_settings;
    size_t length = static_cast<size_t>(line_end(p) - p);
    if (!s.suppress_lines) {
        char separator = selected ? ':' : '-';
        if (run_state.area_name != nullptr && !s.suppress_names) {
            fputs_unlocked(run_state.area_name, stdout);
            putc_unlocked(separator, stdout);
        }
        if (s.show_byte_offset)
            put_number(search_buffer.bytes_before + static_cast<uint64_t>(p - search_buffer.data),
                       separator);
        if (s.show_line_numbers)
            put_number(number, separator);
        fwrite_unlocked(p, 1, length, stdout);
    }
    output_state.separator_pending = false;
    output_state.last_output_end = p + length;
    return length;
}

void print_after_context(const unsigned char** from, const unsigned char* to, uint64_t* number)
{
    OutputState& o = output_state;
    while (o.pending_after > 0 && *from < to) {
        *from += print_line(*from, *number, false);
        *number += 1;
        o.pending_after -= 1;
    }
}

uint64_t print_group(const unsigned char* run_start, const unsigned char* run_end, uint64_t number)
{
    const RunSettings& s = run_settings;
    OutputState& o = output_state;
    const unsigned char* p = run_start;
    for (uint64_t k = s.before_context; k > 0 && p > o.last_output_end; --k) {
        p = previous_line(p, o.last_output_end);
        number -= 1;
    }
    if ((s.before_context != 0 || s.after_context != 0) && !s.suppress_lines && !o.first_group &&
        (o.separator_pending || p > o.last_output_end))
        fwrite_unlocked(GROUP_SEPARATOR, 1, sizeof GROUP_SEPARATOR - 1, stdout);
    o.first_group = false;

    while (p < run_start) {
        p += print_line(p, number, false);
        number += 1;
    }
    while (p < run_end) {
        p += print_line(p, number, true);
        number += 1;
    }
    return number;
}

// Walking back line by line from limit would cost the whole kept region on
// every fill when before_context is large and nothing is printed. The lines
// carried in from the previous buffer are counted (kept_lines), so once the
// walk reaches them the rest is arithmetic, and at most the lines that leave
// the buffer are walked over.
const unsigned char* keep_context(const unsigned char* limit, const unsigned char* carried)
{
    OutputState& o = output_state;
    const unsigned char* p = limit;
    uint64_t k = run_settings.before_context;
    uint64_t kept = 0;
    while (k > 0 && p > o.last_output_end && p > carried) {
        p = previous_line(p, o.last_output_end);
        --k;
        ++kept;
    }
    if (k > 0 && p == carried && p > o.last_output_end) {
        // last_output_end is then the buffer front: nothing of this buffer
        // was printed, and the carried lines are all still unprinted.
        if (k >= o.kept_lines) {
            kept += o.kept_lines;
            p = o.last_output_end;
        } else {
            kept += k;
            p = o.last_output_end;
            for (uint64_t drop = o.kept_lines - k; drop > 0; --drop)
                p = line_end(p);
        }
    }
    if (p > o.last_output_end)
        o.separator_pending = true;
    o.kept_lines = kept;
    return p;
}
