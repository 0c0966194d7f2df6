// The options end to end: every output and selection option, the context
// counts and how they accumulate, and every usage error.
#include "driver/e2e.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Message 2 is read first (the walk goes from the highest number down), so
// the area's lines are, numbered and with their byte offsets:
//   1 @0  The quick fox      (message 2)
//   2 @14 foxes run
//   3 @24 no match here
//   4 @38 FOX in caps
//   5 @50 fox                (message 1)
//   6 @54 last line
class FoxArea : public ::testing::Test {
protected:
    void SetUp() override
    {
        write_area(area, {message_text({"fox", "last line"}),
                          message_text({"The quick fox", "foxes run", "no match here", "FOX in caps"})});
    }
    TempDir dir;
    std::string area = dir.file("fox");
};

const std::string H2 = message_line(2, 51);
const std::string H1 = message_line(1, 15);

struct OptionCase {
    std::vector<std::string> options;
    std::string out;
    int status;
};

TEST_F(FoxArea, OptionMatrix)
{
    const std::string sep = "----------\n";
    const OptionCase cases[] = {
        {{}, H2 + "The quick fox\nfoxes run\n" + H1 + "fox\n", 0},
        {{"-n"}, H2 + "1:The quick fox\n2:foxes run\n" + H1 + "5:fox\n", 0},
        {{"-b"}, H2 + "0:The quick fox\n14:foxes run\n" + H1 + "50:fox\n", 0},
        {{"-n", "-b"}, H2 + "0:1:The quick fox\n14:2:foxes run\n" + H1 + "50:5:fox\n", 0},
        {{"-c"}, H2 + H1 + "3\n", 0},
        {{"-l"}, H2 + H1 + area + "\n", 0},
        {{"-c", "-l"}, H2 + H1 + "3\n", 0},
        {{"-h"}, H2 + "The quick fox\nfoxes run\n" + H1 + "fox\n", 0},
        {{"-s"}, H2 + H1, 0},
        {{"-v"}, H2 + "no match here\nFOX in caps\n" + H1 + "last line\n", 0},
        {{"-v", "-n"}, H2 + "3:no match here\n4:FOX in caps\n" + H1 + "6:last line\n", 0},
        {{"-v", "-c"}, H2 + H1 + "3\n", 0},
        {{"-i"}, H2 + "The quick fox\nfoxes run\nFOX in caps\n" + H1 + "fox\n", 0},
        {{"-w"}, H2 + "The quick fox\n" + H1 + "fox\n", 0},
        {{"-i", "-w", "-n"}, H2 + "1:The quick fox\n4:FOX in caps\n" + H1 + "5:fox\n", 0},
        {{"-x"}, H2 + H1 + "fox\n", 0},
        {{"-x", "-v", "-c"}, H2 + H1 + "5\n", 0},
        // Context: '-' marks context lines; the separator comes before the
        // next group when lines between were not printed.
        {{"-n", "-A", "1"}, H2 + "1:The quick fox\n2:foxes run\n3-no match here\n" + H1 + sep + "5:fox\n6-last line\n", 0},
        {{"-n", "-B", "1"}, H2 + "1:The quick fox\n2:foxes run\n" + H1 + sep + "4-FOX in caps\n5:fox\n", 0},
        {{"-n", "-C"}, H2 + "1:The quick fox\n2:foxes run\n3-no match here\n4-FOX in caps\n" + H1 + "5:fox\n6-last line\n", 0},
        {{"-n", "-1"}, H2 + "1:The quick fox\n2:foxes run\n3-no match here\n" + H1 + "4-FOX in caps\n5:fox\n6-last line\n", 0},
        {{"-n", "-b", "-A", "1"}, H2 + "0:1:The quick fox\n14:2:foxes run\n24-3-no match here\n" + H1 + sep + "50:5:fox\n54-6-last line\n", 0},
        {{"-v", "-n", "-A", "1"}, H2 + "3:no match here\n4:FOX in caps\n" + H1 + "5-fox\n6:last line\n", 0},
        {{"-v", "-n", "-B", "1"}, H2 + "2-foxes run\n3:no match here\n4:FOX in caps\n" + H1 + "5-fox\n6:last line\n", 0},
        {{"-c", "-C"}, H2 + H1 + "3\n", 0},
        {{"-n", "-s", "-C"}, H2 + H1, 0},
        // Nothing selected: status 1, and -c still prints its count.
        {{"-x", "-i", "-c", "-e", "FOX IN"}, H2 + H1 + "0\n", 1},
        {{"-l", "-e", "wolf"}, H2 + H1, 1},
    };
    for (const OptionCase& c : cases) {
        std::vector<std::string> args = c.options;
        bool has_e = false;
        for (const std::string& o : args)
            has_e |= o == "-e";
        if (!has_e)
            args.push_back("fox");
        args.push_back(area);
        ProgramResult r = run_moorsift(args);
        std::string shown = shown_args(args);
        EXPECT_EQ(r.out, c.out) << shown;
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.err, BANNER) << shown;
    }
}

// Options may follow operands unless POSIXLY_CORRECT is set; then "-n" is an
// area path like any other.
TEST_F(FoxArea, OptionsAfterOperands)
{
    ProgramResult mixed = run_moorsift({"fox", area, "-n"});
    EXPECT_EQ(mixed.out, H2 + "1:The quick fox\n2:foxes run\n" + H1 + "5:fox\n");
    EXPECT_EQ(mixed.status, 0);

    ProgramResult posix = run_moorsift({"fox", area, "-n"}, {"POSIXLY_CORRECT=1"});
    EXPECT_EQ(posix.out, H2 + area + ":The quick fox\n" + area + ":foxes run\n" + H1 + area + ":fox\n");
    EXPECT_EQ(posix.status, 2);
    EXPECT_NE(posix.err.find("moorsift: -n: "), std::string::npos) << posix.err;
}

// -V prints the two version lines and the search goes on.
TEST_F(FoxArea, VersionLinesThenSearch)
{
    ProgramResult r = run_moorsift({"-V", "-c", "fox", area});
    EXPECT_EQ(r.err, std::string(BANNER) + "Moorsift v0.2/a1\nTarnscan, version 1.6\n");
    EXPECT_EQ(r.out, H2 + H1 + "3\n");
    EXPECT_EQ(r.status, 0);
}

// The context digits accumulate over options and on top of -A, -B and -C.
// One message of lines L01 ... L60; the pattern selects L10 only.
TEST(ContextCounts, Accumulation)
{
    TempDir dir;
    std::string area = dir.file("numbered");
    std::vector<std::string> lines;
    for (int i = 1; i <= 60; ++i)
        lines.push_back((i < 10 ? "L0" : "L") + std::to_string(i));
    write_area(area, {message_text(lines)});

    // Lines first..last around L10 as -n prints them.
    auto window = [&](int first, int last) {
        std::string out = message_line(1, 60 * 4 + 1);
        for (int i = std::max(first, 1); i <= std::min(last, 60); ++i)
            out += std::to_string(i) + (i == 10 ? ":" : "-") + lines[i - 1] + "\n";
        return out;
    };
    struct Case {
        std::vector<std::string> options;
        int before, after;
    } cases[] = {
        {{"-3"}, 3, 3},
        {{"-1", "-2"}, 12, 12},
        {{"-12"}, 12, 12},
        {{"-1", "-0"}, 10, 10},
        {{"-A", "3", "-2"}, 2, 32},
        {{"-B", "1", "-A", "1", "-C"}, 2, 2},
        {{"-C", "-1"}, 21, 21},
        {{"-A", "5x"}, 0, 5},
        {{"-A", " +4"}, 0, 4},
        {{"-B", "0", "-A", "0"}, 0, 0},
        {{"-B", "100000"}, 9, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-n", "L10", area});
        ProgramResult r = run_moorsift(args);
        EXPECT_EQ(r.out, window(10 - c.before, 10 + c.after)) << args[0] << " " << args[1];
        EXPECT_EQ(r.status, 0);
    }
}

// Every usage error: the banner, the three usage lines, status 2, no output.
TEST(Usage, Errors)
{
    TempDir dir;
    std::string pattern_file = dir.file("p");
    write_file(pattern_file, "x\n");
    const std::vector<std::string> cases[] = {
        {},
        {"-n"},
        {"-z", "x"},
        {"-A"},
        {"-A", "-1", "x"},
        {"-A", "x", "x"},
        {"-A", "", "x"},
        {"-B", "-3", "x"},
        {"-B"},
        {"-e", "x", "-f", pattern_file},
        {"-f", pattern_file, "-e", "x"},
        {"-A", "99999999999999999999", "x"},
        {"-99999999999999999999", "x"},
    };
    for (const std::vector<std::string>& args : cases) {
        ProgramResult r = run_moorsift(args);
        std::string shown = shown_args(args);
        EXPECT_EQ(r.err, BANNER + usage_text()) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(r.status, 2) << shown;
    }
}

// -V alone: the version lines, then the usage for the missing pattern.
TEST(Usage, VersionWithoutPattern)
{
    ProgramResult r = run_moorsift({"-V"});
    EXPECT_EQ(r.err, BANNER + std::string("Moorsift v0.2/a1\nTarnscan, version 1.6\n") + usage_text());
    EXPECT_EQ(r.status, 2);
}

// The program name is the first word after its first '/'.
TEST(Usage, ProgramName)
{
    ProgramResult r = run_program(MOORSIFT_PROGRAM, {}, {}, "/usr/bin/moorsift");
    EXPECT_EQ(r.err, BANNER + usage_text("usr/bin/moorsift"));
    r = run_program(MOORSIFT_PROGRAM, {"-x"}, {}, "msift");
    EXPECT_EQ(r.err, BANNER + usage_text("msift"));
}

// No area argument: nothing to search, status 1; -c prints a bare 0.
TEST(NoArea, NothingSearched)
{
    ProgramResult r = run_moorsift({"x"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    r = run_moorsift({"-c", ""});
    EXPECT_EQ(r.out, "0\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, BANNER);
}

}  // namespace
