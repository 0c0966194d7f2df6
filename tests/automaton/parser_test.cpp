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
    set_matcher_syntax(P, 0);
    reset_automaton(&dfa);
    parse_pattern("a", 1, &dfa);
    parse_pattern("b", 1, &dfa);
    std::vector<Token> tokens(dfa.token_stream, dfa.token_stream + dfa.token_count);
    EXPECT_EQ(stream_names(&dfa, tokens), "a A0 SEQ b A1 SEQ OR");
    EXPECT_EQ(dfa.pattern_count, 2);
    release_automaton(&dfa);
}

using ParserDeathTest = testing::Test;

TEST(ParserDeathTest, GrammarErrors)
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
        EXPECT_EXIT(parse(c.pattern, c.bits), testing::ExitedWithCode(2), says(c.message))
            << c.pattern;
}

TEST(ParserDeathTest, NoSyntaxSelected)
{
    EXPECT_EXIT(
        {
            matcher_settings.syntax_selected = 0;
            Automaton dfa{};
            reset_automaton(&dfa);
            parse_pattern("a", 1, &dfa);
        },
        testing::ExitedWithCode(2), says("No syntax specified"));
}

}  // namespace
