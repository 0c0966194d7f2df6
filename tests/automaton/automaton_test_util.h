// Helpers shared by the automaton room's tests: compiling a pattern into a
// record that releases itself (with a cache to run it in), reading its token
// stream, and running it over a text the way the scan does, line by line.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "automaton/automaton_internal.h"

// The syntax the program selects: escaped + and ?, newline alternation.
constexpr uint32_t PROGRAM_SYNTAX = SYNTAX_ESCAPED_REPEATS | SYNTAX_NEWLINE_ALTERNATION;

// A compiled pattern and one cache over it. A pattern that does not compile
// fails the test; compile_error() is for those.
struct Compiled {
    Automaton dfa{};
    AutomatonCache cache{};

    explicit Compiled(const std::string& pattern, bool fold = false,
                      uint32_t bits = PROGRAM_SYNTAX, int search_mode = 1)
    {
        const MatcherSettings settings = {bits, fold ? 1 : 0};
        const char* error =
            compile_automaton(pattern.data(), pattern.size(), &settings, &dfa, search_mode);
        EXPECT_EQ(error, nullptr) << "«" << pattern << "»: " << error;
        init_automaton_cache(&cache, &dfa);
    }
    ~Compiled()
    {
        release_automaton_cache(&cache);
        release_automaton(&dfa);
    }
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;
};

// The error text compile_automaton gives for the pattern ("" when it
// compiles); the record it leaves must be empty.
inline std::string compile_error(const std::string& pattern, bool fold = false,
                                 uint32_t bits = PROGRAM_SYNTAX)
{
    const MatcherSettings settings = {bits, fold ? 1 : 0};
    Automaton dfa{};
    const char* error = compile_automaton(pattern.data(), pattern.size(), &settings, &dfa, 1);
    if (error != nullptr) {
        EXPECT_EQ(dfa.token_stream, nullptr) << pattern;
        EXPECT_EQ(dfa.follow_sets, nullptr) << pattern;
        EXPECT_EQ(dfa.must_length, 0) << pattern;
    }
    release_automaton(&dfa);
    return error != nullptr ? error : "";
}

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
inline std::vector<int64_t> matching_lines(AutomatonCache* cache, const std::string& text,
                                           bool* sentinel_kept = nullptr)
{
    ScanText scan(text);
    std::vector<int64_t> lines;
    int64_t line = 0;
    unsigned char* p = scan.begin();
    bool kept = true;
    while (p < scan.end()) {
        unsigned char* m = run_automaton(cache, p, scan.end(), 0, &line, nullptr);
        kept = kept && *scan.end() == '\n';
        EXPECT_EQ(cache->failure, nullptr);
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
    return matching_lines(&c.cache, text);
}

// The token stream of a parse alone, without the position analysis.
inline std::vector<Token> parse_tokens(const std::string& pattern, uint32_t bits = PROGRAM_SYNTAX,
                                       bool fold = false, Automaton* keep = nullptr)
{
    Automaton dfa{};
    const MatcherSettings settings = {bits, fold ? 1 : 0};
    reset_automaton(&dfa);
    const char* error = parse_pattern(pattern.data(), pattern.size(), &settings, &dfa);
    EXPECT_EQ(error, nullptr) << "«" << pattern << "»: " << error;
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
        if (e.context_mask != CONTEXT_ANY) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "@%02X", e.context_mask);
            out += hex;
        }
    }
    return out;
}

// The whole set of leaves of a cache's state by name: in a search, its own
// with the start state's, which it holds without listing them.
inline std::string state_leaves(const AutomatonCache* cache, StateId s)
{
    const Automaton* dfa = cache->dfa;
    const LeafSet* own = &cache->state_table[s].leaves;
    if (!dfa->search_mode)
        return leaves_name(dfa, own);
    std::vector<LeafRef> items(size_t(own->count + dfa->start_leaves.count));
    LeafSet all{items.data(), 0};
    leafset_merge(own, &dfa->start_leaves, &all);
    return leaves_name(dfa, &all);
}
