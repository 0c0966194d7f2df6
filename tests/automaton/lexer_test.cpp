// The lexer under the syntax bits and case folding, bracket expressions, and
// class interning.
#include <gtest/gtest.h>

#include <string>

#include "automaton_test_util.h"

namespace {

// The tokens of the pattern by name, or the lexer's error text.
std::string lex(const std::string& pattern, uint32_t bits = PROGRAM_SYNTAX, bool fold = false)
{
    Automaton dfa{};
    reset_automaton(&dfa);
    const MatcherSettings settings = {bits, fold ? 1 : 0};
    ParseContext ctx{};
    ctx.target = &dfa;
    ctx.settings = &settings;
    ctx.cursor = ctx.pattern_start = reinterpret_cast<const unsigned char*>(pattern.data());
    ctx.remaining = pattern.size();
    ctx.at_expression_start = 1;
    std::vector<Token> tokens;
    for (Token t = next_token(&ctx); t != TOK_INPUT_END; t = next_token(&ctx))
        tokens.push_back(t);
    std::string names = ctx.error != nullptr ? ctx.error : stream_names(&dfa, tokens);
    release_automaton(&dfa);
    return names;
}

struct LexCase {
    const char* pattern;
    uint32_t bits;
    bool fold;
    const char* tokens;
};

constexpr uint32_t P = PROGRAM_SYNTAX;

const LexCase lex_cases[] = {
    // The program's syntax: escaped + ? | ( ), bare ones are bytes.
    {"a\\|b", P, false, "a OR b"},
    {"a|b", P, false, "a | b"},
    {"a\\+", P, false, "a PLUS"},
    {"a+", P, false, "a +"},
    {"a\\?b?", P, false, "a OPT b ?"},
    {"\\(ab\\)*", P, false, "OPEN a b CLOSE STAR"},
    {"(ab)", P, false, "( a b )"},
    // Operators with nothing before them are bytes; they stack after one.
    {"*a", P, false, "* a"},
    {"\\(*a\\)", P, false, "OPEN * a CLOSE"},
    {"a\\|\\+", P, false, "a OR +"},
    {"a**", P, false, "a STAR STAR"},
    // "^" anchors only where an expression starts.
    {"^a^", P, false, "BOL a ^"},
    {"a\\|^b", P, false, "a OR BOL b"},
    {"x\n^y", P, false, "x OR BOL y"},
    {"^*", P, false, "BOL *"},
    // Anchors leave "is there an operand" alone: a "*" after a word anchor
    // repeats it when an operand came before.
    {"a\\<*", P, false, "a WORD_START STAR"},
    {"\\<*", P, false, "WORD_START *"},
    // "$" anchors at the end and before a group close or an alternation.
    {"a$", P, false, "a EOL"},
    {"a$b", P, false, "a $ b"},
    {"a$\\|b", P, false, "a EOL OR b"},
    {"\\(a$\\)", P, false, "OPEN a EOL CLOSE"},
    {"a$\nb", P, false, "a $ OR b"},
    // Escapes.
    {"\\0\\1\\9", P, false, "0 RECALL RECALL"},
    {"\\<\\>\\b\\B", P, false, "WORD_START WORD_END EDGE NOT_EDGE"},
    {"\\n\\.\\*\\[\\\\", P, false, "n . * [ \\"},
    {"\\w", P, false, "{0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz}"},
    {".", P, false, "{^\\n}"},
    // Brackets: the first member may be "]" or "-"; no escapes inside.
    {"[]a]", P, false, "{]a}"},
    {"[^]]", P, false, "{^]}"},
    {"[-a]", P, false, "{-a}"},
    {"[a-c\\]", P, false, "{\\abc}"},
    {"[z-a]", P, false, "{}"},
    {"[a-]x]", P, false, "{x}"},
    {"[^\n]", P, false, "{^\\n}"},
    // Case folding, ASCII letters only.
    {"kK", P, true, "{Kk} {Kk}"},
    {"[a-c]", P, true, "{ABCabc}"},
    {"[^a]", P, true, "{^Aa}"},
    {"\xe9[\xc9]", P, true, "\\xe9 {\\xc9}"},
    {"1", P, true, "1"},
    // Bare groups, bare alternation, unescaped repeats.
    {"(a)\\(", SYNTAX_BARE_GROUPS, false, "OPEN a CLOSE ("},
    {"a|b\\|", SYNTAX_BARE_ALTERNATION, false, "a OR b |"},
    {"a+b?\\+", 0, false, "a PLUS b OPT +"},
    {"a$|b", SYNTAX_BARE_ALTERNATION, false, "a EOL OR b"},
    {"(a$)", SYNTAX_BARE_GROUPS, false, "OPEN a EOL CLOSE"},
    // Newline is a byte without newline alternation.
    {"a\nb", SYNTAX_ESCAPED_REPEATS, false, "a \\n b"},
    // Whole-pattern anchors: only first and last.
    {"^a^", SYNTAX_WHOLE_PATTERN_ANCHORS, false, "PATTERN_BOL a ^"},
    {"a\\|^b$", SYNTAX_WHOLE_PATTERN_ANCHORS, false, "a OR ^ b PATTERN_EOL"},
    {"a$\\|b", SYNTAX_WHOLE_PATTERN_ANCHORS, false, "a $ OR b"},
    // Free operators: everywhere.
    {"*a^b$c", SYNTAX_FREE_OPERATORS, false, "STAR a BOL b EOL c"},
    {"\\+a", SYNTAX_FREE_OPERATORS | SYNTAX_ESCAPED_REPEATS, false, "PLUS a"},
};

TEST(Lexer, TokensUnderEachSyntax)
{
    for (const LexCase& c : lex_cases)
        EXPECT_EQ(lex(c.pattern, c.bits, c.fold), c.tokens) << "«" << c.pattern << "» bits " << c.bits;
}

TEST(Lexer, EqualClassesAreStoredOnce)
{
    Automaton dfa{};
    std::vector<Token> tokens = parse_tokens(".[^\n].x[ab][ba]", P, false, &dfa);
    EXPECT_EQ(dfa.class_count, 2);
    EXPECT_EQ(tokens[0], tokens[1]);
    EXPECT_EQ(tokens[0], tokens[3]);
    EXPECT_EQ(tokens[7], tokens[9]);
    EXPECT_NE(tokens[0], tokens[7]);
    release_automaton(&dfa);
}

TEST(Lexer, WordClassInvertedHoldsNewlineUnderscoreAndHighBytes)
{
    Automaton dfa{};
    std::vector<Token> tokens = parse_tokens("\\W", P, false, &dfa);
    const ByteSet* set = &dfa.classes[tokens[0] - TOK_CLASS_BASE];
    for (int b : {int('\n'), int('_'), int(' '), 0x80, 0xFF})
        EXPECT_TRUE(class_has(b, set)) << b;
    for (int b : {'0', 'Z', 'a'})
        EXPECT_FALSE(class_has(b, set)) << b;
    release_automaton(&dfa);
}

TEST(Lexer, LexicalErrors)
{
    for (const char* pattern : {"[", "[^", "[a", "[a-", "[a-]", "x[]", "[^]"})
        EXPECT_EQ(lex(pattern), "Unbalanced [") << pattern;
    for (const char* pattern : {"\\", "ab\\"})
        EXPECT_EQ(lex(pattern), "Unfinished \\ quote") << pattern;
}

}  // namespace
