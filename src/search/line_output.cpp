// Line output: selected lines with their prefixes, the context lines around
// them and the separator line between groups that are not adjacent; under -o
// the matched parts of selected lines instead, and under --color all of it
// with SGR sequences around the matches and the prefixes.
//
// Everything goes through the search's staged output, which also carries
// the per-message header lines, so the order of the calls is the order of
// the output.
#include "search/lines.h"
#include "search/message_marks.h"
#include "search/search_output.h"

#include <cstring>

namespace {

constexpr char GROUP_SEPARATOR[] = "----------\n";

// value in decimal and separator, each in their own colour under --color.
void put_number(StagedOutput* out, const OutputColours* colours, const char* colour, uint64_t value,
                char separator)
{
    char text[DECIMAL_ROOM + 1];
    char* end = text + sizeof text;
    if (colours == nullptr) {
        *--end = separator;
        char* p = decimal_before(end, value);
        put_bytes(out, p, static_cast<size_t>(end + 1 - p));
        return;
    }
    char* p = decimal_before(end, value);
    put_coloured(out, *colours, colour, p, static_cast<size_t>(end - p));
    put_coloured(out, *colours, colours->separator, &separator, 1);
}

// The prefixes of a line at p that are asked for: the area name, the byte
// offset of p plus skip, the line number, each followed by separator.
void print_prefixes(Search* search, const unsigned char* p, size_t skip, uint64_t number,
                    char separator)
{
    const RunSettings& s = *search->settings;
    StagedOutput* out = &search->out;
    const OutputColours* c = s.colours;
    if (search->area_name != nullptr && !s.suppress_names && !s.headings) {
        if (c == nullptr) {
            put_bytes(out, search->area_name, std::strlen(search->area_name));
            put_byte(out, separator);
        } else {
            put_coloured(out, *c, c->area_name, search->area_name, std::strlen(search->area_name));
            put_coloured(out, *c, c->separator, &separator, 1);
        }
    }
    if (s.show_byte_offset) {
        const SearchBuffer& b = search->buffer;
        uint64_t offset = b.bytes_before + static_cast<uint64_t>(p - b.data) + skip;
        put_number(out, c, c != nullptr ? c->byte_offset : nullptr, offset, separator);
    }
    if (s.show_line_numbers)
        put_number(out, c, c != nullptr ? c->line_number : nullptr, number, separator);
}

// -o: every matched part of the selected line [p, p + text_length) on a line
// of its own, with the prefixes (the byte offset that of the part). Empty
// matches are not printed; the search goes on one byte after them.
void print_matched_parts(Search* search, const unsigned char* p, size_t text_length, uint64_t number)
{
    const OutputColours* colours = search->settings->colours;
    StagedOutput* out = &search->out;
    MatchPart part;
    for (size_t from = 0;
         from <= text_length && find_match_part(search, p, text_length, from, &part);) {
        if (part.length == 0) {
            from = part.start + 1;
            continue;
        }
        print_prefixes(search, p, part.start, number, ':');
        if (colours != nullptr)
            put_coloured(out, *colours, colours->selected_match, p + part.start, part.length);
        else
            put_bytes(out, p + part.start, part.length);
        put_byte(out, '\n');
        from = part.start + part.length;
    }
}

// --color: the text of a line, its matches (in selected lines, or under -v
// in context lines: the lines that match) in the match colour and the rest
// in the line colour; the line feed is written plain.
void print_coloured_text(Search* search, const unsigned char* p, size_t text_length, bool selected)
{
    const OutputColours& c = *search->settings->colours;
    StagedOutput* out = &search->out;
    const char* line_colour = selected ? c.selected_line : c.context_line;
    const char* match_colour = selected ? c.selected_match : c.context_match;
    size_t done = 0;
    if (selected != search->settings->invert_match && *match_colour != '\0') {
        MatchPart part;
        for (size_t from = 0;
             from <= text_length && find_match_part(search, p, text_length, from, &part);) {
            if (part.length == 0) {
                from = part.start + 1;
                continue;
            }
            if (part.start > done)
                put_coloured(out, c, line_colour, p + done, part.start - done);
            put_coloured(out, c, match_colour, p + part.start, part.length);
            done = from = part.start + part.length;
        }
    }
    if (done < text_length)
        put_coloured(out, c, line_colour, p + done, text_length - done);
    put_byte(out, '\n');
}

// The group separator line, coloured under --color.
void print_separator(const Search* search, StagedOutput* out)
{
    const RunSettings& s = *search->settings;
    if (s.colours != nullptr) {
        put_coloured(out, *s.colours, s.colours->separator, GROUP_SEPARATOR, sizeof GROUP_SEPARATOR - 2);
        put_byte(out, '\n');
    } else {
        put_bytes(out, GROUP_SEPARATOR, sizeof GROUP_SEPARATOR - 1);
    }
}

void forward_as_separator(void* context, SinkStream, const void* bytes, size_t length)
{
    const OutputSink* sink = static_cast<const OutputSink*>(context);
    sink->write(sink->context, SINK_SEPARATOR, bytes, length);
}

// The separator before an area's first group, which the sink writes only
// when an area before this one printed a group: handed over, after what is
// staged, as writes of its own.
void print_area_separator(Search* search)
{
    put_through(&search->out, nullptr, 0);
    unsigned char room[128];
    StagedOutput separator = {{forward_as_separator, nullptr, &search->out.sink, false}, room, 0,
                              sizeof room};
    print_separator(search, &separator);
    put_through(&separator, nullptr, 0);
}

// The separator before a group that follows another: between groups of one
// search, or, for a sink that takes areas apart, before the area's first.
void separate_group(Search* search, bool first)
{
    if (!first)
        print_separator(search, &search->out);
    else if (search->out.sink.areas_apart)
        print_area_separator(search);
}

}  // namespace

void enter_message(Search* search, const unsigned char* p)
{
    OutputState& o = search->output;
    const RunSettings& s = *search->settings;
    const MessageMark* mark = message_at(search, p);
    const uint64_t serial = mark != nullptr ? mark->serial : 0;
    if (serial == o.heading_serial)
        return;
    if (s.before_context != 0 || s.after_context != 0)
        separate_group(search, o.heading_serial == 0);
    o.heading_serial = serial;
    if (mark != nullptr && mark->has_heading)
        print_heading(search, mark);
}

size_t print_line(Search* search, const unsigned char* p, uint64_t number, bool selected)
{
    const RunSettings& s = *search->settings;
    size_t length = static_cast<size_t>(line_end(p) - p);
    if (s.headings && !s.suppress_lines)
        enter_message(search, p);
    if (s.suppress_lines) {
        // Nothing is printed; the bookkeeping below is the same.
    } else if (s.only_matching) {
        // Context lines are never asked for under -o, nor selected lines under -v.
        if (selected)
            print_matched_parts(search, p, length - 1, number);
    } else if (s.colours != nullptr) {
        print_prefixes(search, p, 0, number, selected ? ':' : '-');
        print_coloured_text(search, p, length - 1, selected);
    } else {
        print_prefixes(search, p, 0, number, selected ? ':' : '-');
        put_bytes(&search->out, p, length);
    }
    search->output.separator_pending = false;
    search->output.last_output_end = p + length;
    return length;
}

void print_area_label(Search* search, const char* name, char separator)
{
    const OutputColours* colours = search->settings->colours;
    StagedOutput* out = &search->out;
    if (colours == nullptr) {
        put_bytes(out, name, std::strlen(name));
        if (separator != '\0')
            put_byte(out, separator);
        return;
    }
    put_coloured(out, *colours, colours->area_name, name, std::strlen(name));
    if (separator != '\0')
        put_coloured(out, *colours, colours->separator, &separator, 1);
}

void print_after_context(Search* search, const unsigned char** from, const unsigned char* to,
                         uint64_t* number)
{
    OutputState& o = search->output;
    while (o.pending_after > 0 && *from < to) {
        if (!in_printed_message(search, *from)) {
            o.pending_after = 0;  // the after-context ends with its message
            return;
        }
        *from += print_line(search, *from, *number, false);
        *number += 1;
        o.pending_after -= 1;
    }
}

uint64_t print_group(Search* search, const unsigned char* run_start, const unsigned char* run_end,
                     uint64_t number)
{
    const RunSettings& s = *search->settings;
    OutputState& o = search->output;
    const unsigned char* p = run_start;
    // Under --heading the before-context stops at the message's first line.
    const unsigned char* floor = o.last_output_end;
    if (s.headings) {
        const unsigned char* message = message_floor(search, run_start);
        floor = message > floor ? message : floor;
    }
    for (uint64_t k = s.before_context; k > 0 && p > floor; --k) {
        p = previous_line(p, floor);
        number -= 1;
    }
    // A group of another message than the last printed is separated from
    // it as its heading is printed.
    if ((s.before_context != 0 || s.after_context != 0) && !s.suppress_lines &&
        (o.separator_pending || p > o.last_output_end) && in_printed_message(search, p))
        separate_group(search, o.first_group);
    o.first_group = false;

    while (p < run_start) {
        p += print_line(search, p, number, false);
        number += 1;
    }
    while (p < run_end) {
        p += print_line(search, p, number, true);
        number += 1;
    }
    return number;
}

// Walking back line by line from limit would cost the whole kept region on
// every fill when before_context is large and nothing is printed. The lines
// carried in from the previous buffer are counted (kept_lines), so once the
// walk reaches them the rest is arithmetic, and at most the lines that leave
// the buffer are walked over.
const unsigned char* keep_context(Search* search, const unsigned char* limit,
                                  const unsigned char* carried)
{
    OutputState& o = search->output;
    const unsigned char* p = limit;
    uint64_t k = search->settings->before_context;
    uint64_t kept = 0;
    // Under --heading no line before the last message's first is context of
    // a line to come.
    const unsigned char* floor = o.last_output_end;
    if (search->settings->headings && limit > o.last_output_end) {
        const unsigned char* message = message_floor(search, limit - 1);
        floor = message > floor ? message : floor;
    }
    while (k > 0 && p > floor && p > carried) {
        p = previous_line(p, o.last_output_end);
        --k;
        ++kept;
    }
    if (k > 0 && p == carried && p > floor) {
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
        for (; p < floor; --kept)
            p = line_end(p);
    }
    if (p > o.last_output_end)
        o.separator_pending = true;
    o.kept_lines = kept;
    return p;
}
