// The lines of a text on which a pattern matches, counted the two ways the
// automaton benchmarks compare: the automaton as the search engine runs it,
// and the C library's re_search line by line; and the automaton compiled the
// way the program compiles it.
#pragma once

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <regex.h>

#include <cstdint>
#include <cstring>

#include "automaton/automaton.h"

// The pattern compiled with the program's syntax (escaped + and ?, newline
// alternation) in search mode; false when it is rejected.
inline bool compile_like_the_program(const char* pattern, Automaton* dfa, bool fold = false)
{
    const MatcherSettings settings = {SYNTAX_ESCAPED_REPEATS | SYNTAX_NEWLINE_ALTERNATION,
                                      fold ? 1 : 0};
    return compile_automaton(pattern, std::strlen(pattern), &settings, dfa, 1) == nullptr;
}

// [begin, end) is whole lines, with one byte of room at end for the sentinel;
// one run from each line after a match. -1 when the automaton ran out of
// memory.
inline int64_t automaton_lines(AutomatonCache* cache, unsigned char* begin, unsigned char* end)
{
    int64_t lines = 0;
    for (unsigned char* p = begin; p < end;) {
        unsigned char* m = run_automaton(cache, p, end, 0, nullptr, nullptr);
        if (m == nullptr)
            return cache->failure != nullptr ? -1 : lines;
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
