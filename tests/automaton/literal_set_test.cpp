// Literal-set extraction: the sets derived from patterns (alternations,
// classes, repetitions, anchors, back-references, the -w and -x wrappers,
// case folding), the patterns that have none, a check on random patterns
// that every matching line holds a literal, and memory running out.
#include "automaton/literal_set.h"
#include "automaton_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::string> literals_of(const LiteralSet& set)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < set.count; i++) {
        const size_t start = i == 0 ? 0 : set.ends[i - 1];
        out.emplace_back(reinterpret_cast<const char*>(set.bytes) + start, set.ends[i] - start);
    }
    return out;
}

// The set derived from the pattern as compiled, or {"<none>"}.
std::vector<std::string> derived(const std::string& pattern, bool fold = false)
{
    Compiled c(pattern, fold);
    LiteralSet set;
    if (!derive_literal_set(c.dfa.token_stream, c.dfa.token_count, c.dfa.classes, fold, &set))
        return {"<none>"};
    std::vector<std::string> out = literals_of(set);
    release_literal_set(&set);
    return out;
}

using Strings = std::vector<std::string>;
const Strings NONE = {"<none>"};

// The automaton's wrappers for -w and -x, as the pattern set-up writes them.
std::string word_wrapped(const std::string& p)
{
    return "\\(^\\|[^A-Za-z_]\\)\\(" + p + "\\)\\([^A-Za-z_]\\|$\\)";
}

std::string line_wrapped(const std::string& p)
{
    return "^\\(" + p + "\\)$";
}

TEST(LiteralSet, DerivedFromPatterns)
{
    struct Case {
        std::string pattern;
        bool fold;
        Strings expected;
    };
    const std::vector<Case> cases = {
        {"Sysop\\|Moderator\\|Origin", false, {"Moderator", "Origin", "Sysop"}},
        {"Sysop\nModerator\nOrigin", false, {"Moderator", "Origin", "Sysop"}},  // -f lines
        {"\\(foo\\|bar\\)baz", false, {"barbaz", "foobaz"}},
        {"[Ss]ysop", false, {"Sysop", "sysop"}},
        {"colou\\?r", false, {"color", "colour"}},
        {"[a-cA-C]z", true, {"az", "bz", "cz"}},
        {"\\(ab\\)\\+c", false, {"abc"}},
        {"foo\\|foobar\\|xfoo", false, {"foo"}},  // a literal inside another says it all
        // Classes of more than ten bytes, '.', closures: a part of the match.
        {"[a-k]z", false, {"z"}},
        {"a.c", false, {"c"}},
        {"x\\(abc\\)*y", false, {"x"}},
        {"foo\\|ba*r", false, {"b", "foo"}},
        // Anchors take no bytes; -w and -x wrap the pattern in them and in
        // classes that say nothing.
        {"^\\(foo\\|bar\\)$", false, {"bar", "foo"}},
        {"\\<Sysop\\>", false, {"Sysop"}},
        {word_wrapped("foo\\|bar"), false, {"bar", "foo"}},
        {line_wrapped("foo\\|bar"), false, {"bar", "foo"}},
        {word_wrapped("Foo\\|BAR"), true, {"bar", "foo"}},
        // A back-reference can be anything; what comes before it stays.
        {"\\(foo\\)\\1", false, {"foo"}},
        {"\\(a\\|b\\)\\1", false, {"a", "b"}},
        // Folding lowers ASCII letters only.
        {"[Ss]ysop", true, {"sysop"}},
        {"Foo\\|BAR", true, {"bar", "foo"}},
        {"\xc4x", true, {"\xc4x"}},
        {std::string("a\0b", 3), false, {std::string("a\0b", 3)}},
        {std::string(100, 'q'), false, {std::string(LITERAL_MAX_LENGTH, 'q')}},
        // Some match avoids every literal.
        {"foo\\|", false, NONE},
        {"\\|foo", false, NONE},
        {"foo\n", false, NONE},
        {"", false, NONE},
        {"\\(abc\\)*", false, NONE},
        {"x\\?", false, NONE},
        {"[a-z]", false, NONE},
        {"\\(a\\)\\1*\\|.", false, NONE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(derived(c.pattern, c.fold), c.expected) << c.pattern << (c.fold ? " -i" : "");
}

// Whether the pattern's set is exact: its literals are the pattern's whole
// language, so that a line holding one matches.
bool exact_set(const std::string& pattern, bool fold = false)
{
    Compiled c(pattern, fold);
    LiteralSet set;
    if (!derive_literal_set(c.dfa.token_stream, c.dfa.token_count, c.dfa.classes, fold, &set))
        return false;
    const bool exact = set.exact;
    release_literal_set(&set);
    return exact;
}

TEST(LiteralSet, ExactSets)
{
    struct Case {
        std::string pattern;
        bool fold;
        Strings expected;
        bool exact;
    };
    const std::vector<Case> cases = {
        {"Sysop\\|Moderator\\|Origin", false, {"Moderator", "Origin", "Sysop"}, true},
        {"Sysop\nModerator", false, {"Moderator", "Sysop"}, true},
        {"Sysop\nModerator", true, {"moderator", "sysop"}, true},
        {"\\(foo\\|bar\\)baz", false, {"barbaz", "foobaz"}, true},
        {"[Ss]ysop", false, {"Sysop", "sysop"}, true},
        {"[a-cA-C]z", true, {"az", "bz", "cz"}, true},
        {"colou\\?r", false, {"color", "colour"}, true},
        {"foo\\|foobar\\|xfoo", false, {"foo"}, true},  // a line with foobar holds foo
        {std::string("a\0b", 3), false, {std::string("a\0b", 3)}, true},
        // The exact set beats a rarer factor set: it needs no automaton.
        {"[0-9]x", false, {"0x", "1x", "2x", "3x", "4x", "5x", "6x", "7x", "8x", "9x"}, true},
        // Anchors (and the wrappers made of them) ask for a context.
        {"^foo", false, {"foo"}, false},
        {"foo$", false, {"foo"}, false},
        {"\\<Sysop\\>", false, {"Sysop"}, false},
        {word_wrapped("foo\\|bar"), false, {"bar", "foo"}, false},
        {line_wrapped("foo\\|bar"), false, {"bar", "foo"}, false},
        // Back-references, closures, large classes and '.' are more than
        // their literals.
        {"\\(foo\\)\\1", false, {"foo"}, false},
        {"\\(ab\\)\\+c", false, {"abc"}, false},
        {"foo\\|ba*r", false, {"b", "foo"}, false},
        {"a.c", false, {"c"}, false},
        {"[a-k]z", false, {"z"}, false},
        // A class that holds a line feed would let a literal cross lines.
        {"x[\na]y", false, {"x\ny", "xay"}, false},
        // Too long to keep whole: the cut string says less than the match.
        {std::string(100, 'q'), false, {std::string(LITERAL_MAX_LENGTH, 'q')}, false},
    };
    for (const Case& c : cases) {
        const std::string shown = c.pattern + (c.fold ? " -i" : "");
        EXPECT_EQ(derived(c.pattern, c.fold), c.expected) << shown;
        EXPECT_EQ(exact_set(c.pattern, c.fold), c.exact) << shown;
    }
}

// Streams the parser never writes under folding: a letter as a byte token or
// in a class without its other case matches in one case only, where the
// literal search takes both; such a set is no longer exact.
TEST(LiteralSet, OneCaseLettersUnderFoldingAreNotExact)
{
    ByteSet only_small;
    class_clear(&only_small);
    class_add('a', &only_small);
    ByteSet both = only_small;
    class_add('A', &both);
    const ByteSet classes[] = {only_small, both};
    struct Case {
        std::vector<Token> tokens;
        bool exact;
    };
    const std::vector<Case> cases = {
        {{TOK_CLASS_BASE + 1, '1', TOK_SEQUENCE, -1, TOK_SEQUENCE}, true},
        {{'a', '1', TOK_SEQUENCE, -1, TOK_SEQUENCE}, false},
        {{TOK_CLASS_BASE, '1', TOK_SEQUENCE, -1, TOK_SEQUENCE}, false},
    };
    for (const Case& c : cases) {
        LiteralSet set;
        ASSERT_TRUE(derive_literal_set(c.tokens.data(), int32_t(c.tokens.size()), classes, 1, &set));
        EXPECT_EQ(literals_of(set), Strings{"a1"});
        EXPECT_EQ(set.exact, c.exact) << c.tokens[0];
        release_literal_set(&set);
    }
}

TEST(LiteralSet, ProductsStopAtTheirLimit)
{
    // Two classes of ten make a hundred strings; a third would make a
    // thousand, too many, so what is known falls back to the last class
    // before the x.
    EXPECT_EQ(derived("[0-9][0-9]").size(), 100u);
    EXPECT_EQ(derived("[0-9][0-9][0-9]x"),
              (Strings{"0x", "1x", "2x", "3x", "4x", "5x", "6x", "7x", "8x", "9x"}));

    // An alternation of thousands of words is kept whole.
    std::string words;
    for (int i = 0; i < 10000; i++) {
        if (i > 0)
            words += '\n';
        words += 'w';
        words += std::to_string(i);
        words += 'z';
    }
    EXPECT_EQ(derived(words).size(), 10000u);
}

bool holds_literal(const std::string& line, const Strings& literals, bool fold)
{
    std::string seen = line;
    if (fold)
        for (char& c : seen)
            c = char(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
    return std::any_of(literals.begin(), literals.end(),
                       [&seen](const std::string& l) { return seen.find(l) != std::string::npos; });
}

// Strings that outgrow LITERAL_MAX_LENGTH are cut to a part every match
// still holds: the front of a prefix, the back of a suffix. With optional
// bytes at both ends the sets hold strings of several lengths, cut by
// different amounts.
TEST(LiteralSet, LongStringsAreCutToPartsEveryMatchHolds)
{
    // 64 different bytes, so that a part cut from the wrong place differs.
    const std::string q64 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789#%";
    struct Case {
        std::string pattern;
        Strings matching;  // lines the pattern matches
    };
    const std::vector<Case> cases = {
        {"y\\?" + q64 + "b\\?c", {q64 + "c", "y" + q64 + "bc", "x" + q64 + "bcx", "y" + q64 + "c"}},
        {"y\\?" + q64 + "\\(ab\\|c\\)\\?" + q64 + "z", {q64 + q64 + "z", "y" + q64 + "ab" + q64 + "z"}},
        {"[ab]\\?" + q64 + q64 + "[cd]\\?x", {q64 + q64 + "x", "b" + q64 + q64 + "cx"}},
    };
    for (const Case& c : cases) {
        const Strings literals = derived(c.pattern);
        ASSERT_NE(literals, NONE) << c.pattern;
        Compiled compiled(c.pattern);
        for (const std::string& line : c.matching) {
            ASSERT_EQ(matching_lines(&compiled.cache, line + "\n").size(), 1u) << c.pattern << " / " << line;
            EXPECT_TRUE(holds_literal(line, literals, false)) << c.pattern << " / " << line;
        }
        for (const std::string& l : literals)
            EXPECT_LE(l.size(), LITERAL_MAX_LENGTH);
    }
}

// A pattern over a small alphabet, so that literals and texts meet often:
// literal runs, '.', classes, groups, alternation, repetition and now and
// then an anchor. (No back-references: the automaton takes every match as far
// as one for a match, which the library then verifies; the differential
// test of the prefilter covers them.)
std::string random_pattern(std::mt19937& r, int depth)
{
    static const char alphabet[] = "abcAB x";
    auto below = [&r](unsigned n) { return unsigned(r() % n); };
    std::string p;
    for (unsigned items = 1 + below(4); items > 0; items--) {
        switch (below(depth > 0 ? 9 : 6)) {
        case 0: case 1: case 2:
            for (unsigned k = 1 + below(4); k > 0; k--)
                p += alphabet[below(sizeof alphabet - 1)];
            break;
        case 3:
            p += below(2) ? "." : "[ab]";
            break;
        case 4:
            p += below(2) ? "[Aa]" : "[^a ]";
            break;
        case 5:
            p += below(3) == 0 ? "\\<" : below(2) ? "^" : "$";
            break;
        case 6:
            p += "\\(" + random_pattern(r, depth - 1) + "\\)";
            break;
        default:
            p += random_pattern(r, depth - 1) + "\\|" + random_pattern(r, depth - 1);
            break;
        }
        static const char* const repeats[] = {"", "", "", "*", "\\+", "\\?"};
        p += repeats[below(6)];
    }
    return p;
}

TEST(LiteralSet, EveryMatchingLineHoldsALiteral)
{
    std::mt19937 r(31337);
    int with_set = 0;
    for (int round = 0; round < 4000; round++) {
        const bool fold = round % 3 == 0;
        std::string pattern = random_pattern(r, 2);
        if (round % 5 == 0)
            pattern = word_wrapped(pattern);
        Compiled c(pattern, fold);
        LiteralSet set;
        if (!derive_literal_set(c.dfa.token_stream, c.dfa.token_count, c.dfa.classes, fold, &set))
            continue;
        with_set++;
        const Strings literals = literals_of(set);
        release_literal_set(&set);
        std::string text;
        std::vector<std::string> lines;
        for (int n = 0; n < 40; n++) {
            std::string line;
            for (unsigned k = r() % 20; k > 0; k--)
                line += "abcAB x"[r() % 7];
            lines.push_back(line);
            text += line + "\n";
        }
        for (int64_t line : matching_lines(&c.cache, text))
            ASSERT_TRUE(holds_literal(lines[size_t(line)], literals, fold))
                << "pattern '" << pattern << "'" << (fold ? " -i" : "") << " line '"
                << lines[size_t(line)] << "'";
    }
    EXPECT_GT(with_set, 1500);
}

// Patterns that are mostly of what an exact set may hold (literal runs, small
// classes, groups, alternation, "\\?"), now and then with something that
// takes the exactness away.
std::string mostly_exact_pattern(std::mt19937& r, int depth)
{
    static const char alphabet[] = "abcAB x";
    auto below = [&r](unsigned n) { return unsigned(r() % n); };
    std::string p;
    for (unsigned items = 1 + below(3); items > 0; items--) {
        switch (below(depth > 0 ? 10 : 6)) {
        case 0: case 1: case 2:
            for (unsigned k = 1 + below(3); k > 0; k--)
                p += alphabet[below(sizeof alphabet - 1)];
            break;
        case 3:
            p += below(2) ? "[ab]" : "[Aa]";
            break;
        case 4:
            p += below(2) ? "\\(ab\\|b\\)" : "x\\?";
            break;
        case 5: {
            static const char* const spoilers[] = {"^", "$", "\\<", "\\b", ".", "a*", "b\\+",
                                                   "[^a]", "\\(a\\)\\1"};
            p += below(3) == 0 ? spoilers[below(9)] : "c";
            break;
        }
        case 6: case 7:
            p += "\\(" + mostly_exact_pattern(r, depth - 1) + "\\)";
            break;
        default:
            p += mostly_exact_pattern(r, depth - 1) + (below(2) ? "\n" : "\\|") +
                 mostly_exact_pattern(r, depth - 1);
            break;
        }
        if (below(6) == 0)
            p += "\\?";
    }
    return p;
}

// Where a set is exact, the automaton matches a line exactly when the line
// holds a literal (in either case under folding).
TEST(LiteralSet, ExactSetsAgreeWithTheAutomaton)
{
    std::mt19937 r(2718);
    int exact = 0, not_exact = 0;
    for (int round = 0; round < 4000; round++) {
        const bool fold = round % 3 == 0;
        const std::string pattern = mostly_exact_pattern(r, 2);
        Compiled c(pattern, fold);
        LiteralSet set;
        if (!derive_literal_set(c.dfa.token_stream, c.dfa.token_count, c.dfa.classes, fold, &set))
            continue;
        const Strings literals = literals_of(set);
        const bool is_exact = set.exact;
        release_literal_set(&set);
        if (!is_exact) {
            not_exact++;
            continue;
        }
        exact++;
        std::string text;
        std::vector<std::string> lines;
        for (int n = 0; n < 40; n++) {
            std::string line;
            for (unsigned k = r() % 16; k > 0; k--)
                line += "abcAB x"[r() % 7];
            lines.push_back(line);
            text += line + "\n";
        }
        std::vector<bool> matched(lines.size());
        for (int64_t line : matching_lines(&c.cache, text))
            matched[size_t(line)] = true;
        for (size_t i = 0; i < lines.size(); i++)
            ASSERT_EQ(holds_literal(lines[i], literals, fold), matched[i])
                << "pattern '" << pattern << "'" << (fold ? " -i" : "") << " line '" << lines[i] << "'";
    }
    EXPECT_GT(exact, 1500);
    EXPECT_GT(not_exact, 500);
}

TEST(LiteralSet, MemoryRunningOutGivesNoSet)
{
    const std::string pattern = "\\(foo\\|ba[rz]\\)baz\\|qu\\+x";
    const Strings expected = derived(pattern);
    ASSERT_NE(expected, NONE);
    Compiled c(pattern);
    bool succeeded = false;
    for (uint64_t fail_at = 1; !succeeded && fail_at < 10000; fail_at++) {
        set_literal_fault_injection(fail_at);
        LiteralSet set;
        succeeded = derive_literal_set(c.dfa.token_stream, c.dfa.token_count, c.dfa.classes, 0, &set);
        const bool failed_once = literal_fault_injection.allocations >= fail_at;
        if (succeeded) {
            EXPECT_FALSE(failed_once);
            EXPECT_EQ(literals_of(set), expected);
        } else {
            EXPECT_TRUE(failed_once) << fail_at;
            EXPECT_EQ(set.count, 0u);
        }
        release_literal_set(&set);
    }
    set_literal_fault_injection(0);
    EXPECT_TRUE(succeeded);
}

}  // namespace
