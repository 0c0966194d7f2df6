// Helpers shared by the automaton room's tests: compiling a pattern into a
// record that releases itself, reading its token stream, and running it over
// a text the way the scan does, line by line.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// A readable name for a token: a byte is itself, a class is its members in
// braces ("{^...}" lists the bytes it lacks when it holds most of them), an
// accept marker is "A<k>", an operator or anchor its name.
inline std::string byte_name(int b)
{
    if (b == '\n')
        return "\\n";
    if (b < 32 || b >= 127) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", b);
        return hex;
    }
    return std::string(1, char(b));
}

inline std::string class_name(const ByteSet* set)
{
    int members = 0;
    for (int b = 0; b < 256; ++b)
        members += class_has(b, set) ? 1 : 0;
    bool listed_absent = members > 128;
    std::string name = listed_absent ? "{^" : "{";
    for (int b = 0; b < 256; ++b)
        if ((class_has(b, set) != 0) != listed_absent)
            name += byte_name(b);
    name += '}';
    return name;
}

inline std::string token_name(const Automaton* dfa, Token t)
{
    if (is_byte_token(t))
        return byte_name(t);
    if (is_class_token(t))
        return class_name(&dfa->classes[t - TOK_CLASS_BASE]);
    if (t < 0)
        return std::string("A").append(std::to_string(-1 - t));
    static const char* const names[] = {
        "NOTHING", "RECALL", "BOL",  "PATTERN_BOL", "EOL", "PATTERN_EOL", "WORD_START", "WORD_END",
        "EDGE",    "NOT_EDGE", "OPT", "STAR", "PLUS", "SEQ", "OR", "OPEN", "CLOSE"};
    return names[t - TOK_NOTHING];
}

inline std::string stream_names(const Automaton* dfa, const std::vector<Token>& tokens)
{
    std::string out;
    for (Token t : tokens)
    {
        if (!out.empty())
            out += ' ';
        out += token_name(dfa, t);
    }
    return out;
}

// A leaf set as "<token>@<mask>" entries, the mask in hex and left out when
// it allows every context.
inline std::string leaves_name(const Automaton* dfa, const LeafSet* set)
{
    std::string out;
    for (int32_t i = 0; i < set->count; ++i) {
        const LeafRef& e = set->items[i];
        if (!out.empty())
            out += ' ';
        out += token_name(dfa, dfa->token_stream[e.token_index]);
        if (e.context_mask != 0xFF) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "@%02X", e.context_mask);
            out += hex;
        }
    }
    return out;
}

// Matches a dying program's standard error whose last line is the fatal
// message "moorsift: <message>" (a sanitizer may print warnings before it).
inline testing::Matcher<const std::string&> says(const char* message)
{
    std::string pattern = "(^|\n)moorsift: ";
    for (const char* c = message; *c != 0; ++c) {
        if (std::strchr("\\^$.|?*+()[]{}", *c) != nullptr)
            pattern += '\\';
        pattern += *c;
    }
    pattern += "\n$";
    return testing::ContainsRegex(pattern);
}
