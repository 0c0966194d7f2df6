// The compile entry and the record's lifecycle: case folding's double parse,
// long patterns, recompiling, and the memory operations' failure.
#include <gtest/gtest.h>

#include <string>

#include "automaton_test_util.h"

// Huge requests must come back as failures rather than end a sanitizer build.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

TEST(Compile, FoldingMatchesBothCasesAndRestoresTheSetting)
{
    Compiled c("Abc", true);
    EXPECT_EQ(matcher_settings.fold_case, 1);
    EXPECT_EQ(matching_lines(&c.dfa, "aBC\nab\nxABCx\n"), (std::vector<int64_t>{0, 2}));

    Compiled empty("", true);
    EXPECT_EQ(matching_lines(&empty.dfa, "a\n\nB\n"), (std::vector<int64_t>{0, 1, 2}));
}

TEST(Compile, NoTableIsBuiltUntilTheFirstScan)
{
    Compiled c("a\\(b\\|c\\)*");
    EXPECT_EQ(c.dfa.table_capacity, 0);
    EXPECT_EQ(c.dfa.state_count, 1);
}

// Compiling into a record that already holds an automaton with built tables
// replaces it; the sanitizer build checks that nothing of the old one leaks.
TEST(Compile, RecompilingReplacesTheRecord)
{
    Compiled c("x[yz]*");
    EXPECT_EQ(matching_lines(&c.dfa, "xy\nab\n"), (std::vector<int64_t>{0}));
    set_matcher_syntax(PROGRAM_SYNTAX, 1);
    compile_automaton("AB", 2, &c.dfa, 1);
    EXPECT_EQ(matching_lines(&c.dfa, "xy\nab\n"), (std::vector<int64_t>{1}));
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
    EXPECT_EQ(matching_lines(&c.dfa, "a " + last + " b\nword\nword12\nword12x\n"),
              (std::vector<int64_t>{0, 3}));

    std::string nested;
    for (int i = 0; i < 17500; ++i)
        nested += "\\(";
    nested += 'b';
    for (int i = 0; i < 17500; ++i)
        nested += "\\)";
    Compiled deep(nested);
    EXPECT_EQ(matching_lines(&deep.dfa, "a\nxb\n"), (std::vector<int64_t>{1}));
}

using CompileDeathTest = testing::Test;

TEST(CompileDeathTest, ErrorsComeFromTheFirstParseUnderFolding)
{
    for (bool fold : {false, true}) {
        EXPECT_EXIT(Compiled("a\\(b", fold), testing::ExitedWithCode(2), says("Unbalanced ("));
        EXPECT_EXIT(Compiled("[Ab", fold), testing::ExitedWithCode(2), says("Unbalanced ["));
    }
}

TEST(CompileDeathTest, LoweredCopyOutOfMemory)
{
    EXPECT_EXIT(
        {
            Automaton dfa{};
            set_matcher_syntax(PROGRAM_SYNTAX, 1);
            compile_automaton("a", SIZE_MAX / 2, &dfa, 1);
        },
        testing::ExitedWithCode(2), says("out of memory"));
}

// Nesting that the parser's descent could not hold on the stack is refused
// as exhausted memory rather than crashing.
TEST(CompileDeathTest, NestingBeyondTheStack)
{
    std::string nested;
    for (int32_t i = 0; i <= MAX_GROUP_DEPTH; ++i)
        nested += "\\(";
    EXPECT_EXIT(Compiled(nested + "a"), testing::ExitedWithCode(2), says("Memory exhausted"));
}

TEST(CompileDeathTest, MemoryExhausted)
{
    EXPECT_EXIT(alloc_or_fail(SIZE_MAX / 2), testing::ExitedWithCode(2), says("Memory exhausted"));
    EXPECT_EXIT(zero_alloc_or_fail(SIZE_MAX / 4, 4), testing::ExitedWithCode(2),
                says("Memory exhausted"));
    EXPECT_EXIT(resize_or_fail(alloc_or_fail(8), SIZE_MAX / 2), testing::ExitedWithCode(2),
                says("Memory exhausted"));
    // Growth past the 32-bit range of counts ends the same way.
    EXPECT_EXIT(grow_capacity(1 << 30, INT32_MAX), testing::ExitedWithCode(2),
                says("Memory exhausted"));
}

TEST(Compile, CapacityGrowthStaysInRange)
{
    EXPECT_EQ(grow_capacity(1, 0), 1);
    EXPECT_EQ(grow_capacity(1, 1), 2);
    EXPECT_EQ(grow_capacity(4, 9), 16);
    EXPECT_EQ(grow_capacity(1 << 30, 1 << 30), INT32_MAX);
    EXPECT_EQ(grow_capacity(8, 40, 50), 50);
}

}  // namespace
