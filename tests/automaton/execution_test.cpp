// The scan: match positions, line counting, the back-reference flag, the
// sentinel, results and counting that stay exact across discards of the
// cache, exhausted memory, and caches side by side on threads.
#include <gtest/gtest.h>

#include <algorithm>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "automaton_test_util.h"

namespace {

struct ScanResult {
    int64_t offset;  // of the reported position from begin; -1 for null
    int64_t lines;   // newlines counted
    int needs_check;
};

// One call over the text from `from` on; the needs-check flag starts at -1
// to show whether the call wrote it.
ScanResult run_once(AutomatonCache* cache, const std::string& text, size_t from = 0,
                    int continues = 0)
{
    ScanText scan(text);
    int64_t lines = 0;
    int needs_check = -1;
    unsigned char* begin = scan.begin() + from;
    unsigned char* m = run_automaton(cache, begin, scan.end(), continues, &lines, &needs_check);
    EXPECT_EQ(*scan.end(), '\n');
    EXPECT_EQ(cache->failure, nullptr);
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
        ScanResult r = run_once(&compiled.cache, c.text, c.from);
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
    EXPECT_EQ(run_once(&c.cache, "ab\n", 3).offset, -1);
}

// Without restarting after a newline the scan follows the newline
// transitions, so a class holding the newline matches across lines.
TEST(Execution, NewlineContinues)
{
    Compiled c("a[^x]b");
    EXPECT_EQ(run_once(&c.cache, "a\nb\n", 0, 1).offset, 3);
    EXPECT_EQ(run_once(&c.cache, "a\nb\n", 0, 0).offset, -1);
}

TEST(Execution, NullCountersAreAllowed)
{
    Compiled c("b");
    ScanText scan("a\nab\n");
    unsigned char* m = run_automaton(&c.cache, scan.begin(), scan.end(), 0, nullptr, nullptr);
    EXPECT_EQ(m, scan.begin() + 4);
}

// Random lines of «a», «b» and the odd «c».
std::string random_ab_text(uint32_t seed, int lines, int length)
{
    std::mt19937 random(seed);
    std::string text;
    for (int line = 0; line < lines; ++line) {
        for (int i = 0; i < length; ++i)
            text += random() % 97 == 0 ? 'c' : "ab"[random() % 2];
        text += '\n';
    }
    return text;
}

// «a», eleven of [ab], «c»: a search must remember which of the last twelve
// bytes were «a», so random a/b text makes thousands of states and the cache
// is emptied several times in one scan. Line numbers must stay exact all
// along, and what the cache holds stays within its bounds.
TEST(Execution, LineCountingSurvivesDiscards)
{
    const std::string pattern = "a[ab][ab][ab][ab][ab][ab][ab][ab][ab][ab][ab]c";
    std::string text = random_ab_text(7, 400, 40);
    std::vector<int64_t> expected;
    for (int64_t line = 0; line < 400; ++line) {
        std::string s = text.substr(size_t(line) * 41, 40);
        bool matches = false;
        for (size_t i = 0; i + 12 < s.size() && !matches; ++i)
            matches = s[i] == 'a' && s.find('c', i + 1) == i + 12;
        if (matches)
            expected.push_back(line);
    }
    ASSERT_FALSE(expected.empty());

    Compiled c(pattern);
    bool sentinel_kept = false;
    EXPECT_EQ(matching_lines(&c.cache, text, &sentinel_kept), expected);
    EXPECT_TRUE(sentinel_kept);
    EXPECT_GE(c.cache.discards, 2);

    // One call over the text with no match in it counts every newline.
    std::string no_match;
    for (char ch : text)
        no_match += ch == 'c' ? 'b' : ch;
    ScanResult r = run_once(&c.cache, no_match);
    EXPECT_EQ(r.offset, -1);
    EXPECT_EQ(r.lines, 400);
    EXPECT_LE(c.cache.tables_built, TABLE_BUILD_LIMIT);
    EXPECT_LT(c.cache.state_count, 4 * TABLE_BUILD_LIMIT);
}

// Each state counts once towards the build limit, by its step or its
// table: a pattern whose states on random a/b text (512 of them) fit the
// limit settles in the cache and is never discarded, though every state is
// both stepped from and given a table.
TEST(Execution, StatesThatFitTheBuildLimitAreKept)
{
    Compiled c("a[ab][ab][ab][ab][ab][ab][ab][ab]c");
    c.cache.build_limit = 800;
    std::string text = random_ab_text(5, 2000, 79);
    std::replace(text.begin(), text.end(), 'c', 'b');  // no match ends a scan early
    for (int pass = 0; pass < 2; ++pass)
        EXPECT_EQ(run_once(&c.cache, text).offset, -1);
    EXPECT_EQ(c.cache.discards, 0);
    EXPECT_GT(c.cache.state_count, 400);
}

// A cache emptied at every table build carries the state it is in over each
// discard, so it finds exactly what a cache that never discards finds: the
// same positions, the same line counts, matches that began before a
// discard, and with newline_continues matches across lines.
TEST(Execution, ResultsStayExactWhenEveryBuildDiscards)
{
    const char* const patterns[] = {
        "a[ab][ab][ab][ab][ab]c", "\\(ab\\|ba\\)*c", "\\<ab*c\\>", "b$", "^a\\(b\\|a\\)*a$",
        "a[^c]*c",
    };
    for (const char* pattern : patterns) {
        for (uint32_t seed : {1u, 2u, 3u}) {
            std::string text = random_ab_text(seed, 60, 1 + int(seed) * 9);
            for (int continues : {0, 1}) {
                Compiled steady(pattern), thrashed(pattern);
                thrashed.cache.budget = 0;
                for (size_t from = 0; from < text.size(); from = text.find('\n', from) + 1) {
                    ScanResult a = run_once(&steady.cache, text, from, continues);
                    ScanResult b = run_once(&thrashed.cache, text, from, continues);
                    ASSERT_EQ(a.offset, b.offset) << pattern << " from " << from;
                    ASSERT_EQ(a.lines, b.lines) << pattern << " from " << from;
                }
                EXPECT_EQ(steady.cache.discards, 0) << pattern;
                EXPECT_GT(thrashed.cache.discards, 10) << pattern;
            }
        }
    }
}

// A state is first left by a step without a table, then by its table, then
// by its row: scans of the same text with one cache, which take each way in
// turn, find the same positions and count the same lines, in a search and
// outside one (where bytes that no leaf matches lead nowhere).
TEST(Execution, StepsTablesAndRowsAgree)
{
    const char* const patterns[] = {
        "a[ab][ab][ab]c", "\\<ab*c\\>", "\\Bb\\b", "^a\\(b\\|a\\)*a$", "[^a]b\\|ca", "ab",
    };
    for (const char* pattern : patterns) {
        for (int search_mode : {1, 0}) {
            const std::string text = "acab\n" + random_ab_text(4, 40, 12) + "ab c\ncab cb.ba\n";
            Compiled c(pattern, false, PROGRAM_SYNTAX, search_mode);
            std::vector<std::pair<int64_t, int64_t>> first;
            for (int pass = 0; pass < 3; ++pass) {
                std::vector<std::pair<int64_t, int64_t>> found;
                for (size_t from = 0; from < text.size(); from = text.find('\n', from) + 1) {
                    ScanResult r = run_once(&c.cache, text, from);
                    found.emplace_back(r.offset, r.lines);
                }
                if (pass == 0)
                    first = found;
                EXPECT_EQ(found, first) << pattern << " search " << search_mode << " pass " << pass;
            }
            EXPECT_EQ(c.cache.discards, 0);
        }
    }
}

// Exhausted memory at any allocation of a scan is reported through the
// cache, which is left empty and serves the next call; nothing leaks (the
// sanitizer build checks).
TEST(Execution, EveryAllocationOfAScanMayFail)
{
    const std::string text = random_ab_text(5, 30, 30);
    Compiled reference("a[ab][ab][ab]c");
    const std::vector<int64_t> expected = matching_lines(&reference.cache, text);
    bool reached_the_end = false;
    for (uint64_t fail_at = 1; !reached_the_end; ++fail_at) {
        Compiled c("a[ab][ab][ab]c");
        ScanText scan(text);
        int64_t lines = 0;
        set_automaton_fault_injection(fail_at);
        unsigned char* m = run_automaton(&c.cache, scan.begin(), scan.end(), 0, &lines, nullptr);
        reached_the_end = automaton_fault_injection.allocations < fail_at;
        set_automaton_fault_injection(0);
        if (reached_the_end) {
            EXPECT_EQ(c.cache.failure, nullptr);
            break;
        }
        EXPECT_EQ(m, nullptr) << fail_at;
        EXPECT_STREQ(c.cache.failure, "Memory exhausted") << fail_at;
        EXPECT_EQ(c.cache.state_count, 0) << fail_at;
        EXPECT_EQ(matching_lines(&c.cache, text), expected) << fail_at;
    }
}

// Two caches over one compiled automaton, on two threads at once, find what
// one cache finds alone: the compiled record is only read.
TEST(Execution, CachesSideBySideOnThreads)
{
    const std::string text = random_ab_text(11, 2000, 50);
    for (const char* pattern : {"a[ab][ab][ab][ab][ab][ab][ab][ab][ab][ab]c", "\\<ab*\\|ba\\>"}) {
        Compiled c(pattern);
        const std::vector<int64_t> alone = matching_lines(&c.cache, text);
        std::vector<int64_t> found[2];
        int64_t discards[2] = {0, 0};
        auto search = [&](int i) {
            AutomatonCache cache;
            init_automaton_cache(&cache, &c.dfa);
            found[i] = matching_lines(&cache, text);
            discards[i] = cache.discards;
            release_automaton_cache(&cache);
        };
        std::thread first(search, 0), second(search, 1);
        first.join();
        second.join();
        EXPECT_EQ(found[0], alone) << pattern;
        EXPECT_EQ(found[1], alone) << pattern;
        EXPECT_EQ(discards[0], c.cache.discards) << pattern;
    }
}

}  // namespace
