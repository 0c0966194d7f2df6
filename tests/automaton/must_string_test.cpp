// Must-string extraction: the list operations, the strings derived from token
// streams, and the extraction's behaviour when memory runs out.
#include "automaton/automaton.h"
#include "automaton/must_string.h"

#include <gtest/gtest.h>

#include <cstdlib>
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

// A token stream written compactly: letters and digits are byte tokens, '@'
// the byte 0, and '.' sequence, '|' either, '*' zero or more, '+' one or
// more, '?' optional, '#' a class, '\' a back-reference, '^' line start, '_'
// nothing, '$' the end marker of the first pattern.
std::vector<Token> stream(const std::string& postfix)
{
    std::vector<Token> tokens;
    for (char c : postfix) {
        switch (c) {
        case '.': tokens.push_back(TOK_SEQUENCE); break;
        case '|': tokens.push_back(TOK_EITHER); break;
        case '*': tokens.push_back(TOK_ZERO_OR_MORE); break;
        case '+': tokens.push_back(TOK_ONE_OR_MORE); break;
        case '?': tokens.push_back(TOK_OPTIONAL); break;
        case '#': tokens.push_back(TOK_CLASS_BASE); break;
        case '\\': tokens.push_back(TOK_RECALL); break;
        case '^': tokens.push_back(TOK_LINE_START); break;
        case '_': tokens.push_back(TOK_NOTHING); break;
        case '$': tokens.push_back(TOK_INPUT_END); break;
        case '@': tokens.push_back(0); break;
        default: tokens.push_back(static_cast<unsigned char>(c)); break;
        }
    }
    return tokens;
}

std::string must_of(std::vector<Token> tokens, Automaton* dfa)
{
    *dfa = {};
    dfa->token_stream = tokens.data();
    dfa->token_count = int32_t(tokens.size());
    derive_must_string(dfa);
    return std::string(dfa->must_text, size_t(dfa->must_length));
}

std::string sixty_bytes_postfix()
{
    std::string postfix = "a";
    for (int i = 1; i < 60; i++)
        postfix += std::string(1, char('a' + i % 26)) + ".";
    return postfix + "$.";
}

struct StreamCase {
    const char* pattern;  // what the stream was parsed from
    std::string postfix;
    std::string expected;
};

TEST(MustString, DerivedFromTokenStreams)
{
    const std::vector<StreamCase> cases = {
        {"abc", "ab.c.$.", "abc"},
        {"ab*c", "ab*.c.$.", "a"},  // a and c are equally long: the earlier wins
        {"abcd\\|xbcy", "ab.c.d.xb.c.y.|$.", "bc"},
        {"foo\\|bar", "fo.o.ba.r.|$.", ""},
        {"x\\(ab\\)\\1", "xab..\\.$.", "xab"},
        {"a.c", "a#.c.$.", "a"},
        {"[ab]c", "#c.$.", "c"},
        {"\\(ab\\)\\+c", "ab.+c.$.", "abc"},
        {"\\(ab\\)\\+\\(ab\\)\\+", "ab.+ab.+.$.", "abab"},
        {"\\(ab\\)*c", "ab.*c.$.", "c"},
        {"xa\\|ya", "xa.ya.|$.", "a"},
        {"^ab", "^ab..$.", "ab"},
        {"", "_$.", ""},
        {"a<0>b", "a@.b.$.", ""},
        {"(60 bytes)", sixty_bytes_postfix(), "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvw"},
        {"(no end marker)", "ab.", ""},
        {"(operator on an empty stack)", "*a.$.", ""},
        {"(two operands at the end)", "ab$", ""},
    };
    for (const StreamCase& c : cases) {
        Automaton dfa;
        EXPECT_EQ(must_of(stream(c.postfix), &dfa), c.expected) << c.pattern;
        EXPECT_LT(dfa.must_length, MUST_TEXT_SIZE);
        EXPECT_EQ(dfa.must_text[MUST_TEXT_SIZE - 1], '\0');
    }
}

// Whichever allocation fails, the extraction ends with no must string, frees
// what it took (the sanitizer build checks for leaks) and never crashes.
TEST(MustString, EveryAllocationFailureGivesNoMustString)
{
    for (const char* postfix : {"ab.c.d.xb.c.y.|$.", "ab*.c.$.", "xab..\\.$."}) {
        Automaton dfa;
        const std::string whole = must_of(stream(postfix), &dfa);
        ASSERT_NE(whole, "");
        for (uint64_t fail_at = 1;; fail_at++) {
            set_must_fault_injection(fail_at);
            const std::string got = must_of(stream(postfix), &dfa);
            const bool failed = must_fault_injection.allocations >= fail_at;
            set_must_fault_injection(0);
            if (!failed) {
                EXPECT_EQ(got, whole) << postfix;
                break;
            }
            EXPECT_EQ(got, "") << postfix << ", allocation " << fail_at;
        }
    }
}

}  // namespace
