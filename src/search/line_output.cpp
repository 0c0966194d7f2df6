// Line output: selected lines with their prefixes, the context lines around
// them and the separator line between groups that are not adjacent; under -o
// the matched parts of selected lines instead, and under --color all of it
// with SGR sequences around the matches and the prefixes.
//
// Everything goes through standard output's buffer, the stream on which the
// message reader prints its per-message header lines, so the order of the
// calls is the order of the output.
#include "search/search.h"

#include <cinttypes>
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

// Writes length bytes of text inside the SGR sequences of colour, or plain
// when colour is empty.
void put_coloured(const OutputColours& colours, const char* colour, const void* text, size_t length)
{
    if (*colour == '\0') {
        fwrite_unlocked(text, 1, length, stdout);
        return;
    }
    const char* erase = colours.erase_line ? "\33[K" : "";
    std::fprintf(stdout, "\33[%sm%s", colour, erase);
    fwrite_unlocked(text, 1, length, stdout);
    std::fprintf(stdout, "\33[m%s", erase);
}

// put_number under --color: the number and its separator each in their own.
void put_coloured_number(const OutputColours& colours, const char* colour, uint64_t value,
                         char separator)
{
    char text[24];
    int n = std::snprintf(text, sizeof text, "%" PRIu64, value);
    put_coloured(colours, colour, text, static_cast<size_t>(n));
    put_coloured(colours, colours.separator, &separator, 1);
}

// The prefixes of a line at p that are asked for: the area name, the byte
// offset of p plus skip, the line number, each followed by separator.
void print_prefixes(const unsigned char* p, size_t skip, uint64_t number, char separator)
{
    const RunSettings& s = run_settings;
    uint64_t offset = search_buffer.bytes_before + static_cast<uint64_t>(p - search_buffer.data) + skip;
    if (s.colours == nullptr) {
        if (run_state.area_name != nullptr && !s.suppress_names) {
            fputs_unlocked(run_state.area_name, stdout);
            putc_unlocked(separator, stdout);
        }
        if (s.show_byte_offset)
            put_number(offset, separator);
        if (s.show_line_numbers)
            put_number(number, separator);
        return;
    }
    const OutputColours& c = *s.colours;
    if (run_state.area_name != nullptr && !s.suppress_names) {
        put_coloured(c, c.area_name, run_state.area_name, std::strlen(run_state.area_name));
        put_coloured(c, c.separator, &separator, 1);
    }
    if (s.show_byte_offset)
        put_coloured_number(c, c.byte_offset, offset, separator);
    if (s.show_line_numbers)
        put_coloured_number(c, c.line_number, number, separator);
}

// -o: every matched part of the selected line [p, p + text_length) on a line
// of its own, with the prefixes (the byte offset that of the part). Empty
// matches are not printed; the search goes on one byte after them.
void print_matched_parts(const unsigned char* p, size_t text_length, uint64_t number)
{
    const OutputColours* colours = run_settings.colours;
    MatchPart part;
    for (size_t from = 0; from <= text_length && find_match_part(p, text_length, from, &part);) {
        if (part.length == 0) {
            from = part.start + 1;
            continue;
        }
        print_prefixes(p, part.start, number, ':');
        if (colours != nullptr)
            put_coloured(*colours, colours->selected_match, p + part.start, part.length);
        else
            fwrite_unlocked(p + part.start, 1, part.length, stdout);
        putc_unlocked('\n', stdout);
        from = part.start + part.length;
    }
}

// --color: the text of a line, its matches (in selected lines, or under -v
// in context lines: the lines that match) in the match colour and the rest
// in the line colour; the line feed is written plain.
void print_coloured_text(const unsigned char* p, size_t text_length, bool selected)
{
    const OutputColours& c = *run_settings.colours;
    const char* line_colour = selected ? c.selected_line : c.context_line;
    const char* match_colour = selected ? c.selected_match : c.context_match;
    size_t done = 0;
    if (selected != run_settings.invert_match && *match_colour != '\0') {
        MatchPart part;
        for (size_t from = 0; from <= text_length && find_match_part(p, text_length, from, &part);) {
            if (part.length == 0) {
                from = part.start + 1;
                continue;
            }
            if (part.start > done)
                put_coloured(c, line_colour, p + done, part.start - done);
            put_coloured(c, match_colour, p + part.start, part.length);
            done = from = part.start + part.length;
        }
    }
    if (done < text_length)
        put_coloured(c, line_colour, p + done, text_length - done);
    putc_unlocked('\n', stdout);
}

}  // namespace

size_t print_line(const unsigned char* p, uint64_t number, bool selected)
{
    const RunSettings& s = run_settings;
    size_t length = static_cast<size_t>(line_end(p) - p);
    if (s.suppress_lines) {
        // Nothing is printed; the bookkeeping below is the same.
    } else if (s.only_matching) {
        // Context lines are never asked for under -o, nor selected lines under -v.
        if (selected)
            print_matched_parts(p, length - 1, number);
    } else if (s.colours != nullptr) {
        print_prefixes(p, 0, number, selected ? ':' : '-');
        print_coloured_text(p, length - 1, selected);
    } else {
        print_prefixes(p, 0, number, selected ? ':' : '-');
        fwrite_unlocked(p, 1, length, stdout);
    }
    output_state.separator_pending = false;
    output_state.last_output_end = p + length;
    return length;
}

void print_area_label(const char* name, char separator)
{
    const OutputColours* colours = run_settings.colours;
    if (colours == nullptr) {
        fputs_unlocked(name, stdout);
        if (separator != '\0')
            putc_unlocked(separator, stdout);
        return;
    }
    put_coloured(*colours, colours->area_name, name, std::strlen(name));
    if (separator != '\0')
        put_coloured(*colours, colours->separator, &separator, 1);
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
        (o.separator_pending || p > o.last_output_end)) {
        if (s.colours != nullptr) {
            put_coloured(*s.colours, s.colours->separator, GROUP_SEPARATOR, sizeof GROUP_SEPARATOR - 2);
            putc_unlocked('\n', stdout);
        } else {
            fwrite_unlocked(GROUP_SEPARATOR, 1, sizeof GROUP_SEPARATOR - 1, stdout);
        }
    }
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
