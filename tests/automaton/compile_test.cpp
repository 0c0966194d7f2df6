// The compile entry and the record's lifecycle: case folding's double parse,
// long patterns, recompiling, errors returned as texts, and exhausted memory
// at every allocation of a compile.
#include <gtest/gtest.h>

#include <string>

#include "automaton_test_util.h"

// Huge requests must come back as failures rather than end a sanitizer build.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

TEST(Compile, FoldingMatchesBothCases)
{
    Compiled c("Abc", true);
    EXPECT_EQ(matching_lines(&c.cache, "aBC\nab\nxABCx\n"), (std::vector<int64_t>{0, 2}));

    Compiled empty("", true);
    EXPECT_EQ(matching_lines(&empty.cache, "a\n\nB\n"), (std::vector<int64_t>{0, 1, 2}));
}

TEST(Compile, NoTableIsBuiltUntilTheFirstScan)
{
    Compiled c("a\\(b\\|c\\)*");
    EXPECT_EQ(c.cache.table_capacity, 0);
    EXPECT_EQ(c.cache.state_count, 0);
    EXPECT_EQ(c.cache.bytes_held, 0u);
    EXPECT_EQ(leaves_name(&c.dfa, &c.dfa.start_leaves), "a");
}

// Compiling into a record that already holds an automaton replaces it; the
// sanitizer build checks that nothing of the old one leaks.
TEST(Compile, RecompilingReplacesTheRecord)
{
    Compiled c("x[yz]*");
    EXPECT_EQ(matching_lines(&c.cache, "xy\nab\n"), (std::vector<int64_t>{0}));
    release_automaton_cache(&c.cache);
    const MatcherSettings folded = {PROGRAM_SYNTAX, 1};
    ASSERT_EQ(compile_automaton("AB", 2, &folded, &c.dfa, 1), nullptr);
    init_automaton_cache(&c.cache, &c.dfa);
    EXPECT_EQ(matching_lines(&c.cache, "xy\nab\n"), (std::vector<int64_t>{1}));
}

// Counts and token numbers are not limited to 16 bits: a pattern of some
// 70,000 bytes, thousands of alternatives, compiles whole and finds its last
// alternative.
TEST(Compile, LongPatternsCompileWhole)
{
    std::string pattern;
    for (int i = 0; pattern.size() < 70000; ++i)
        pattern += (i ? "\\|" : "") + std::string("word") + std::to_string(i) + "x";
    std::string last = pattern.substr(pattern.rfind("\\|") + 2);
    Compiled c(pattern);
    EXPECT_GT(c.dfa.token_count, 65536);
    EXPECT_EQ(matching_lines(&c.cache, "a " + last + " b\nword\nword12\nword12x\n"),
              (std::vector<int64_t>{0, 3}));

    std::string nested;
    for (int i = 0; i < 17500; ++i)
        nested += "\\(";
    nested += 'b';
    for (int i = 0; i < 17500; ++i)
        nested += "\\)";
    Compiled deep(nested);
    EXPECT_EQ(matching_lines(&deep.cache, "a\nxb\n"), (std::vector<int64_t>{1}));
}

// Errors come back as texts, those of the first parse under folding; the
// record is left empty.
TEST(Compile, ErrorsAreReturned)
{
    struct {
        const char* pattern;
        const char* error;
    } cases[] = {
        {"a\\(b", "Unbalanced ("},
        {"a\\)", "Unbalanced )"},
        {"[Ab", "Unbalanced ["},
        {"Ab\\", "Unfinished \\ quote"},
        {"\\(\\(A[b\\)", "Unbalanced ["},  // the first error met wins
    };
    for (const auto& c : cases)
        for (bool fold : {false, true})
            EXPECT_EQ(compile_error(c.pattern, fold), c.error) << c.pattern << " fold " << fold;

    Automaton dfa{};
    EXPECT_STREQ(compile_automaton("a", 1, nullptr, &dfa, 1), "No syntax specified");
    release_automaton(&dfa);
}

TEST(Compile, LoweredCopyOutOfMemory)
{
    Automaton dfa{};
    const MatcherSettings folded = {PROGRAM_SYNTAX, 1};
    EXPECT_STREQ(compile_automaton("a", SIZE_MAX / 2, &folded, &dfa, 1), "out of memory");
    release_automaton(&dfa);
}

// Nesting that the parser's descent could not hold on the stack is refused
// as exhausted memory rather than crashing.
TEST(Compile, NestingBeyondTheStack)
{
    std::string nested;
    for (int32_t i = 0; i <= MAX_GROUP_DEPTH; ++i)
        nested += "\\(";
    EXPECT_EQ(compile_error(nested + "a"), "Memory exhausted");
}

// Every allocation of a compile may fail: the compile then says "Memory
// exhausted" (or, for the lowered copy, "out of memory"), leaves the record
// empty and leaks nothing (the sanitizer build checks). A must string that
// cannot be derived is only missing.
TEST(Compile, EveryAllocationMayFail)
{
    for (const char* pattern : {"a\\(b\\|c\\)*d$", "\\<[a-z]x\\1"}) {
        for (bool fold : {false, true}) {
            bool reached_the_end = false;
            for (uint64_t fail_at = 1; !reached_the_end; ++fail_at) {
                set_automaton_fault_injection(fail_at);
                std::string error = compile_error(pattern, fold);
                reached_the_end = automaton_fault_injection.allocations < fail_at;
                set_automaton_fault_injection(0);
                if (reached_the_end) {
                    EXPECT_EQ(error, "") << pattern;
                    break;
                }
                EXPECT_TRUE(error == "Memory exhausted" || (fold && error == "out of memory"))
                    << pattern << " fold " << fold << " at " << fail_at << ": " << error;
            }
        }
    }
}

TEST(Compile, CapacityGrowthStaysInRange)
{
    EXPECT_EQ(grow_capacity(1, 0), 1);
    EXPECT_EQ(grow_capacity(1, 1), 2);
    EXPECT_EQ(grow_capacity(4, 9), 16);
    EXPECT_EQ(grow_capacity(1 << 30, 1 << 30), INT32_MAX);
    EXPECT_EQ(grow_capacity(8, 40, 50), 50);
    // Growth past the 32-bit range of counts is a failure, never a wrap.
    EXPECT_EQ(grow_capacity(1 << 30, INT32_MAX), -1);
    EXPECT_EQ(grow_capacity(8, 50, 50), -1);
}

}  // namespace
