// A pattern compiled by both matchers and a text scanned with it, the way the
// program sets up and verifies a search. The first byte holds the options
// (bit 0 -i, bit 1 -w, bit 2 -x); the pattern runs up to the first NUL, and
// the rest is the text, taken as lines (a final line feed is supplied).
//
// The automaton gets the pattern inside the -w or -x wrapper, the C
// library's regex the pattern as given; a pattern that either rejects ends
// the input, as it would end the program. Every line on which the automaton
// reports a match that needs a back-reference check is verified with the
// library, as the scan does.
//
// What must hold: the scan's sentinel is back in place, a reported match lies
// inside the scanned range, and the lines counted are lines of that range.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <regex.h>

#include "support.h"

#include "automaton/automaton.h"

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char WORD_PREFIX[] = "\\(^\\|[^A-Za-z_]\\)\\(";
constexpr char WORD_SUFFIX[] = "\\)\\([^A-Za-z_]\\|$\\)";
constexpr char LINE_PREFIX[] = "^\\(";
constexpr char LINE_SUFFIX[] = "\\)$";

constexpr uint32_t PROGRAM_SYNTAX = SYNTAX_ESCAPED_REPEATS | SYNTAX_NEWLINE_ALTERNATION;

std::jmp_buf pattern_rejected;
Automaton dfa{};
unsigned char fold_table[256];

std::string automaton_pattern(const std::string& pattern, bool words, bool lines)
{
    if (words)
        return WORD_PREFIX + pattern + WORD_SUFFIX;
    if (lines)
        return LINE_PREFIX + pattern + LINE_SUFFIX;
    return pattern;
}

// Runs the automaton over text (whole lines, with one byte of room after
// them) from the start of each line after a match, and verifies each match
// that needs it with the library.
void scan(std::vector<unsigned char>* text, size_t length, re_pattern_buffer* library)
{
    unsigned char* begin = text->data();
    unsigned char* end = begin + length;
    unsigned char* p = begin;
    int64_t newlines = 0;
    for (size_t i = 0; i < length; ++i)
        newlines += begin[i] == '\n' ? 1 : 0;
    while (p < end) {
        int64_t lines = 0;
        int needs_check = 0;
        unsigned char* match = run_automaton(&dfa, p, end, 0, &lines, &needs_check);
        FUZZ_CHECK(*end == '\n');
        FUZZ_CHECK(lines >= 0 && lines <= newlines);
        if (match == nullptr)
            break;
        FUZZ_CHECK(match >= p && match <= end);
        unsigned char* line_end = static_cast<unsigned char*>(
            std::memchr(match == end ? match - 1 : match, '\n', static_cast<size_t>(end - match) + 1));
        FUZZ_CHECK(line_end != nullptr && line_end < end);
        if (needs_check) {
            unsigned char* line_start = match;
            while (line_start > p && line_start[-1] != '\n')
                --line_start;
            regoff_t n = static_cast<regoff_t>(line_end - line_start);
            re_search(library, reinterpret_cast<const char*>(line_start), n, 0, n, nullptr);
        }
        p = line_end + 1;
    }
}

}  // namespace

// The automaton ends the program through fatal_error on a pattern error; here
// that ends the input instead. The record owns everything the compile had
// allocated, so releasing it afterwards frees all of it.
[[noreturn]] void fatal_error(const char*)
{
    std::longjmp(pattern_rejected, 1);
}

namespace {

struct SearchInput {
    bool fold;
    std::string pattern;  // as given, for the library
    std::string wrapped;  // for the automaton
    std::vector<unsigned char> text;  // whole lines, then one byte of room
    size_t text_length;
};

SearchInput split_input(const uint8_t* data, size_t size)
{
    SearchInput input;
    input.fold = (data[0] & 1) != 0;
    const char* rest = reinterpret_cast<const char*>(data + 1);
    size_t rest_length = size - 1;
    const char* nul = static_cast<const char*>(std::memchr(rest, '\0', rest_length));
    size_t pattern_length = nul != nullptr ? static_cast<size_t>(nul - rest) : rest_length;
    input.pattern.assign(rest, pattern_length);
    input.wrapped = automaton_pattern(input.pattern, (data[0] & 2) != 0, (data[0] & 4) != 0);
    size_t text_start = nul != nullptr ? pattern_length + 1 : rest_length;
    input.text.assign(rest + text_start, rest + rest_length);
    if (input.text.empty() || input.text.back() != '\n')
        input.text.push_back('\n');
    input.text_length = input.text.size();
    input.text.push_back('#');
    return input;
}

void compile_and_scan(SearchInput* input)
{
    // Folding compiles a lowered copy first, which a rejection would leave
    // unfreed; the same pattern unfolded meets every error first.
    set_matcher_syntax(PROGRAM_SYNTAX, 0);
    compile_automaton(input->wrapped.data(), input->wrapped.size(), &dfa, 1);
    if (input->fold) {
        set_matcher_syntax(PROGRAM_SYNTAX, 1);
        compile_automaton(input->wrapped.data(), input->wrapped.size(), &dfa, 1);
    }

    re_pattern_buffer library{};
    library.translate = input->fold ? fold_table : nullptr;
    re_set_syntax(RE_BK_PLUS_QM | RE_NEWLINE_ALT);
    if (re_compile_pattern(input->pattern.data(), input->pattern.size(), &library) == nullptr)
        scan(&input->text, input->text_length, &library);
    library.translate = nullptr;  // ours, not the library's to free
    regfree(&library);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    for (int c = 0; c < 256; ++c)
        fold_table[c] = static_cast<unsigned char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
    SearchInput input = split_input(data, size);
    if (setjmp(pattern_rejected) == 0)
        compile_and_scan(&input);
    release_automaton(&dfa);
    return 0;
}
