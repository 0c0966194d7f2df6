// Must-string extraction: the list operations, the strings derived from
// patterns and from streams the parser never writes, and the extraction's
// behaviour when memory runs out.
#include "automaton/must_string.h"
#include "automaton_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::string> entries(char** list)
{
    std::vector<std::string> out;
    for (size_t i = 0; list[i] != nullptr; i++)
        out.push_back(list[i]);
    return out;
}

char** list_of(const std::vector<std::string>& strings)
{
    char** list = new_list();
    for (const std::string& s : strings)
        list = list_add(list, s.c_str(), s.size());
    return list;
}

TEST(MustLists, AddingDropsWhatTheNewStringContains)
{
    char** list = list_of({"a", "x", "b"});
    list = list_add(list, "abcdef", 3);
    EXPECT_EQ(entries(list), (std::vector<std::string>{"x", "abc"}));
    list = list_add(list, "b", 1);  // already inside "abc"
    EXPECT_EQ(entries(list), (std::vector<std::string>{"x", "abc"}));
    free_list(list);
}

TEST(MustLists, CommonSubstringsKeepTheLongestRunFromEachStart)
{
    struct Case {
        const char* left;
        const char* right;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"abcd", "xbcy", {"bc"}},
        {"foo", "bar", {}},
        {"abxcd", "cdyab", {"ab", "cd"}},
        {"aab", "ab", {"ab"}},
    };
    for (const Case& c : cases) {
        char** list = common_substrings(c.left, c.right);
        EXPECT_EQ(entries(list), c.expected) << c.left << " / " << c.right;
        free_list(list);
    }

    char** left = list_of({"xabc", "zz"});
    char** right = list_of({"abq", "zzy"});
    char** both = common_to_both(left, right);
    EXPECT_EQ(entries(both), (std::vector<std::string>{"ab", "zz"}));
    for (char** list : {left, right, both})
        free_list(list);
}

TEST(MustLists, StringEdges)
{
    const char* hay = "abc";
    EXPECT_EQ(find_substring(hay, "bc"), hay + 1);
    EXPECT_EQ(find_substring(hay, ""), hay);
    EXPECT_EQ(find_substring("", ""), nullptr);
    EXPECT_EQ(find_substring("ab", "abc"), nullptr);

    char* s = copy_alloc("ab");
    EXPECT_EQ(concat_alloc(s, ""), s);
    EXPECT_EQ(concat_alloc(s, nullptr), s);
    s = concat_alloc(s, "cd");
    EXPECT_STREQ(s, "abcd");
    free(s);
}

struct PatternCase {
    std::string pattern;
    bool fold;
    std::string expected;
};

TEST(MustString, DerivedFromPatterns)
{
    const std::string sixty = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefgh";
    const std::vector<PatternCase> cases = {
        {"abc", false, "abc"},
        {"ab*c", false, "a"},  // a and c are equally long: the earlier wins
        {"abcd\\|xbcy", false, "bc"},
        {"foo\\|bar", false, ""},
        {"foo\nbar", false, ""},
        {"xfoo\nxbar", false, "x"},
        {"x\\(ab\\)\\1", false, "xab"},
        {"a.c", false, "a"},
        {"[ab]c", false, "c"},
        {"\\(ab\\)\\+c", false, "abc"},
        {"\\(ab\\)\\+\\(ab\\)\\+", false, "abab"},
        {"\\(ab\\)*c", false, "c"},
        {"\\(ab\\)\\?c", false, "c"},
        {"^ab$", false, "ab"},
        {"\\<ab\\>", false, "ab"},
        {"\\(^\\|[^A-Za-z_]\\)\\(foo\\)\\([^A-Za-z_]\\|$\\)", false, "foo"},
        {sixty, false, sixty.substr(0, 49)},
        {"", false, ""},
        {std::string("a\0b", 3), false, ""},
        {"Hello", true, "hello"},
        {"Hello", false, "Hello"},
        {"\\(Ab\\|aB\\)C", true, "abc"},
        {"\xc4Q", true, "\xc4q"},  // bytes of 128 and more are not lowered
    };
    for (const PatternCase& c : cases) {
        Compiled compiled(c.pattern, c.fold);
        const Automaton& dfa = compiled.dfa;
        EXPECT_EQ(std::string(dfa.must_text, size_t(dfa.must_length)), c.expected) << c.pattern;
        EXPECT_LT(dfa.must_length, MUST_TEXT_SIZE);
        EXPECT_EQ(strlen(dfa.must_text), size_t(dfa.must_length)) << c.pattern;
    }
}

// The walk's stack is as deep as the stream needs, however that depth is
// reached: by groups that nest to the right (a stack of a thousand operands)
// or by a long chain of alternatives (a stack of two).
TEST(MustString, DeepAndLongStreams)
{
    std::string nested, tail;
    for (int i = 0; i < 1000; i++) {
        nested += char('a' + i % 26);
        nested += "\\(";
        tail += "\\)";
    }
    nested += 'z';
    nested += tail;
    std::string words = "common";
    for (int i = 1; i < 20000; i++) {
        words += '\n';
        words += std::to_string(i);
        words += "common";
    }
    const std::vector<PatternCase> cases = {
        {nested, false, "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvw"},
        {words, false, "common"},
    };
    for (const PatternCase& c : cases) {
        Compiled compiled(c.pattern, c.fold);
        EXPECT_GT(compiled.dfa.max_depth, 1);
        EXPECT_EQ(std::string(compiled.dfa.must_text), c.expected) << c.pattern.substr(0, 20);
    }
}

// Random patterns of groups, alternatives, repetitions, classes and anchors
// over a few letters.
class RandomPattern {
public:
    explicit RandomPattern(uint32_t seed) : random_(seed) {}

    std::string alternation(int depth)
    {
        std::string p = sequence(depth);
        for (int n = pick(3); n > 0 && pick(2) == 0; n--)
            p += (pick(5) == 0 ? "\n" : "\\|") + sequence(depth);
        return p;
    }

    std::string line()
    {
        std::string s(size_t(pick(12)), ' ');
        for (char& c : s)
            c = "abcAB x"[pick(7)];
        return s;
    }

    int pick(int n) { return int(random_() % uint32_t(n)); }

private:
    std::string sequence(int depth)
    {
        std::string p = pick(8) == 0 ? "^" : "";
        for (int n = 1 + pick(4); n > 0; n--) {
            p += atom(depth);
            p += std::vector<const char*>{"", "", "", "*", "\\+", "\\?"}[size_t(pick(6))];
        }
        return p + (pick(8) == 0 ? "$" : "");
    }

    std::string atom(int depth)
    {
        switch (pick(depth < 3 ? 9 : 7)) {
        case 0: return ".";
        case 1: return "[ab]";
        case 2: return "\\<";
        case 7:
        case 8: return "\\(" + alternation(depth + 1) + "\\)";
        default: return std::string(1, "abcAB"[pick(5)]);
        }
    }

    std::mt19937 random_;
};

std::string lowered(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// The must string is only of use if it holds: every line the automaton
// matches contains it (in either case under folding).
TEST(MustString, EveryMatchingLineHoldsTheMustString)
{
    RandomPattern random(4711);
    int with_must = 0;
    for (int round = 0; round < 3000; round++) {
        const bool fold = round % 2 == 1;
        const std::string pattern = random.alternation(0);
        std::vector<std::string> lines;
        std::string text;
        for (int n = 0; n < 40; n++) {
            lines.push_back(random.line());
            text += lines.back() + "\n";
        }
        Compiled c(pattern, fold);
        const std::string must = c.dfa.must_text;
        with_must += must.empty() ? 0 : 1;
        for (int64_t i : matching_lines(&c.cache, text)) {
            const std::string& line = lines[size_t(i)];
            const bool holds = fold ? lowered(line).find(must) != std::string::npos
                                    : line.find(must) != std::string::npos;
            ASSERT_TRUE(holds) << "pattern \"" << pattern << "\" fold " << fold << " must \""
                               << must << "\" line \"" << line << "\"";
        }
    }
    EXPECT_GT(with_must, 1000);  // the check must not pass for want of must strings
}

// Streams the parser never writes: the walk gives up on them.
TEST(MustString, UnusableStreamsGiveNoMustString)
{
    const std::vector<std::vector<Token>> streams = {
        {'a', 'b', TOK_SEQUENCE},                                   // no end marker
        {TOK_ZERO_OR_MORE, 'a', TOK_SEQUENCE, -1, TOK_SEQUENCE},    // nothing to repeat
        {'a', 'b', TOK_EITHER, TOK_EITHER, -1, TOK_SEQUENCE},       // one operand short
        {'a', 'b', -1},                                             // two operands left
        {'a', -2, TOK_SEQUENCE},                                    // another pattern's end
        {'a', TOK_GROUP_OPEN, TOK_SEQUENCE, -1, TOK_SEQUENCE},      // a lexer-only token
    };
    for (std::vector<Token> tokens : streams) {
        Automaton dfa{};
        dfa.token_stream = tokens.data();
        dfa.token_count = int32_t(tokens.size());
        derive_must_string(&dfa);
        EXPECT_EQ(dfa.must_length, 0);
        EXPECT_EQ(dfa.must_text[0], '\0');
    }
}

// Whichever allocation fails, the extraction ends with no must string, frees
// what it took (the sanitizer build checks for leaks) and never crashes.
TEST(MustString, EveryAllocationFailureGivesNoMustString)
{
    for (const char* pattern : {"abcd\\|xbcy", "ab*c", "x\\(ab\\)\\1"}) {
        std::string whole;
        {
            Compiled c(pattern);
            whole = c.dfa.must_text;
        }
        ASSERT_NE(whole, "");
        for (uint64_t fail_at = 1;; fail_at++) {
            set_must_fault_injection(fail_at);
            Compiled c(pattern);
            const bool failed = must_fault_injection.allocations >= fail_at;
            set_must_fault_injection(0);
            if (!failed) {
                EXPECT_EQ(c.dfa.must_text, whole) << pattern;
                break;
            }
            EXPECT_EQ(c.dfa.must_length, 0) << pattern << ", allocation " << fail_at;
            EXPECT_EQ(c.dfa.must_text[0], '\0');
        }
    }
}

}  // namespace
