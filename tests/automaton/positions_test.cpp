// Position analysis: follow sets with anchors folded into context masks, the
// start state, and the leaf-set operations under them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "automaton_test_util.h"

namespace {

// The follow set of the n-th leaf of the stream (counting from 0), by name.
std::string follow_of_leaf(const Automaton* dfa, int n)
{
    for (int32_t i = 0; i < dfa->token_count; ++i) {
        Token t = dfa->token_stream[i];
        bool leaf = t != TOK_NOTHING && !(t >= TOK_OPTIONAL && t <= TOK_EITHER);
        if (leaf && n-- == 0)
            return leaves_name(dfa, &dfa->follow_sets[i]);
    }
    return "?";
}

std::string start_leaves(const Automaton* dfa)
{
    return leaves_name(dfa, &dfa->start_leaves);
}

TEST(Positions, FollowSetsOfAClosureInASequence)
{
    Compiled c("a\\(b\\|c\\)*d");
    EXPECT_EQ(start_leaves(&c.dfa), "a");
    for (int leaf : {0, 1, 2})
        EXPECT_EQ(follow_of_leaf(&c.dfa, leaf), "d c b") << leaf;
    EXPECT_EQ(follow_of_leaf(&c.dfa, 3), "A0");
}

TEST(Positions, AnchorsBecomeContextMasks)
{
    struct {
        const char* pattern;
        const char* start;
        int after_newline;
        uint8_t accept_mask;
    } cases[] = {
        {"^abc", "a@CF", 1, 0},
        {"\\<x", "x@F2", 0, 0},
        {"\\bx\\b", "x@F6", 0, 0},
        {"", "A0", 0, 0xFF},
        {"^", "A0@CF", 1, 0xCF},
        {"a*$", "A0@AF a", 0, 0xAF},
        {"a\\|^b\\|c\\>", "c b@CF a", 1, 0},
    };
    for (const auto& c : cases) {
        Compiled compiled(c.pattern);
        ASSERT_TRUE(start_tables(&compiled.cache));
        const AutomatonState& s0 = compiled.cache.state_table[0];
        EXPECT_EQ(start_leaves(&compiled.dfa), c.start) << c.pattern;
        EXPECT_EQ(compiled.dfa.start_after_newline, c.after_newline) << c.pattern;
        EXPECT_EQ(s0.after_newline, c.after_newline) << c.pattern;
        EXPECT_EQ(s0.after_word_char, 0) << c.pattern;
        EXPECT_EQ(s0.accept_mask, c.accept_mask) << c.pattern;
    }
    Compiled end("abc$");
    EXPECT_EQ(follow_of_leaf(&end.dfa, 2), "A0@AF");
    Compiled edges("\\bx\\b");
    EXPECT_EQ(follow_of_leaf(&edges.dfa, 1), "A0@F6");
}

// An anchor reached through two paths with different contexts keeps both:
// here the final "$" is reached after "^" (so only at an empty line) and
// after the first "$" (at any line end). Expanding the anchor once per
// analysis would keep only the first path's contexts and match empty lines
// alone.
TEST(Positions, AnAnchorReachedTwiceKeepsTheContextsOfBothPaths)
{
    Compiled c("\\($\\|^\\)$");
    EXPECT_EQ(start_leaves(&c.dfa), "A0@AF");
    EXPECT_EQ(matching_lines(&c.cache, "abc\n\nx\n"), (std::vector<int64_t>{0, 1, 2}));
}

TEST(Positions, BackReferenceIsNullableAndAccepts)
{
    Compiled c("a\\1");
    EXPECT_EQ(follow_of_leaf(&c.dfa, 0), "A0 RECALL");
}

// States are found by their leaves and both context flags: the same leaves
// with other flags are another state, equal leaves in other storage the
// same state, and one more or one other mask a new one. (Outside a search,
// where a state's leaves are all listed.)
TEST(Positions, StatesAreFoundByLeavesAndContextFlags)
{
    Compiled c("\\<a\\|b", false, PROGRAM_SYNTAX, 0);
    AutomatonCache* cache = &c.cache;
    ASSERT_TRUE(start_tables(cache));
    LeafRef copy[4];
    LeafSet leaves{copy, 0};
    leafset_copy(&c.dfa.start_leaves, &leaves);
    StateId plain = find_or_add_state(cache, &leaves, 0, 0);
    StateId after_word = find_or_add_state(cache, &leaves, 0, 5);  // any nonzero is 1
    StateId after_newline = find_or_add_state(cache, &leaves, 1, 0);
    EXPECT_EQ(plain, 0);
    EXPECT_NE(after_word, plain);
    EXPECT_NE(after_newline, plain);
    EXPECT_NE(after_newline, after_word);
    EXPECT_EQ(find_or_add_state(cache, &leaves, 0, 1), after_word);
    EXPECT_EQ(cache->state_table[after_word].after_word_char, 1);

    leaves.items[0].context_mask = CONTEXT_LINE_START;
    StateId other_mask = find_or_add_state(cache, &leaves, 0, 0);
    leaves.count -= 1;
    StateId fewer = find_or_add_state(cache, &leaves, 0, 0);
    EXPECT_NE(other_mask, plain);
    EXPECT_NE(fewer, plain);
    EXPECT_NE(fewer, other_mask);
    EXPECT_EQ(find_or_add_state(cache, &leaves, 0, 0), fewer);
    EXPECT_EQ(find_or_add_state(cache, &leaves, 1, 0), find_or_add_state(cache, &leaves, 1, 0));
}

// In a search a state lists only what it holds beyond the start state's
// leaves: a start leaf stays unlisted unless the state widens its mask.
TEST(Positions, SearchStatesListOnlyWhatTheStartLacks)
{
    struct {
        const char* pattern;
        const char* line;
        const char* listed;  // by the state the line leads to
        const char* whole;
    } cases[] = {
        {"ab", "a", "b", "b a"},
        {"a*b", "a", "", "b a"},            // the same leaves as the start
        {"a\\|^a", "\n", "", "a@CF a"},   // the start leaves, after a newline
        {"x\\(^a\\)*", "x", "A0 a@CF", "A0 a@CF x"},
        // The «b» after the group, listed; the one in it, the start's.
        {"\\(\\<a\\|b\\)b*", "b", "A0 b", "A0 b b a@F2"},
    };
    for (const auto& c : cases) {
        Compiled compiled(c.pattern);
        AutomatonCache* cache = &compiled.cache;
        ASSERT_TRUE(start_tables(cache));
        EXPECT_EQ(leaves_name(&compiled.dfa, &cache->state_table[0].leaves), "") << c.pattern;
        StateId s = c.line[0] == '\n' ? cache->newline_targets[0]
                                       : cache->plain_tables[0][uint8_t(c.line[0])];
        ASSERT_GE(s, 0) << c.pattern;
        EXPECT_EQ(leaves_name(&compiled.dfa, &cache->state_table[s].leaves), c.listed)
            << c.pattern;
        EXPECT_EQ(state_leaves(cache, s), c.whole) << c.pattern;
    }
}

// Thousands of states stay distinct and each is found again under its own
// number, past several growths of the index: every mask with three leaf
// sets of «a» (its byte, its accept marker, both) and four flag pairs.
TEST(Positions, ManyStatesAreFoundAgain)
{
    Compiled c("a");
    AutomatonCache* cache = &c.cache;
    ASSERT_TRUE(start_tables(cache));
    auto state_for = [cache](int n) {
        uint16_t mask = uint16_t(1 + n % 255);
        int kind = (n / 255) % 3, flags = n / 765;
        LeafRef storage[2] = {{1, mask}, {0, mask}};  // the marker, the byte
        LeafSet leaves{storage + (kind == 1), kind == 2 ? 2 : 1};
        return find_or_add_state(cache, &leaves, flags & 1, flags & 2);
    };
    std::vector<StateId> ids;
    for (int n = 0; n < 3060; ++n)
        ids.push_back(state_for(n));
    for (int n = 0; n < 3060; ++n)
        ASSERT_EQ(state_for(n), ids[size_t(n)]) << n;
    std::vector<StateId> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_GE(cache->index_capacity, 2u * uint32_t(cache->state_count));
}

TEST(LeafSets, InsertMergeRemoveKeepDescendingOrder)
{
    LeafRef storage[8], other[8], out[16];
    LeafSet a{storage, 0}, b{other, 0}, merged{out, 0};
    for (uint32_t index : {4u, 9u, 1u, 7u})
        leafset_insert(LeafRef{index, 0x0F}, &a);
    leafset_insert(LeafRef{9, 0xF0}, &a);  // present: masks combine
    ASSERT_EQ(a.count, 4);
    EXPECT_EQ(a.items[0].token_index, 9u);
    EXPECT_EQ(a.items[0].context_mask, 0xFF);
    EXPECT_EQ(a.items[3].token_index, 1u);

    leafset_insert(LeafRef{7, 0x30}, &b);
    leafset_insert(LeafRef{70000, 0x01}, &b);  // indices compare past 16 bits
    leafset_merge(&a, &b, &merged);
    ASSERT_EQ(merged.count, 5);
    uint32_t order[] = {70000, 9, 7, 4, 1};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(merged.items[i].token_index, order[i]);
    EXPECT_EQ(merged.items[2].context_mask, 0x3F);

    leafset_remove(LeafRef{7, 0}, &merged);
    leafset_remove(LeafRef{8, 0}, &merged);  // absent: nothing happens
    ASSERT_EQ(merged.count, 4);
    EXPECT_EQ(merged.items[2].token_index, 4u);
}

}  // namespace
