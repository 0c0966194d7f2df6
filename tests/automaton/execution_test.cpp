// The scan: match positions, line counting, the back-reference flag, the
// sentinel, and counting that stays exact across table discards.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "automaton_test_util.h"

namespace {

struct ScanResult {
    int64_t offset;  // of the reported position from begin; -1 for null
    int64_t lines;   // newlines counted
    int needs_check;
};

// One call over the text from `from` on; the needs-check flag starts at -1
// to show whether the call wrote it.
ScanResult run_once(Automaton* dfa, const std::string& text, size_t from = 0, int continues = 0)
{
    ScanText scan(text);
    int64_t lines = 0;
    int needs_check = -1;
    unsigned char* begin = scan.begin() + from;
    unsigned char* m = run_automaton(dfa, begin, scan.end(), continues, &lines, &needs_check);
    EXPECT_EQ(*scan.end(), '\n');
    return ScanResult{m == nullptr ? -1 : int64_t(m - begin), lines, needs_check};
}

struct RunCase {
    const char* pattern;
    const char* text;
    size_t from;
    int64_t offset;
    int64_t lines;
    int needs_check;
};

const RunCase run_cases[] = {
    {"b", "abc\nxbz\n", 0, 2, 0, 0},        // at «c», right after the «b»
    {"b", "abc\nxbz\n", 4, 2, 0, 0},        // at «z» of the second line
    {"z", "abc\nxbz\n", 0, 7, 1, 0},        // at the newline ending the match
    {"", "abc\n", 0, 0, 0, 0},              // the start state accepts at once
    {"c$", "abc\n", 0, 3, 0, 0},
    {"c$", "cab\n", 0, -1, 1, -1},
    {"c$", "cab\nxc\n", 0, 6, 1, 0},
    {"^x", "ax\nbx\nxa\n", 0, 7, 2, 0},
    {"a\\1", "xaay\n", 0, 2, 0, 1},         // right after the first «a»
    {"q", "a\nb\n\n\nc\n", 0, -1, 5, -1},
    {"\\<b", "ab b\n", 0, 4, 0, 0},
    {"x\\|^$", "abc\n\nx\n", 0, 4, 1, 0},   // the empty line
};

TEST(Execution, MatchPositionsAndLineCounts)
{
    for (const RunCase& c : run_cases) {
        Compiled compiled(c.pattern);
        ScanResult r = run_once(&compiled.dfa, c.text, c.from);
        EXPECT_EQ(r.offset, c.offset) << "«" << c.pattern << "» over «" << c.text << "»";
        EXPECT_EQ(r.lines, c.lines) << "«" << c.pattern << "» over «" << c.text << "»";
        EXPECT_EQ(r.needs_check, c.needs_check) << "«" << c.pattern << "»";
    }
}

// An empty range holds no line, so nothing matches in it, not even the
// empty pattern; the sentinel is written all the same.
TEST(Execution, EmptyRangeHasNoMatch)
{
    Compiled c("");
    EXPECT_EQ(run_once(&c.dfa, "ab\n", 3).offset, -1);
}

// Without restarting after a newline the scan follows the newline
// transitions, so a class holding the newline matches across lines.
TEST(Execution, NewlineContinues)
{
    Compiled c("a[^x]b");
    EXPECT_EQ(run_once(&c.dfa, "a\nb\n", 0, 1).offset, 3);
    EXPECT_EQ(run_once(&c.dfa, "a\nb\n", 0, 0).offset, -1);
}

TEST(Execution, NullCountersAreAllowed)
{
    Compiled c("b");
    ScanText scan("a\nab\n");
    unsigned char* m = run_automaton(&c.dfa, scan.begin(), scan.end(), 0, nullptr, nullptr);
    EXPECT_EQ(m, scan.begin() + 4);
}

// «a», eleven of [ab], «c»: a search must remember which of the last twelve
// bytes were «a», so random a/b text makes thousands of states and the
// tables are discarded several times in one scan. Line numbers must stay
// exact all along, and the tables held stay within the bound.
TEST(Execution, LineCountingSurvivesTableDiscards)
{
    const std::string pattern = "a[ab][ab][ab][ab][ab][ab][ab][ab][ab][ab][ab]c";
    std::mt19937 random(7);
    std::string text;
    std::vector<int64_t> expected;
    for (int line = 0; line < 400; ++line) {
        std::string s;
        for (int i = 0; i < 40; ++i)
            s += random() % 97 == 0 ? 'c' : "ab"[random() % 2];
        bool matches = false;
        for (size_t i = 0; i + 12 < s.size() && !matches; ++i)
            matches = s[i] == 'a' && s.find('c', i + 1) == i + 12;
        if (matches)
            expected.push_back(line);
        text += s + '\n';
    }
    ASSERT_FALSE(expected.empty());

    Compiled c(pattern);
    bool sentinel_kept = false;
    EXPECT_EQ(matching_lines(&c.dfa, text, &sentinel_kept), expected);
    EXPECT_TRUE(sentinel_kept);
    EXPECT_GE(c.dfa.tables_discarded, 2);

    // One call over the text with no match in it counts every newline.
    std::string no_match;
    for (char ch : text)
        no_match += ch == 'c' ? 'b' : ch;
    ScanResult r = run_once(&c.dfa, no_match);
    EXPECT_EQ(r.offset, -1);
    EXPECT_EQ(r.lines, 400);
    EXPECT_LE(c.dfa.tables_built, TABLE_BUILD_LIMIT);
}

}  // namespace
