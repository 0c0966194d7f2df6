// Helpers shared by the automaton room's tests: compiling a pattern into a
// record that releases itself, reading its token stream, and running it over
// a text the way the scan does, line by line.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "automaton/automaton_internal.h"

// The syntax the program selects: escaped + and ?, newline alternation.
constexpr uint32_t PROGRAM_SYNTAX = SYNTAX_ESCAPED_REPEATS | SYNTAX_NEWLINE_ALTERNATION;

struct Compiled {
    Automaton dfa{};

    explicit Compiled(const std::string& pattern, bool fold = false,
                      uint32_t bits = PROGRAM_SYNTAX, int search_mode = 1)
    {
        set_matcher_syntax(bits, fold);
        compile_automaton(pattern.data(), pattern.size(), &dfa, search_mode);
    }
    ~Compiled() { release_automaton(&dfa); }
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;
};

// A text of whole lines held with one byte of room for the scan's sentinel.
struct ScanText {
    std::vector<unsigned char> bytes;

    explicit ScanText(const std::string& text) : bytes(text.begin(), text.end())
    {
        bytes.push_back('#');
    }
    unsigned char* begin() { return bytes.data(); }
    unsigned char* end() { return bytes.data() + bytes.size() - 1; }
};

// Numbers (from 0) of the lines of `text` on which the automaton finds a
// match, found as the scan finds them: one run from each line after a match.
// `text` is whole lines. Also checks what every call must leave behind.
inline std::vector<int64_t> matching_lines(Automaton* dfa, const std::string& text,
                                           bool* sentinel_kept = nullptr)
{
    ScanText scan(text);
    std::vector<int64_t> lines;
    int64_t line = 0;
    unsigned char* p = scan.begin();
    bool kept = true;
    while (p < scan.end()) {
        unsigned char* m = run_automaton(dfa, p, scan.end(), 0, &line, nullptr);
        kept = kept && *scan.end() == '\n';
        if (m == nullptr)
            break;
        lines.push_back(line);
        p = static_cast<unsigned char*>(std::memchr(m, '\n', size_t(scan.end() - m))) + 1;
        ++line;
    }
    if (sentinel_kept != nullptr)
        *sentinel_kept = kept;
    return lines;
}

inline std::vector<int64_t> matching_lines(const std::string& pattern, const std::string& text,
                                           bool fold = false)
{
    Compiled c(pattern, fold);
    return matching_lines(&c.dfa, text);
}

// The token stream of a parse alone, without the position analysis.
inline std::vector<Token> parse_tokens(const std::string& pattern, uint32_t bits = PROGRAM_SYNTAX,
                                       bool fold = false, Automaton* keep = nullptr)
{
    Automaton dfa{};
    set_matcher_syntax(bits, fold);
    reset_automaton(&dfa);
    parse_pattern(pattern.data(), pattern.size(), &dfa);
    std::vector<Token> tokens(dfa.token_stream, dfa.token_stream + dfa.token_count);
    if (keep != nullptr)
        *keep = dfa;
    else
        release_automaton(&dfa);
    return tokens;
}
