// The match scan: searches the whole text of one area, buffer by buffer, and
// hands the selected lines (or, with -v, the lines that do not match) to the
// line output.
#include "search/search.h"

#include "line_feeds.h"
#include "search/lines.h"
#include "search/literal_prefilter.h"
#include "search/message_marks.h"
#include "search/must_prefilter.h"

#include <cstring>

const char SEARCH_OUT_OF_MEMORY[] = "out of memory";

namespace {

// The number of line feeds in [begin, end).
int64_t count_lines(const unsigned char* begin, const unsigned char* end)
{
    return static_cast<int64_t>(count_line_feeds(begin, static_cast<size_t>(end - begin)));
}

// A line on which the automaton recognised a match.
struct Candidate {
    unsigned char* start;  // the line, its line feed included
    unsigned char* end;
    int needs_check;  // the match involved a back-reference: the library decides
};

// The automaton search of [begin, end) (whole lines) for the first matching
// line; false when no line of the range matches, or when memory ran out
// (cache->failure says so).
//
// With the prefilter the automaton runs only on the lines that hold the must
// string (or a literal of the set); line_number then counts only the lines it
// saw, unless the prefilter counts lines, when the lines passed over are
// counted too. A line that holds a literal of an exact set matches: the
// automaton is not asked.
bool find_candidate(Search* search, unsigned char* begin, unsigned char* end, int64_t* line_number,
                    Candidate* found)
{
    AutomatonCache* cache = &search->cache;
    if (!search->settings->use_prefilter) {
        unsigned char* m = run_automaton(cache, begin, end, 0, line_number, &found->needs_check);
        if (m == nullptr)
            return false;
        found->start = line_start(begin, m);
        found->end = line_end(m);
        return true;
    }
    const bool counts = search->settings->prefilter_counts_lines;
    const MustTables* must_tables = search->pattern->must;
    const LiteralSearch* literals =
        search->settings->prefilter_literal_set ? search->pattern->literals : nullptr;
    unsigned char* from = begin;
    while (from < end) {
        const size_t size = static_cast<size_t>(end - from);
        const unsigned char* must = literals != nullptr ? literal_scan(literals, from, size)
                                                        : must_scan(must_tables, from, size);
        if (must == nullptr) {
            if (counts)
                *line_number += count_lines(from, end);
            return false;
        }
        unsigned char* hit = from + (must - from);
        unsigned char* line = line_start(from, hit);
        if (counts)
            *line_number += count_lines(from, line);
        unsigned char* next = line_end(hit);
        if (literals != nullptr && literals->exact) {
            found->start = line;
            found->end = next;
            found->needs_check = 0;
            return true;
        }
        unsigned char saved = *next;  // run_automaton puts its sentinel there
        unsigned char* m = run_automaton(cache, line, next, 0, line_number, &found->needs_check);
        *next = saved;
        if (m != nullptr) {
            found->start = line;
            found->end = next;
            return true;
        }
        if (cache->failure != nullptr)
            return false;
        from = next;
    }
    return false;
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
    Search* search;
    const RunSettings* settings;
    size_t keep;          // bytes to keep at the next fill
    size_t search_skip;   // offset of the next buffer's search: before it, carried context
    int64_t line_number;  // number of the line at the search position
    uint64_t count;       // selected lines so far
    // -m's count is reached: only owed after-context is still printed, up
    // to the next line that would be selected.
    bool full;
    bool stopped;  // the scan of the area is over
};

bool count_full(const AreaScan& a)
{
    return a.settings->limit_count && a.count >= a.settings->max_count;
}

// The part of the selected run [start, end) (whole lines, -v) that -m still
// lets be selected: end, or the end of the run's (max_count - count)th line.
const unsigned char* allowed_run_end(const AreaScan& a, const unsigned char* start,
                                     const unsigned char* end)
{
    if (!a.settings->limit_count)
        return end;
    const unsigned char* p = start;
    for (uint64_t room = a.settings->max_count - a.count; room > 0 && p < end; --room)
        p = line_end(p);
    return p;
}

// Once the count is full, the scan ends as soon as no after-context is owed.
void stop_when_done(AreaScan& a)
{
    a.full = count_full(a);
    if (a.full && a.search->output.pending_after == 0)
        a.stopped = true;
}

// A matching line [line_start, line_end) without -v.
void select_match(AreaScan& a, BufferScan& b, const unsigned char* start, const unsigned char* end)
{
    print_after_context(a.search, &b.unhandled, start, &b.handled_number);
    if (a.full) {
        a.stopped = true;  // the line would be selected: the after-context ends before it
        return;
    }
    a.count += 1;
    a.line_number = static_cast<int64_t>(
        print_group(a.search, start, end, static_cast<uint64_t>(a.line_number)));
    a.search->output.pending_after = a.settings->after_context;
    stop_when_done(a);
}

// A matching line under -v: the lines before it back to unhandled are
// selected; the matching line itself may be owed as after-context.
void select_before_match(AreaScan& a, BufferScan& b, const unsigned char* start)
{
    OutputState& o = a.search->output;
    auto number = static_cast<uint64_t>(a.line_number);
    if (start == b.unhandled) {
        if (o.pending_after > 0 && !in_printed_message(a.search, start)) {
            o.pending_after = 0;  // under --heading the after-context ends with its message
        } else if (o.pending_after > 0) {
            o.pending_after -= 1;
            print_line(a.search, start, number, false);
        }
    } else {
        // Under -m the count may be full before, or within, the run.
        const unsigned char* run_end = a.full ? b.unhandled : allowed_run_end(a, b.unhandled, start);
        if (run_end > b.unhandled)
            a.count += print_group(a.search, b.unhandled, run_end, b.handled_number) - b.handled_number;
        if (run_end != start) {
            a.stopped = true;
            return;
        }
        if (a.settings->after_context > 0 && in_printed_message(a.search, start)) {
            print_line(a.search, start, number, false);
            o.pending_after = a.settings->after_context - 1;
        }
    }
    a.line_number += 1;
    stop_when_done(a);
}

// Runs the candidate loop over [search_start, limit); stops early when the
// automaton runs out of memory (the cache's failure).
void scan_lines(AreaScan& a, BufferScan& b)
{
    Candidate line = {};
    const VerifyMode mode = {a.settings->match_words, a.settings->match_lines,
                             a.search->pattern->words};
    while (b.search_start < b.limit &&
           find_candidate(a.search, b.search_start, b.limit, &a.line_number, &line)) {
        b.search_start = line.end;
        if (line.needs_check &&
            !verify_line(&a.search->verifier, line.start,
                         static_cast<size_t>(line.end - 1 - line.start), mode)) {
            a.line_number += 1;  // the rejected line is passed over
            continue;
        }
        if (a.settings->invert_match)
            select_before_match(a, b, line.start);
        else
            select_match(a, b, line.start, line.end);
        if (a.stopped)
            return;
        b.handled_number = static_cast<uint64_t>(a.line_number);
        b.unhandled = line.end;
    }
}

// After the candidate loop: owed after-context, the selected lines of -v at
// the end of the buffer, and what to keep for the next fill.
void finish_buffer(AreaScan& a, BufferScan& b)
{
    SearchBuffer& buf = a.search->buffer;
    if (a.settings->invert_match && b.limit > b.unhandled) {
        const unsigned char* run_end = a.full ? b.unhandled : allowed_run_end(a, b.unhandled, b.limit);
        if (run_end > b.unhandled)
            a.count += print_group(a.search, b.unhandled, run_end, b.handled_number) - b.handled_number;
        if (run_end != b.limit) {
            a.stopped = true;
            return;
        }
        a.search->output.pending_after = a.settings->after_context;
        stop_when_done(a);
        a.search->output.kept_lines = 0;
        a.search_skip = 0;
        a.keep = buf.length - static_cast<size_t>(b.limit - b.front);
        return;
    }
    if (!a.settings->invert_match) {
        print_after_context(a.search, &b.unhandled, b.limit, &b.handled_number);
        stop_when_done(a);
    }
    const unsigned char* p = keep_context(a.search, b.limit, b.front + a.search_skip);
    a.search_skip = static_cast<size_t>(b.limit - p);
    a.keep = buf.length - static_cast<size_t>(p - b.front);
}

}  // namespace

const char* scan_area(Search* search, uint64_t* selected)
{
    AreaScan a = {search, search->settings, 0, 0, 1, 0, false, false};
    OutputState& o = search->output;
    search->cache.failure = nullptr;  // the cache is the search's: a failure belongs to one scan
    const bool ahead =
        search->read_ahead && search->source.area != nullptr && start_read_ahead(search);
    // Without memory for the verifier's scratch the library verifies alone.
    (void)line_verifier_init(&search->verifier, &search->regex, search->pattern->backref);
    const char* failure = nullptr;
    o.pending_after = 0;
    o.separator_pending = false;
    o.kept_lines = 0;

    a.stopped = count_full(a);  // -m 0: nothing is read
    SearchBuffer& buf = search->buffer;
    while (!a.stopped) {
        size_t added = 0;
        if (!buffer_fill(&buf, &search->text, a.keep, &added) || search->marks.failed) {
            failure = SEARCH_OUT_OF_MEMORY;
            break;
        }
        if (added == 0)
            break;
        BufferScan b;
        b.front = buf.data;
        b.limit = last_line_end(buf.data, buf.data + buf.length);
        if (b.limit == nullptr) {
            a.keep = buf.length;  // one unfinished line: gather more of it
            continue;
        }
        unsigned char saved = *b.limit;
        o.last_output_end = b.front;
        b.search_start = b.front + a.search_skip;
        b.unhandled = b.search_start;
        b.handled_number = static_cast<uint64_t>(a.line_number);

        scan_lines(a, b);
        *b.limit = saved;
        failure = search->cache.failure;
        if (failure != nullptr)
            break;
        if (!a.stopped)
            finish_buffer(a, b);
    }
    if (ahead)
        stop_read_ahead(search);
    line_verifier_release(&search->verifier);
    *selected = a.count;
    return failure;
}
