// Lazy state construction: what one table holds, where it is stored, what a
// state accepts before, and the discard after 1024 builds.
#include <gtest/gtest.h>

#include <string>

#include "automaton_test_util.h"

namespace {

int32_t tables_held(const Automaton* dfa)
{
    int32_t held = 0;
    for (int32_t s = 0; s < dfa->table_capacity; ++s)
        held += (dfa->plain_tables[s] != nullptr) + (dfa->accepting_tables[s] != nullptr);
    return held;
}

// The first accepting state whose table a scan has built.
StateId accepting_state(const Automaton* dfa)
{
    for (StateId s = 0; s < dfa->state_count && s < dfa->table_capacity; ++s)
        if (dfa->accepting_tables[s] != nullptr)
            return s;
    return -1;
}

TEST(Tables, OneByteInASearch)
{
    Compiled c("a");
    EXPECT_EQ(c.dfa.table_capacity, 0);  // nothing is built by compiling
    start_tables(&c.dfa);
    const StateId* t0 = c.dfa.plain_tables[0];
    ASSERT_NE(t0, nullptr);
    EXPECT_EQ(c.dfa.plain_tables[-1], nullptr);
    EXPECT_EQ(c.dfa.accepting_tables[0], nullptr);
    EXPECT_EQ(t0['a'], 1);
    EXPECT_EQ(t0['\n'], -1);
    EXPECT_EQ(c.dfa.newline_targets[0], 0);
    for (int b = 0; b < 256; ++b) {
        if (b != 'a' && b != '\n') {
            EXPECT_EQ(t0[b], 0) << b;
        }
    }
    ASSERT_EQ(c.dfa.state_count, 2);
    EXPECT_EQ(leaves_name(&c.dfa, &c.dfa.state_table[1].leaves), "A0 a");
    EXPECT_EQ(c.dfa.state_table[1].accept_mask, 0xFF);

    build_table(1, &c.dfa);
    EXPECT_EQ(c.dfa.plain_tables[1], nullptr);
    ASSERT_NE(c.dfa.accepting_tables[1], nullptr);
    EXPECT_EQ(c.dfa.accept_when[1], 7);
    EXPECT_EQ(c.dfa.accepting_tables[1]['a'], 1);
    EXPECT_EQ(c.dfa.accepting_tables[1]['b'], 0);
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
        matching_lines(&compiled.dfa, std::string(c.line) + "\n");
        StateId s = accepting_state(&compiled.dfa);
        ASSERT_GE(s, 0) << c.pattern;
        EXPECT_EQ(compiled.dfa.state_table[s].accept_mask, c.accept_mask) << c.pattern;
        EXPECT_EQ(compiled.dfa.accept_when[s], c.accept_when) << c.pattern;
    }
}

// After a word constituent the start leaves of «\<ab» cannot begin, so the
// search's default entries for word bytes lead to a state of its own.
TEST(Tables, WordContextSplitsTheDefaultEntries)
{
    Compiled c("\\<ab");
    start_tables(&c.dfa);
    const StateId* t0 = c.dfa.plain_tables[0];
    StateId after_word = t0['x'];
    StateId after_other = t0[' '];
    EXPECT_NE(after_word, after_other);
    EXPECT_EQ(after_other, 0);
    EXPECT_EQ(c.dfa.state_table[after_word].after_word_char, 1);
    EXPECT_EQ(t0['z'], after_word);
    EXPECT_EQ(t0['7'], after_word);
    build_table(after_word, &c.dfa);
    EXPECT_EQ(c.dfa.plain_tables[after_word]['a'], after_word);  // no match starts there
    EXPECT_EQ(matching_lines(&c.dfa, "xab\n ab\nab\n_ab\n"), (std::vector<int64_t>{1, 2, 3}));
}

// Builds tables state by state until 1024 exist; the next build frees them
// all first. States survive the discard.
TEST(Tables, DiscardAfter1024Builds)
{
    Compiled c("a[ab][ab][ab][ab][ab][ab][ab][ab][ab][ab][ab]c");
    start_tables(&c.dfa);
    StateId next = 1;
    while (c.dfa.tables_built < TABLE_BUILD_LIMIT) {
        ASSERT_LT(next, c.dfa.state_count);
        build_table(next++, &c.dfa);
    }
    EXPECT_EQ(tables_held(&c.dfa), TABLE_BUILD_LIMIT);
    int32_t states = c.dfa.state_count;
    build_table(next, &c.dfa);
    EXPECT_EQ(tables_held(&c.dfa), 1);
    EXPECT_EQ(c.dfa.tables_built, 1);
    EXPECT_EQ(c.dfa.tables_discarded, 1);
    EXPECT_EQ(c.dfa.plain_tables[0], nullptr);
    EXPECT_GE(c.dfa.state_count, states);
    // The scan rebuilds what it needs.
    EXPECT_EQ(matching_lines(&c.dfa, "ab\nxabbbbbbbbbbbc\n"), (std::vector<int64_t>{1}));
}

}  // namespace
