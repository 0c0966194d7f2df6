// The options grep's users type, end to end over more than one area: -q and
// where it stops, -m in each area, the colours of --color (the defaults,
// MOORSIFT_COLORS, a terminal under auto) and options from MOORSIFT_OPTIONS.
#include "driver/e2e.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

std::string sgr(const std::string& code, const std::string& text)
{
    return "\33[" + code + "m\33[K" + text + "\33[m\33[K";
}

// What the reader and the driver print for an area that is not there.
std::string missing_area(const std::string& path)
{
    return "\bCan not open message area '" + path + "'.\nmoorsift: " + path +
           ": No such file or directory\n";
}

// Two one-message areas; each line of north matches "fox", as does the first
// line of south.
class FoxAndWolf : public ::testing::Test {
protected:
    void SetUp() override
    {
        write_area(north, {message_text(north_lines)});
        write_area(south, {message_text(south_lines)});
    }
    TempDir dir;
    std::string north = dir.file("north");
    std::string south = dir.file("south");
    std::string missing = dir.file("missing");
    std::vector<std::string> north_lines = {"fox one", "fox two"};
    std::vector<std::string> south_lines = {"a fox", "wolf"};
    std::string h_north = message_line(1, text_bytes(north_lines));
    std::string h_south = message_line(1, text_bytes(south_lines));
};

// -q prints nothing and stops at the first selected line: an area after it
// is not opened, and an error before it does not change the status 0.
TEST_F(FoxAndWolf, QuietStopsAtTheFirstSelectedLine)
{
    ProgramResult r = run_moorsift({"-q", "fox", missing, north, dir.file("gone")},
                                   {"MUSTDEBUG=1"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, BANNER + missing_area(missing));
    EXPECT_EQ(r.status, 0);

    r = run_moorsift({"-q", "-c", "wolf", north, missing});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
    r = run_moorsift({"-q", "-l", "bear", north, south});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
}

// -m counts in each area afresh.
TEST_F(FoxAndWolf, MaxCountInEachArea)
{
    ProgramResult r = run_moorsift({"-m", "1", "-n", "fox", north, south});
    EXPECT_EQ(r.out, h_north + north + ":1:fox one\n" + h_south + south + ":1:a fox\n");
    EXPECT_EQ(r.status, 0);
    r = run_moorsift({"-m1", "-c", "-v", "fox", north, south});
    EXPECT_EQ(r.out, h_north + north + ":0\n" + h_south + south + ":1\n");
}

// The lines of out without the message header lines, one string each.
std::vector<std::string> printed_lines(const std::string& out)
{
    std::vector<std::string> lines;
    std::string kept = without_headers(out);
    for (size_t p = 0; p < kept.size();) {
        size_t end = kept.find('\n', p);
        lines.push_back(kept.substr(p, end - p));
        p = end + 1;
    }
    return lines;
}

// -m NUM prints what the search without it prints up to the NUMth selected
// line and that line's after-context (which ends before the next selected
// line), over an area many buffers long, with and without -v.
TEST(MaxCount, ThePrefixOfTheWholeOutput)
{
    TempDir dir;
    std::string area = dir.file("long");
    uint32_t seed = 17;
    std::vector<std::string> bodies;
    const char* words[] = {"fox", "wolf", "hare", "the", "and", "reed"};
    for (int m = 0; m < 400; ++m) {
        std::vector<std::string> lines;
        for (uint32_t n = 1 + next_random(&seed) % 12; n > 0; --n) {
            std::string line;
            for (uint32_t k = next_random(&seed) % 9; k > 0; --k)
                line += std::string(words[next_random(&seed) % 6]) + " ";
            lines.push_back(line);
        }
        bodies.push_back(message_text(lines));
    }
    write_area(area, bodies);
    const struct {
        std::vector<std::string> options;
        size_t after;  // the after-context asked for
    } cases[] = {
        {{"-n"}, 0}, {{"-n", "-v"}, 0}, {{"-n", "-A", "3"}, 3}, {{"-n", "-v", "-A", "2"}, 2},
        {{"-b", "-n", "-A", "1", "-B", "2"}, 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"wolf.*hare", area});
        std::vector<std::string> whole = printed_lines(run_moorsift(args).out);
        for (size_t most : {1, 2, 37, 600, 100000}) {
            std::vector<std::string> expected;
            size_t selected = 0;
            size_t context_after = 0;
            for (const std::string& line : whole) {
                // The prefixes are numbers, each followed by ':' on a
                // selected line and by '-' on a context line.
                size_t mark = line.find_first_not_of("0123456789");
                bool is_selected = line[mark] == ':';
                bool is_context = mark > 0 && line[mark] == '-';
                if (selected == most && (!is_context || context_after++ == c.after))
                    break;
                selected += is_selected ? 1 : 0;
                expected.push_back(line);
            }
            std::vector<std::string> limited = args;
            limited.insert(limited.begin(), {"-m", std::to_string(most)});
            EXPECT_EQ(printed_lines(run_moorsift(limited).out), expected) << shown_args(limited);
            limited.insert(limited.begin(), "-c");
            EXPECT_EQ(without_headers(run_moorsift(limited).out), std::to_string(std::min(selected, most)) + "\n")
                << shown_args(limited);
        }
    }
}

struct ColourCase {
    std::vector<std::string> args;  // before the areas
    std::string out;
    std::vector<std::string> env = {};
    std::string err = BANNER;
};

// The colours over both areas: area names, separators, matches in selected
// lines and (under -v) in context lines, the count and name lines, and
// settings of MOORSIFT_COLORS.
TEST_F(FoxAndWolf, Colours)
{
    const std::string n = sgr("35", north) + sgr("36", ":");
    const std::string s = sgr("35", south) + sgr("36", ":");
    const ColourCase cases[] = {
        {{"--color=always", "fox"},
         h_north + n + sgr("01;31", "fox") + " one\n" + n + sgr("01;31", "fox") + " two\n" + h_south + s +
             "a " + sgr("01;31", "fox") + "\n"},
        {{"--color=always", "-c", "wolf"}, h_north + n + "0\n" + h_south + s + "1\n"},
        {{"--color=always", "-l", "wolf"}, h_north + h_south + sgr("35", south) + "\n"},
        // -v: the selected line has no match; the context line's is in mc.
        {{"--color=always", "-h", "-v", "-B", "1", "fox"},
         h_north + h_south + "\33[1;32m\33[Ka \33[m\33[K" + sgr("4", "fox") + "\n" + "wolf\n",
         {"MOORSIFT_COLORS=mc=4:cx=1;32"}},
        // sl paints the rest of a selected line; ne drops the erase; an
        // empty setting leaves its part plain.
        {{"--color=always", "-h", "o"},
         h_north + "\33[7mf\33[m\33[4mo\33[m\33[7mx \33[m\33[4mo\33[m\33[7mne\33[m\n" +
             "\33[7mf\33[m\33[4mo\33[m\33[7mx tw\33[m\33[4mo\33[m\n" + h_south + "\33[7ma f\33[m\33[4mo\33[m\33[7mx\33[m\n" +
             "\33[7mw\33[m\33[4mo\33[m\33[7mlf\33[m\n",
         {"MOORSIFT_COLORS=sl=7:ms=4:ne:fn="}},
        // An ill-formed setting is reported; those before it count, none after.
        {{"--color=always", "-c", "wolf"}, h_north + north + ":0\n" + h_south + south + ":1\n",
         {"MOORSIFT_COLORS=fn=:se=:ln=1m:fn=35"},
         BANNER + std::string("moorsift: MOORSIFT_COLORS is ill-formed from 'ln=1m:fn=35' on; that part is ignored\n")},
    };
    for (const ColourCase& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {north, south});
        ProgramResult r = run_moorsift(args, c.env);
        EXPECT_EQ(r.out, c.out) << shown_args(args);
        EXPECT_EQ(r.err, c.err) << shown_args(args);
        EXPECT_EQ(r.status, 0) << shown_args(args);
    }
}

// The matched parts that -o prints and --color paints come from the regex
// library under the conditions of -w and -x; an empty match is passed over.
TEST(MatchedParts, WordsEmptyMatchesAndBackReferences)
{
    TempDir dir;
    std::string area = dir.file("area");
    std::vector<std::string> lines = {"foo1 foo", "axxb", "zzabab"};
    write_area(area, {message_text(lines)});
    const std::string h = message_line(1, text_bytes(lines));
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-o", "-w", "-b", "foo"}, h + "5:foo\n"},
        {{"--color=always", "-w", "foo"}, h + "foo1 " + sgr("01;31", "foo") + "\n"},
        {{"-o", "x*"}, h + "xx\n"},
        {{"--color=always", "-x", "x*"}, h},
        {{"--color=always", "a*x*"}, h + "foo1 foo\n" + sgr("01;31", "axx") + "b\nzz" + sgr("01;31", "a") + "b" +
                                         sgr("01;31", "a") + "b\n"},
        {{"-o", "\\(ab\\)\\1"}, h + "abab\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(area);
        ProgramResult r = run_moorsift(args);
        EXPECT_EQ(r.out, c.out) << shown_args(args);
    }
}

// --color=auto colours a terminal, unless TERM says it cannot show colours.
TEST_F(FoxAndWolf, AutoColoursATerminal)
{
    if (access("/dev/ptmx", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no pseudo-terminals here";
    ProgramResult r = run_program_on_terminal(MOORSIFT_PROGRAM, {"--color=auto", "-h", "wolf", north, south},
                                              {"TERM=xterm"});
    EXPECT_EQ(r.out, h_north + h_south + sgr("01;31", "wolf") + "\n");
    EXPECT_EQ(r.status, 0);
    r = run_program_on_terminal(MOORSIFT_PROGRAM, {"--color=auto", "-h", "wolf", north, south},
                                {"TERM=dumb"});
    EXPECT_EQ(r.out, h_north + h_south + "wolf\n");
}

// MOORSIFT_OPTIONS: its words, split as a shell splits them, come before the
// command line's options, so the command line has the last word; an error
// in them is reported as theirs.
TEST_F(FoxAndWolf, OptionsFromTheEnvironment)
{
    const struct {
        std::string options;
        std::vector<std::string> args;  // before the areas
        std::string out;
        std::string err;
        int status;
    } cases[] = {
        {"--no-banner -c", {"wolf"}, h_north + north + ":0\n" + h_south + south + ":1\n", "", 0},
        {"-m 1 -h", {"-m", "-1", "fox"}, h_north + "fox one\nfox two\n" + h_south + "a fox\n", BANNER, 0},
        {" -h\t-e 'a f'\"o\"x ", {}, h_north + h_south + "a fox\n", BANNER, 0},
        {"-h -e a\\ fox", {}, h_north + h_south + "a fox\n", BANNER, 0},
        {"-k", {"fox"}, "", BANNER + std::string("moorsift: MOORSIFT_OPTIONS: invalid option -- 'k'\n") + usage_text(), 2},
        {"-c fox", {"fox"}, "", BANNER + std::string("moorsift: MOORSIFT_OPTIONS: 'fox' is not an option\n") + usage_text(), 2},
        {"-A", {"-A", "1", "fox"}, "", BANNER + std::string("moorsift: MOORSIFT_OPTIONS: option -A needs a number\n") + usage_text(), 2},
        {"-e 'fox", {}, "", BANNER + std::string("moorsift: MOORSIFT_OPTIONS: a quote is not closed\n") + usage_text(), 2},
        {"--no-banner", {"-z"}, "", "moorsift: invalid option -- 'z'\n" + usage_text(), 2},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {north, south});
        ProgramResult r = run_moorsift(args, {"MOORSIFT_OPTIONS=" + c.options});
        EXPECT_EQ(r.out, c.out) << c.options;
        EXPECT_EQ(r.err, c.err) << c.options;
        EXPECT_EQ(r.status, c.status) << c.options;
    }
}

}  // namespace
