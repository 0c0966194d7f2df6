// Lazy state construction: what one table holds, where it is stored, what a
// state accepts before, and the discard of states and tables after 1024
// builds or past the cache's budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "automaton_test_util.h"

namespace {

int32_t tables_held(const AutomatonCache* cache)
{
    int32_t held = 0;
    for (int32_t s = 0; s < cache->table_capacity; ++s)
        held += (cache->plain_tables[s] != nullptr) + (cache->accepting_tables[s] != nullptr);
    return held;
}

// The first accepting state whose table a scan has built.
StateId accepting_state(const AutomatonCache* cache)
{
    for (StateId s = 0; s < cache->state_count && s < cache->table_capacity; ++s)
        if (cache->accepting_tables[s] != nullptr)
            return s;
    return -1;
}

TEST(Tables, OneByteInASearch)
{
    Compiled c("a");
    AutomatonCache* cache = &c.cache;
    EXPECT_EQ(cache->table_capacity, 0);  // nothing is built by compiling
    ASSERT_TRUE(start_tables(cache));
    const StateId* t0 = cache->plain_tables[0];
    ASSERT_NE(t0, nullptr);
    EXPECT_EQ(cache->plain_tables[-1], nullptr);
    EXPECT_EQ(cache->accepting_tables[0], nullptr);
    EXPECT_EQ(t0['a'], 1);
    EXPECT_EQ(t0['\n'], -1);
    EXPECT_EQ(cache->newline_targets[0], 0);
    for (int b = 0; b < 256; ++b) {
        if (b != 'a' && b != '\n') {
            EXPECT_EQ(t0[b], 0) << b;
        }
    }
    ASSERT_EQ(cache->state_count, 2);
    EXPECT_EQ(state_leaves(cache, 1), "A0 a");
    EXPECT_EQ(leaves_name(&c.dfa, &cache->state_table[1].leaves), "A0");  // «a» is the start's
    EXPECT_EQ(cache->state_table[1].accept_mask, CONTEXT_ANY);

    EXPECT_EQ(build_table(1, cache), 1);
    EXPECT_EQ(cache->plain_tables[1], nullptr);
    ASSERT_NE(cache->accepting_tables[1], nullptr);
    EXPECT_EQ(cache->accept_when[1], BYTE_KIND_NEWLINE | BYTE_KIND_WORD | BYTE_KIND_OTHER);
    EXPECT_EQ(cache->accepting_tables[1]['a'], 1);
    EXPECT_EQ(cache->accepting_tables[1]['b'], 0);
}

TEST(Tables, AcceptKindsFollowTheEndAnchors)
{
    struct {
        const char* pattern;
        const char* line;
        uint8_t accept_mask;
        uint8_t accept_when;
    } cases[] = {
        {"abc$", "abc", 0xAF, 4},     // only before a newline
        {"ab\\>", "ab", 0xF4, 5},     // before a newline or a non-word byte
        {"ab\\B", "abc", 0xF9, 2},    // before a word constituent
        {"ab", "ab", 0xFF, 7},
    };
    for (const auto& c : cases) {
        Compiled compiled(c.pattern);
        matching_lines(&compiled.cache, std::string(c.line) + "\n");
        StateId s = accepting_state(&compiled.cache);
        ASSERT_GE(s, 0) << c.pattern;
        EXPECT_EQ(compiled.cache.state_table[s].accept_mask, c.accept_mask) << c.pattern;
        EXPECT_EQ(compiled.cache.accept_when[s], c.accept_when) << c.pattern;
    }
}

// After a word constituent the start leaves of «\<ab» cannot begin, so the
// search's default entries for word bytes lead to a state of its own.
TEST(Tables, WordContextSplitsTheDefaultEntries)
{
    Compiled c("\\<ab");
    AutomatonCache* cache = &c.cache;
    ASSERT_TRUE(start_tables(cache));
    const StateId* t0 = cache->plain_tables[0];
    StateId after_word = t0['x'];
    StateId after_other = t0[' '];
    EXPECT_NE(after_word, after_other);
    EXPECT_EQ(after_other, 0);
    EXPECT_EQ(cache->state_table[after_word].after_word_char, 1);
    EXPECT_EQ(t0['z'], after_word);
    EXPECT_EQ(t0['7'], after_word);
    EXPECT_EQ(build_table(after_word, cache), after_word);
    EXPECT_EQ(cache->plain_tables[after_word]['a'], after_word);  // no match starts there
    EXPECT_EQ(matching_lines(cache, "xab\n ab\nab\n_ab\n"), (std::vector<int64_t>{1, 2, 3}));
}

// Builds tables state by state until 1024 exist, a small pattern's limit;
// the next build empties the cache first, states and all, and carries the
// state being built over into the fresh cache, beside the start state.
TEST(Tables, DiscardAfter1024Builds)
{
    Compiled c("a[ab][ab][ab][ab][ab][ab][ab][ab][ab][ab][ab]c");
    AutomatonCache* cache = &c.cache;
    ASSERT_EQ(cache->build_limit, TABLE_BUILD_LIMIT);
    ASSERT_TRUE(start_tables(cache));
    StateId next = 1;
    while (cache->tables_built < TABLE_BUILD_LIMIT) {
        ASSERT_LT(next, cache->state_count);
        ASSERT_EQ(build_table(next, cache), next);
        ++next;
    }
    EXPECT_EQ(tables_held(cache), TABLE_BUILD_LIMIT);
    EXPECT_GT(cache->state_count, TABLE_BUILD_LIMIT);
    std::string carried = state_leaves(cache, next);

    StateId s = build_table(next, cache);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(state_leaves(cache, s), carried);
    EXPECT_EQ(state_leaves(cache, 0), "a");
    EXPECT_EQ(tables_held(cache), 1);
    EXPECT_EQ(cache->tables_built, 1);
    EXPECT_EQ(cache->discards, 1);
    EXPECT_EQ(cache->plain_tables[0], nullptr);
    EXPECT_LT(cache->state_count, 10);
    // The scan rebuilds what it needs.
    EXPECT_EQ(matching_lines(cache, "ab\nxabbbbbbbbbbbc\n"), (std::vector<int64_t>{1}));
}

// A long list of words keeps more tables than a small pattern, up to a
// bound, and a cache of it discards only at that limit.
TEST(Tables, LargePatternsKeepMoreTables)
{
    // Words of random letters, which share little more than their first two
    // and so make more states than the limit is tables.
    auto words = [](int count) {
        std::string list;
        uint32_t random = 1;
        for (int i = 0; i < count; i++) {
            if (i > 0)
                list += '\n';
            for (int k = 0; k < 8; k++) {
                random = random * 1103515245u + 12345u;
                list += char('a' + (random >> 16) % 26);
            }
        }
        return list;
    };
    Compiled small("\\(a\\|b\\)*a\\(a\\|b\\)\\(a\\|b\\)c");
    Compiled some(words(500));
    Compiled many(words(5000));
    EXPECT_EQ(small.cache.build_limit, TABLE_BUILD_LIMIT);
    EXPECT_GT(some.cache.build_limit, TABLE_BUILD_LIMIT);
    EXPECT_LT(some.cache.build_limit, TABLE_BUILD_LIMIT_MAX);
    EXPECT_EQ(many.cache.build_limit, TABLE_BUILD_LIMIT_MAX);

    AutomatonCache* cache = &some.cache;
    ASSERT_TRUE(start_tables(cache));
    for (StateId next = 1; cache->tables_built < cache->build_limit; ++next) {
        ASSERT_LT(next, cache->state_count);
        ASSERT_EQ(build_table(next, cache), next);
    }
    EXPECT_EQ(cache->discards, 0);
    ASSERT_EQ(build_table(cache->state_count - 1, cache), 1);
    EXPECT_EQ(cache->discards, 1);
}

// Past its budget a cache is emptied at the next build, however few tables
// it has built; what it holds then is the budget and one build at most.
TEST(Tables, DiscardPastTheBudget)
{
    Compiled c("a[ab][ab][ab][ab][ab][ab][ab][ab]c");
    AutomatonCache* cache = &c.cache;
    cache->budget = 64 << 10;
    ASSERT_TRUE(start_tables(cache));
    size_t most = 0;
    while (cache->discards < 3) {
        StateId next = 0;
        while (next < cache->state_count && next < cache->table_capacity &&
               (cache->plain_tables[next] != nullptr || cache->accepting_tables[next] != nullptr))
            ++next;
        ASSERT_LT(next, cache->state_count);
        ASSERT_GE(build_table(next, cache), 0);
        most = std::max(most, cache->bytes_held);
    }
    EXPECT_LT(cache->tables_built, 40);
    EXPECT_LE(most, cache->budget + 8192);
}

}  // namespace
