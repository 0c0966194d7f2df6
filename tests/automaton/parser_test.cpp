// The parser: postfix streams, their leaf count and stack depth, and the
// grammar's errors.
#include <gtest/gtest.h>

#include <string>

#include "automaton_test_util.h"

namespace {

std::string parse(const std::string& pattern, uint32_t bits = PROGRAM_SYNTAX)
{
    Automaton dfa{};
    std::vector<Token> tokens = parse_tokens(pattern, bits, false, &dfa);
    std::string names = stream_names(&dfa, tokens);
    release_automaton(&dfa);
    return names;
}

struct ParseCase {
    const char* pattern;
    uint32_t bits;
    const char* stream;
};

constexpr uint32_t P = PROGRAM_SYNTAX;

const ParseCase parse_cases[] = {
    {"ab*", P, "a b STAR SEQ A0 SEQ"},
    {"a\\|b", P, "a b OR A0 SEQ"},
    {"", P, "NOTHING A0 SEQ"},
    {"^a", P, "BOL a SEQ A0 SEQ"},
    {"\\(\\)", P, "NOTHING A0 SEQ"},
    {"a\\|", P, "a NOTHING OR A0 SEQ"},
    {"a\\|b\\|c", P, "a b OR c OR A0 SEQ"},
    {"ab\\|cd", P, "a b SEQ c d SEQ OR A0 SEQ"},
    {"a\\(b\\|c\\)*d", P, "a b c OR STAR SEQ d SEQ A0 SEQ"},
    {"a**\\?", P, "a STAR STAR OPT A0 SEQ"},
    {"x\ny", P, "x y OR A0 SEQ"},
    {"a\\1", P, "a RECALL SEQ A0 SEQ"},
    // A whole-pattern start anchor applies to every alternative, the end
    // anchor too.
    {"^a\\|b$", SYNTAX_WHOLE_PATTERN_ANCHORS, "BOL a b OR SEQ EOL SEQ A0 SEQ"},
    // Free operators: a repetition with nothing before it repeats nothing.
    {"*a", SYNTAX_FREE_OPERATORS, "NOTHING STAR a SEQ A0 SEQ"},
};

TEST(Parser, PostfixStreams)
{
    for (const ParseCase& c : parse_cases)
        EXPECT_EQ(parse(c.pattern, c.bits), c.stream) << "«" << c.pattern << "»";
}

TEST(Parser, CountsLeavesAndDepth)
{
    struct {
        const char* pattern;
        int32_t leaves;
        int32_t depth;
    } cases[] = {
        {"ab", 3, 2},          // a, b and the accept marker
        {"", 1, 2},            // the empty operand deepens but is no leaf
        {"a\\(b\\(c\\)\\)", 4, 3},
        {"a\\|b\\|c\\|d", 5, 2},
    };
    for (const auto& c : cases) {
        Automaton dfa{};
        parse_tokens(c.pattern, P, false, &dfa);
        EXPECT_EQ(dfa.leaf_count, c.leaves) << c.pattern;
        EXPECT_EQ(dfa.max_depth, c.depth) << c.pattern;
        release_automaton(&dfa);
    }
}

// Several patterns in one record become alternatives, each with its marker.
TEST(Parser, LaterPatternsAlternate)
{
    Automaton dfa{};
    const MatcherSettings settings = {P, 0};
    reset_automaton(&dfa);
    ASSERT_EQ(parse_pattern("a", 1, &settings, &dfa), nullptr);
    ASSERT_EQ(parse_pattern("b", 1, &settings, &dfa), nullptr);
    std::vector<Token> tokens(dfa.token_stream, dfa.token_stream + dfa.token_count);
    EXPECT_EQ(stream_names(&dfa, tokens), "a A0 SEQ b A1 SEQ OR");
    EXPECT_EQ(dfa.pattern_count, 2);
    release_automaton(&dfa);
}

// The error text of a parse alone.
std::string parse_error(const std::string& pattern, uint32_t bits)
{
    Automaton dfa{};
    const MatcherSettings settings = {bits, 0};
    reset_automaton(&dfa);
    const char* error = parse_pattern(pattern.data(), pattern.size(), &settings, &dfa);
    release_automaton(&dfa);
    return error != nullptr ? error : "";
}

TEST(Parser, GrammarErrors)
{
    struct {
        const char* pattern;
        uint32_t bits;
        const char* message;
    } cases[] = {
        {"\\(a", P, "Unbalanced ("},
        {"\\(\\(a\\)", P, "Unbalanced ("},
        {"a\\)", P, "Unbalanced )"},
        {"\\)", P, "Unbalanced )"},
        // Under whole-pattern anchors nothing may follow the end anchor, and
        // the end anchor cannot stand inside a group.
        {"a$b", SYNTAX_WHOLE_PATTERN_ANCHORS | SYNTAX_FREE_OPERATORS, "Unbalanced )"},
        {"\\(a$\\)", SYNTAX_WHOLE_PATTERN_ANCHORS | SYNTAX_FREE_OPERATORS, "Unbalanced ("},
        // A start anchor that is free to stand anywhere but only means
        // something first is refused the same way.
        {"a^b", SYNTAX_WHOLE_PATTERN_ANCHORS | SYNTAX_FREE_OPERATORS, "Unbalanced )"},
        {"\\(^b\\)", SYNTAX_WHOLE_PATTERN_ANCHORS | SYNTAX_FREE_OPERATORS, "Unbalanced ("},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_error(c.pattern, c.bits), c.message) << c.pattern;
}

TEST(Parser, NoSyntaxSelected)
{
    Automaton dfa{};
    reset_automaton(&dfa);
    EXPECT_STREQ(parse_pattern("a", 1, nullptr, &dfa), "No syntax specified");
    release_automaton(&dfa);
}

}  // namespace
