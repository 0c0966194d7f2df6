// The match scan: searches the whole text of one area, buffer by buffer, and
// hands the selected lines (or, with -v, the lines that do not match) to the
// line output.
#include "search/search.h"

#include "search/literal_prefilter.h"
#include "search/must_prefilter.h"

#include <cstring>

#if defined(__SSE2__) && !defined(MOORSIFT_NO_SIMD)
#include <emmintrin.h>
#endif

Automaton search_automaton;
re_pattern_buffer search_regex;

namespace {

// Start and end of the match the verification found; allocated by the regex
// library on first use and reused for every later line.
re_registers match_registers;

// Letters, digits and '_' (ASCII only): the word bytes of the whole-word check
// on the verification path.
bool is_word_byte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The number of line feeds in [begin, end).
int64_t count_lines(const unsigned char* begin, const unsigned char* end)
{
    int64_t count = 0;
    const unsigned char* p = begin;
#if defined(__SSE2__) && !defined(MOORSIFT_NO_SIMD)
    const __m128i feed = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 16) {
        // Up to 255 blocks add their matches (each -1) into byte counters,
        // which are then summed.
        __m128i counters = zero;
        for (int blocks = 0; blocks < 255 && end - p >= 16; ++blocks, p += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(v, feed));
        }
        __m128i sums = _mm_sad_epu8(counters, zero);
        count += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
    }
#endif
    for (; p < end; ++p)
        count += *p == '\n' ? 1 : 0;
    return count;
}

// The start of the line that holds p: just after the last line feed in
// [floor, p), or floor when there is none.
unsigned char* start_of_line(unsigned char* floor, unsigned char* p)
{
    auto* feed = static_cast<unsigned char*>(memrchr(floor, '\n', static_cast<size_t>(p - floor)));
    return feed != nullptr ? feed + 1 : floor;
}

// Just past the line feed that ends the line holding p; every line in the
// buffer ends with one.
unsigned char* end_of_line(unsigned char* p)
{
    return static_cast<unsigned char*>(rawmemchr(p, '\n')) + 1;
}

// A line on which the automaton recognised a match.
struct Candidate {
    unsigned char* start;  // the line, its line feed included
    unsigned char* end;
    int needs_check;  // the match involved a back-reference: the library decides
};

// The automaton search of [begin, end) (whole lines) for the first matching
// line; false when no line of the range matches.
//
// With the prefilter the automaton runs only on the lines that hold the must
// string (or a literal of the set); line_number then counts only the lines it
// saw, unless the prefilter counts lines, when the lines passed over are
// counted too.
bool find_candidate(unsigned char* begin, unsigned char* end, int64_t* line_number, Candidate* found)
{
    if (!run_settings.use_prefilter) {
        unsigned char* m = run_automaton(&search_automaton, begin, end, 0, line_number,
                                         &found->needs_check);
        if (m == nullptr)
            return false;
        found->start = start_of_line(begin, m);
        found->end = end_of_line(m);
        return true;
    }
    const bool counts = run_settings.prefilter_counts_lines;
    unsigned char* from = begin;
    while (from < end) {
        const size_t size = static_cast<size_t>(end - from);
        const unsigned char* must = run_settings.prefilter_literal_set
                                        ? literal_scan(&search_literals, from, size)
                                        : must_scan(from, size);
        if (must == nullptr) {
            if (counts)
                *line_number += count_lines(from, end);
            return false;
        }
        unsigned char* hit = from + (must - from);
        unsigned char* line = start_of_line(from, hit);
        if (counts)
            *line_number += count_lines(from, line);
        unsigned char* next = end_of_line(hit);
        unsigned char saved = *next;  // run_automaton puts its sentinel there
        unsigned char* m = run_automaton(&search_automaton, line, next, 0, line_number,
                                         &found->needs_check);
        *next = saved;
        if (m != nullptr) {
            found->start = line;
            found->end = next;
            return true;
        }
        from = next;
    }
    return false;
}

// The length of a match at s of at most `most` bytes, or -1 when there is
// none. With back-references the library can answer with a match that runs
// past the stop it was given; such an answer is passed over and a nearer
// stop asked for, so that the result always keeps within the bound.
regoff_t match_within(const char* line, regoff_t length, regoff_t s, regoff_t most)
{
    for (regoff_t stop = s + most; stop >= s; --stop) {
        regoff_t len = re_match_2(&search_regex, nullptr, 0, line, length, s, &match_registers, stop);
        if (len < 0)
            return -1;
        if (len <= stop - s)
            return len;
    }
    return -1;
}

// -w on the verification path: the match at s of length len must not touch a
// word byte on either side; shorter matches at the same start are tried when
// only the end touches one. Returns true when some match at s stands alone.
bool word_match_at(const char* line, regoff_t length, regoff_t s, regoff_t len)
{
    if (s > 0 && is_word_byte(static_cast<unsigned char>(line[s - 1])))
        return false;
    while (len > 0) {
        if (s + len < length && is_word_byte(static_cast<unsigned char>(line[s + len])))
            len = match_within(line, length, s, len - 1);
        else
            return true;
    }
    return false;
}

// Whether the line [text, text + text_length) (without its line feed) matches the
// unwrapped pattern under -w and -x, as the regex library decides.
bool verify_line(const unsigned char* text, size_t text_length)
{
    const char* line = reinterpret_cast<const char*>(text);
    auto length = static_cast<regoff_t>(text_length);
    for (regoff_t i = 0; i <= length;) {
        regoff_t s = re_search(&search_regex, line, length, i, length - i, &match_registers);
        if (s < 0)
            return false;
        regoff_t len = match_registers.end[0] - s;
        if (run_settings.match_lines && (s != 0 || len != length))
            return false;
        if (!run_settings.match_words)
            return true;
        if (word_match_at(line, length, s, len))
            return true;
        i = s + 1;
    }
    return false;
}

// Just past the last line feed of [front, end), or null when there is none.
unsigned char* last_line_end(unsigned char* front, unsigned char* end)
{
    auto* feed = static_cast<unsigned char*>(memrchr(front, '\n', static_cast<size_t>(end - front)));
    return feed != nullptr ? feed + 1 : nullptr;
}

// The scan's position within one buffer.
struct BufferScan {
    unsigned char* front;
    unsigned char* limit;           // just past the last line feed of the contents
    unsigned char* search_start;    // where the next automaton search begins
    const unsigned char* unhandled; // first line not yet selected, printed or passed over
    uint64_t handled_number;        // number of the line at unhandled
};

struct AreaScan {
    size_t keep;          // bytes to keep at the next fill
    size_t search_skip;   // offset of the next buffer's search: before it, carried context
    int64_t line_number;  // number of the line at the search position
    uint64_t count;       // selected lines so far
};

// A matching line [line_start, line_end) without -v.
void select_match(AreaScan& a, BufferScan& b, const unsigned char* line_start,
                  const unsigned char* line_end)
{
    a.count += 1;
    print_after_context(&b.unhandled, line_start, &b.handled_number);
    a.line_number = static_cast<int64_t>(
        print_group(line_start, line_end, static_cast<uint64_t>(a.line_number)));
    output_state.pending_after = run_settings.after_context;
}

// A matching line under -v: the lines before it back to unhandled are
// selected; the matching line itself may be owed as after-context.
void select_before_match(AreaScan& a, BufferScan& b, const unsigned char* line_start)
{
    OutputState& o = output_state;
    auto number = static_cast<uint64_t>(a.line_number);
    if (line_start == b.unhandled) {
        if (o.pending_after > 0) {
            o.pending_after -= 1;
            print_line(line_start, number, false);
        }
    } else {
        a.count += print_group(b.unhandled, line_start, b.handled_number) - b.handled_number;
        if (run_settings.after_context > 0) {
            print_line(line_start, number, false);
            o.pending_after = run_settings.after_context - 1;
        }
    }
    a.line_number += 1;
}

// Runs the candidate loop over [search_start, limit).
void scan_lines(AreaScan& a, BufferScan& b)
{
    Candidate line = {};
    while (b.search_start < b.limit &&
           find_candidate(b.search_start, b.limit, &a.line_number, &line)) {
        b.search_start = line.end;
        if (line.needs_check &&
            !verify_line(line.start, static_cast<size_t>(line.end - 1 - line.start))) {
            a.line_number += 1;  // the rejected line is passed over
            continue;
        }
        if (run_settings.invert_match)
            select_before_match(a, b, line.start);
        else
            select_match(a, b, line.start, line.end);
        b.handled_number = static_cast<uint64_t>(a.line_number);
        b.unhandled = line.end;
    }
}

// After the candidate loop: owed after-context, the selected lines of -v at
// the end of the buffer, and what to keep for the next fill.
void finish_buffer(AreaScan& a, BufferScan& b)
{
    SearchBuffer& buf = search_buffer;
    if (run_settings.invert_match && b.limit > b.unhandled) {
        a.count += print_group(b.unhandled, b.limit, b.handled_number) - b.handled_number;
        output_state.pending_after = run_settings.after_context;
        output_state.kept_lines = 0;
        a.search_skip = 0;
        a.keep = buf.length - static_cast<size_t>(b.limit - b.front);
        return;
    }
    if (!run_settings.invert_match)
        print_after_context(&b.unhandled, b.limit, &b.handled_number);
    const unsigned char* p = keep_context(b.limit, b.front + a.search_skip);
    a.search_skip = static_cast<size_t>(b.limit - p);
    a.keep = buf.length - static_cast<size_t>(p - b.front);
}

}  // namespace

uint64_t scan_area()
{
    AreaScan a = {0, 0, 1, 0};
    output_state.pending_after = 0;
    output_state.separator_pending = false;
    output_state.kept_lines = 0;

    while (buffer_fill(a.keep) > 0) {
        SearchBuffer& buf = search_buffer;
        BufferScan b;
        b.front = buf.data;
        b.limit = last_line_end(buf.data, buf.data + buf.length);
        if (b.limit == nullptr) {
            a.keep = buf.length;  // one unfinished line: gather more of it
            continue;
        }
        unsigned char saved = *b.limit;
        output_state.last_output_end = b.front;
        b.search_start = b.front + a.search_skip;
        b.unhandled = b.search_start;
        b.handled_number = static_cast<uint64_t>(a.line_number);

        scan_lines(a, b);
        *b.limit = saved;
        finish_buffer(a, b);
    }
    return a.count;
}
