// The lines of a text on which a pattern matches, counted the two ways the
// automaton benchmarks compare: the automaton as the search engine runs it,
// and the C library's re_search line by line.
#pragma once

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <regex.h>

#include <cstdint>
#include <cstring>

#include "automaton/automaton.h"

// [begin, end) is whole lines, with one byte of room at end for the sentinel;
// one run from each line after a match.
inline int64_t automaton_lines(Automaton* dfa, unsigned char* begin, unsigned char* end)
{
    int64_t lines = 0;
    for (unsigned char* p = begin; p < end;) {
        unsigned char* m = run_automaton(dfa, p, end, 0, nullptr, nullptr);
        if (m == nullptr)
            break;
        ++lines;
        p = static_cast<unsigned char*>(std::memchr(m, '\n', size_t(end - m))) + 1;
    }
    return lines;
}

// [begin, end) is whole lines; each is searched without its line feed.
inline int64_t library_lines(re_pattern_buffer* buffer, const char* begin, const char* end)
{
    int64_t lines = 0;
    for (const char* p = begin; p < end;) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        regoff_t length = regoff_t(nl - p);
        if (re_search(buffer, p, length, 0, length, nullptr) >= 0)
            ++lines;
        p = nl + 1;
    }
    return lines;
}
