// The options end to end: every output and selection option, the context
// counts and how they accumulate, every usage error, --help and --version,
// and the options of MOORSIFT_OPTIONS.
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
    std::string err = BANNER;
    std::string input = "";  // standard input
};

// text in the SGR colour code, with the erase to the end of the line that
// follows each sequence by default.
std::string sgr(const std::string& code, const std::string& text)
{
    return "\33[" + code + "m\33[K" + text + "\33[m\33[K";
}

TEST_F(FoxArea, OptionMatrix)
{
    const std::string sep = "----------\n";
    auto heading = [&](int number) {
        return area + " #" + std::to_string(number) +
               "  From: Sender  To: All  Date: 1999-01-01 00:00\nSubj: Subject\n";
    };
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
        // -q: no output at all, and the status of the first selected line.
        {{"-q"}, "", 0},
        {{"--quiet", "-c", "-n"}, "", 0},
        {{"-q", "-e", "wolf"}, "", 1},
        // -m: the scan stops after NUM selected lines; the headers of the
        // messages not reached are not printed. The after-context of the
        // last one ends before a line that would be selected.
        {{"-m", "1"}, H2 + "The quick fox\n", 0},
        {{"--max-count=2", "-c"}, H2 + "2\n", 0},
        {{"-m", "0"}, "", 1},
        {{"-m", "-1", "-c"}, H2 + H1 + "3\n", 0},
        {{"-n", "-m", "1", "-A", "2"}, H2 + "1:The quick fox\n", 0},
        {{"-n", "-m", "2", "-A", "5"}, H2 + "1:The quick fox\n2:foxes run\n3-no match here\n4-FOX in caps\n" + H1, 0},
        {{"-n", "-m", "2", "-B", "1"}, H2 + "1:The quick fox\n2:foxes run\n", 0},
        {{"-v", "-n", "-m", "1", "-A", "1"}, H2 + "3:no match here\n", 0},
        {{"-v", "-n", "-m", "2", "-A", "3"}, H2 + "3:no match here\n4:FOX in caps\n" + H1 + "5-fox\n", 0},
        {{"-v", "-c", "-m", "2"}, H2 + "2\n", 0},
        // -o: the matched parts, each with the prefixes (the offset that of
        // the part); no context, and nothing under -v.
        {{"-o"}, H2 + "fox\nfox\n" + H1 + "fox\n", 0},
        {{"--only-matching", "-n", "-b", "-i"}, H2 + "10:1:fox\n14:2:fox\n38:4:FOX\n" + H1 + "50:5:fox\n", 0},
        {{"-o", "-w", "-C"}, H2 + "fox\n" + H1 + "fox\n", 0},
        {{"-o", "-x"}, H2 + H1 + "fox\n", 0},
        {{"-o", "-v"}, H2 + H1, 0},
        {{"-o", "-c"}, H2 + H1 + "3\n", 0},
        // --color: the match and the prefixes in grep's colours; never, and
        // auto on a pipe, change nothing.
        {{"--color=always", "-n", "-A", "1"},
         H2 + sgr("32", "1") + sgr("36", ":") + "The quick " + sgr("01;31", "fox") + "\n" +
             sgr("32", "2") + sgr("36", ":") + sgr("01;31", "fox") + "es run\n" +
             sgr("32", "3") + sgr("36", "-") + "no match here\n" + H1 + sgr("36", "----------") + "\n" +
             sgr("32", "5") + sgr("36", ":") + sgr("01;31", "fox") + "\n" + sgr("32", "6") + sgr("36", "-") + "last line\n",
         0},
        {{"--colour=always", "-o", "-b"},
         H2 + sgr("32", "10") + sgr("36", ":") + sgr("01;31", "fox") + "\n" + sgr("32", "14") + sgr("36", ":") +
             sgr("01;31", "fox") + "\n" + H1 + sgr("32", "50") + sgr("36", ":") + sgr("01;31", "fox") + "\n",
         0},
        {{"--color=never", "-n"}, H2 + "1:The quick fox\n2:foxes run\n" + H1 + "5:fox\n", 0},
        {{"--color", "-n"}, H2 + "1:The quick fox\n2:foxes run\n" + H1 + "5:fox\n", 0},
        // -f - reads the pattern from standard input.
        {{"-f", "-", "-n"}, H2 + "2:foxes run\n3:no match here\n" + H1, 0, BANNER, "es\nno\n"},
        {{"--no-banner", "-c"}, H2 + H1 + "3\n", 0, ""},
        // --heading: each message with a selected line under its heading,
        // no Message #N lines; --charset decodes (ASCII stays as it is).
        {{"--heading", "-n"}, heading(2) + "1:The quick fox\n2:foxes run\n" + heading(1) + "5:fox\n", 0},
        {{"--heading", "-c"}, "3\n", 0},
        {{"--heading", "-n", "-B", "1"}, heading(2) + "1:The quick fox\n2:foxes run\n" + sep + heading(1) + "5:fox\n", 0},
        {{"--charset=auto", "-b"}, H2 + "0:The quick fox\n14:foxes run\n" + H1 + "50:fox\n", 0},
        {{"--charset=CP866", "--default-charset=KOI8-R", "-c", "-i"}, H2 + H1 + "4\n", 0},
        {{"--charset=raw", "--default-charset=CP866", "-c"}, H2 + H1 + "3\n", 0},
        {{"--version"}, "Moorsift v0.2/a1\nTarnscan, version 1.6\n", 0},
    };
    for (const OptionCase& c : cases) {
        std::vector<std::string> args = c.options;
        bool has_pattern = false;
        for (const std::string& o : args)
            has_pattern |= o == "-e" || o == "-f";
        if (!has_pattern)
            args.push_back("fox");
        args.push_back(area);
        ProgramResult r = run_moorsift_reading(c.input, args);
        std::string shown = shown_args(args);
        EXPECT_EQ(r.out, c.out) << shown;
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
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

struct UsageCase {
    std::vector<std::string> args;
    std::string what;  // the line before the usage text, after "moorsift: "
};

// Every usage error: the banner, one line that says what is wrong, the
// three usage lines, status 2, no output.
TEST(Usage, Errors)
{
    TempDir dir;
    std::string pattern_file = dir.file("p");
    write_file(pattern_file, "x\n");
    const UsageCase cases[] = {
        {{}, "no pattern given"},
        {{"-n"}, "no pattern given"},
        {{"-z", "x"}, "invalid option -- 'z'"},
        {{"-nz", "x"}, "invalid option -- 'z'"},
        {{"-A"}, "option -A needs a number"},
        {{"-A", "-1", "x"}, "option -A needs a number"},
        {{"-A", "x", "x"}, "option -A needs a number"},
        {{"-A", "", "x"}, "option -A needs a number"},
        {{"-B", "-3", "x"}, "option -B needs a number"},
        {{"-B"}, "option -B needs a number"},
        {{"-m", "many", "x"}, "option -m needs a number"},
        {{"-j", "all", "x"}, "option -j needs a number"},
        {{"--threads", "-2", "x"}, "option --threads needs a number"},
        {{"x", "--max-count"}, "option --max-count needs a number"},
        {{"--max-count", "x", "x"}, "option --max-count needs a number"},
        {{"-e"}, "option -e needs a pattern"},
        {{"-f"}, "option -f needs a file name"},
        {{"-e", "x", "-f", pattern_file}, "option -e and -f cannot be given together"},
        {{"-f", pattern_file, "-e", "x"}, "option -e and -f cannot be given together"},
        {{"-A", "99999999999999999999", "x"}, "option -A: number too large"},
        {{"-99999999999999999999", "x"}, "context count too large"},
        {{"--color=yes", "x"}, "option --color needs auto, always or never"},
        {{"--charset"}, "option --charset needs auto, raw or a charset name"},
        {{"--charset=", "x"}, "option --charset needs auto, raw or a charset name"},
        {{"--charset=NO-SUCH", "x"}, "option --charset: unknown charset 'NO-SUCH'"},
        {{"--default-charset"}, "option --default-charset needs a charset name"},
        {{"--charset=auto", "--default-charset=x//TRANSLIT", "x"},
         "option --default-charset: unknown charset 'x//TRANSLIT'"},
        {{"--heading=yes", "x"}, "option '--heading' doesn't allow an argument"},
        {{"--bogus", "x"}, "unrecognized option '--bogus'"},
        {{"--quiet=yes", "x"}, "option '--quiet' doesn't allow an argument"},
        // The first error is the one reported.
        {{"-k", "-A"}, "invalid option -- 'k'"},
    };
    for (const UsageCase& c : cases) {
        ProgramResult r = run_moorsift(c.args);
        std::string shown = shown_args(c.args);
        EXPECT_EQ(r.err, BANNER + ("moorsift: " + c.what + "\n") + usage_text()) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(r.status, 2) << shown;
    }
}

// -V prints the version lines when it comes before the error; --no-banner
// is honoured wherever it stands.
TEST(Usage, VersionAndBannerAroundErrors)
{
    const std::string version = "Moorsift v0.2/a1\nTarnscan, version 1.6\n";
    ProgramResult r = run_moorsift({"-V"});
    EXPECT_EQ(r.err, BANNER + version + "moorsift: no pattern given\n" + usage_text());
    EXPECT_EQ(r.status, 2);
    r = run_moorsift({"-k", "-V", "--no-banner"});
    EXPECT_EQ(r.err, "moorsift: invalid option -- 'k'\n" + usage_text());
    EXPECT_EQ(r.status, 2);
}

// The program name is the first word after its first '/'.
TEST(Usage, ProgramName)
{
    ProgramResult r = run_program(MOORSIFT_PROGRAM, {}, {}, "/usr/bin/moorsift");
    EXPECT_EQ(r.err, BANNER + std::string("usr/bin/moorsift: no pattern given\n") + usage_text("usr/bin/moorsift"));
    r = run_program(MOORSIFT_PROGRAM, {"-x"}, {}, "msift");
    EXPECT_EQ(r.err, BANNER + std::string("msift: no pattern given\n") + usage_text("msift"));
}

// --help: the usage text and a line on each option on standard output,
// status 0, whatever else is given, unless a usage error comes first.
// --version wins over it, as in grep.
TEST(Usage, Help)
{
    ProgramResult r = run_moorsift({"--help", "-c"});
    EXPECT_EQ(r.out.rfind(usage_text() + "\nOptions:\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("  -q, --quiet "), std::string::npos) << r.out;
    EXPECT_EQ(r.err, BANNER);
    EXPECT_EQ(r.status, 0);
    r = run_moorsift({"--help", "--version"});
    EXPECT_EQ(r.out, "Moorsift v0.2/a1\nTarnscan, version 1.6\n");
    EXPECT_EQ(r.status, 0);
    r = run_moorsift({"--help", "-A"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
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
