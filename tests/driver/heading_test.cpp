// --heading end to end: a message's heading (area, number, From with the
// address, To, date, subject) comes before its first printed line and only
// then, no "Message #N" lines are printed, context never crosses into
// another message and a separator stands between groups of different
// messages; -c, -l and -q print no heading. On the real base every printed
// line belongs to the message its heading names, and many areas searched on
// four threads print what one thread prints.
#include "driver/e2e.h"
#include "support/squish_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Message 3 is read first; the lines of the area's text are numbered
//   1 one   2 two fox   3 three   4 four   5 five fox   6 six    (message 3)
//   7 alpha   8 fox beta                                         (message 2)
//   9 nothing here                                               (message 1)
class HeadingArea : public ::testing::Test {
protected:
    void SetUp() override
    {
        mkdir(area.c_str(), 0755);
        write_msg_file(area + "/3.msg", {.from = "Kaja Lepik",
                                         .to = "All",
                                         .subject = "Squish size",
                                         .date_text = "03 Mar 94  22:10:40",
                                         .origin_node = 12,
                                         .origin_net = 5030,
                                         .body = message_text({"one", "two fox", "three", "four",
                                                               "five fox", "six"})});
        write_msg_file(area + "/2.msg", {.from = "Tomas Reiner",
                                         .to = "Kaja Lepik",
                                         .subject = "Re: Squish size",
                                         .date_text = "",
                                         .body = message_text({"alpha", "fox beta"})});
        write_msg_file(area + "/1.msg", {.body = message_text({"nothing here"})});
    }
    TempDir dir;
    std::string area = dir.file("echo");
    std::string h3 = area + " #3  From: Kaja Lepik (5030/12)  To: All  Date: 1994-03-03 22:10\nSubj: Squish size\n";
    // The *.MSG store dates a message without a date text at the start of DOS time.
    std::string h2 = area + " #2  From: Tomas Reiner  To: Kaja Lepik  Date: 1980-01-01 00:00\nSubj: Re: Squish size\n";
    std::string h1 = area + " #1  From: Sender  To: All  Date: 1999-01-01 00:00\nSubj: Subject\n";
};

TEST_F(HeadingArea, OptionMatrix)
{
    const std::string sep = "----------\n";
    struct Case {
        std::vector<std::string> options;
        std::string out;
        int status;
        std::string pattern = "fox";
    };
    const Case cases[] = {
        {{}, h3 + "two fox\nfive fox\n" + h2 + "fox beta\n", 0},
        {{"-n", "-b"}, h3 + "4:2:two fox\n23:5:five fox\n" + h2 + "42:8:fox beta\n", 0},
        // After-context ends with its message, before-context begins with
        // it; groups of another message are separated from the last.
        {{"-n", "-A", "1"}, h3 + "2:two fox\n3-three\n" + sep + "5:five fox\n6-six\n" + sep + h2 + "8:fox beta\n", 0},
        {{"-n", "-B", "2"}, h3 + "1-one\n2:two fox\n3-three\n4-four\n5:five fox\n" + sep + h2 + "7-alpha\n8:fox beta\n", 0},
        {{"-n", "-9"},
         h3 + "1-one\n2:two fox\n3-three\n4-four\n5:five fox\n6-six\n" + sep + h2 + "7-alpha\n8:fox beta\n", 0},
        {{"-v", "-n"}, h3 + "1:one\n3:three\n4:four\n6:six\n" + h2 + "7:alpha\n" + h1 + "9:nothing here\n", 0},
        {{"-v", "-n", "-A", "1"},
         h3 + "1:one\n2-two fox\n3:three\n4:four\n5-five fox\n6:six\n" + sep + h2 + "7:alpha\n8-fox beta\n" + sep +
             h1 + "9:nothing here\n",
         0},
        {{"-o", "-b"}, h3 + "8:fox\n28:fox\n" + h2 + "42:fox\n", 0},
        {{"-m", "1", "-A", "5"}, h3 + "two fox\nthree\nfour\n", 0},
        // No line is printed: no heading, and no Message #N line either.
        {{"-c"}, "3\n", 0},
        {{"-l"}, area + "\n", 0},
        {{"-s"}, "", 0},
        {{"-q"}, "", 0},
        {{"-x"}, h2 + "fox beta\n", 0, "fox beta"},
        {{}, "", 1, "wolf"},
        {{"--color=always", "-n"},
         "\33[01m\33[K" + h3.substr(0, h3.find('\n')) + "\33[m\33[K\n\33[01m\33[KSubj: Squish size\33[m\33[K\n"
             "\33[32m\33[K2\33[m\33[K\33[36m\33[K:\33[m\33[Ktwo \33[01;31m\33[Kfox\33[m\33[K\n"
             "\33[32m\33[K5\33[m\33[K\33[36m\33[K:\33[m\33[Kfive \33[01;31m\33[Kfox\33[m\33[K\n"
             "\33[01m\33[K" + h2.substr(0, h2.find('\n')) + "\33[m\33[K\n\33[01m\33[KSubj: Re: Squish size\33[m\33[K\n"
             "\33[32m\33[K8\33[m\33[K\33[36m\33[K:\33[m\33[K\33[01;31m\33[Kfox\33[m\33[K beta\n",
         0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--no-banner", "--heading"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(c.pattern);
        args.push_back(area);
        ProgramResult r = run_moorsift(args);
        EXPECT_EQ(r.out, c.out) << shown_args(args);
        EXPECT_EQ(r.status, c.status) << shown_args(args);
        EXPECT_EQ(r.err, "") << shown_args(args);
    }
}

// Two areas: the headings name them, the lines carry no area name, and
// with context a separator stands between the areas' groups; headings and
// colours come from MOORSIFT_OPTIONS and MOORSIFT_COLORS like any option.
TEST_F(HeadingArea, AreasAndTheirNames)
{
    ProgramResult r = run_moorsift({"--no-banner", "--heading", "-n", "-A", "1", "beta", area, area});
    EXPECT_EQ(r.out, h2 + "8:fox beta\n----------\n" + h2 + "8:fox beta\n");
    r = run_moorsift({"-j", "1", "-c", "fox", area, area}, {"MOORSIFT_OPTIONS=--no-banner --heading"});
    EXPECT_EQ(r.out, area + ":3\n" + area + ":3\n");
    r = run_moorsift({"--no-banner", "--heading", "--color=always", "beta", area},
                     {"MOORSIFT_COLORS=hd=07:ms="});
    EXPECT_EQ(r.out, "\33[07m\33[K" + h2.substr(0, h2.find('\n')) +
                         "\33[m\33[K\n\33[07m\33[KSubj: Re: Squish size\33[m\33[K\nfox beta\n");
}

// One printed entry of -n output: its line number, or 0 for a line that is
// not one (a heading, a separator).
uint64_t entry_number(const std::string& line)
{
    size_t digits = line.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string::npos || (line[digits] != ':' && line[digits] != '-'))
        return 0;
    return std::stoull(line.substr(0, digits));
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// On the real base, with context on both sides or one: every printed line
// lies in the message whose heading came last, the selected lines are those
// of a search without headings, and every heading is that of a message that
// holds one.
TEST(HeadingRealBase, ContextStaysInItsMessage)
{
    if (!std::filesystem::exists(squish_data_name(real_base())))
        GTEST_SKIP() << "no copy of the real base at " << real_base();
    const std::string area = std::string("$").append(real_base());
    // The message of every line of the area's text.
    std::map<uint64_t, uint64_t> message_of;
    uint64_t message = 0;
    for (const std::string& line : lines_of(run_moorsift({"--no-banner", "-n", "", area}).out)) {
        if (line.rfind("Message #", 0) == 0)
            message = std::stoull(line.substr(9));
        else if (uint64_t number = entry_number(line))
            message_of[number] = message;
    }
    ASSERT_GT(message_of.size(), 50000u);
    const std::vector<std::vector<std::string>> option_sets = {
        {"-A", "4", "Linux"}, {"-B", "6", "Linux"}, {"-7", "sudo"}, {"-C", "-v", "[a-z]"},
        {"--charset=auto", "--default-charset=CP866", "-3", "-i", "привет"},
    };
    for (const std::vector<std::string>& options : option_sets) {
        std::vector<std::string> args = {"--no-banner", "-n"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(area);
        std::vector<uint64_t> selected;
        for (const std::string& line : lines_of(run_moorsift(args, UTF8_LOCALE).out))
            if (uint64_t number = entry_number(line); number != 0 && line[line.find_first_not_of("0123456789")] == ':')
                selected.push_back(number);
        args.insert(args.begin() + 1, "--heading");
        ProgramResult r = run_moorsift(args, UTF8_LOCALE);
        EXPECT_EQ(r.status, 0) << shown_args(options);
        uint64_t heading = 0;
        bool heading_has_selected = true;  // each heading is that of a message with a selected line
        std::vector<uint64_t> heading_selected;
        size_t context = 0;
        for (const std::string& line : lines_of(r.out)) {
            if (line.rfind(area + " #", 0) == 0) {
                EXPECT_TRUE(heading_has_selected) << shown_args(options) << ": #" << heading;
                heading = std::stoull(line.substr(area.size() + 2));
                heading_has_selected = false;
                continue;
            }
            uint64_t number = entry_number(line);
            if (number == 0)
                continue;
            ASSERT_EQ(message_of[number], heading) << shown_args(options) << ": " << line;
            if (line[line.find_first_not_of("0123456789")] == ':') {
                heading_selected.push_back(number);
                heading_has_selected = true;
            } else {
                ++context;
            }
        }
        EXPECT_TRUE(heading_has_selected) << shown_args(options);
        EXPECT_EQ(heading_selected, selected) << shown_args(options);
        EXPECT_GT(context, 0u) << shown_args(options);
        EXPECT_EQ(r.out.find("Message #"), std::string::npos) << shown_args(options);
    }
}

// The sample areas and the real base on four threads print what one thread
// prints, headings and decoded text included; so does the real base alone,
// whose text is read ahead on a second thread.
TEST(HeadingParallel, FourThreadsPrintWhatOnePrints)
{
    const std::string samples = std::string(MOORSIFT_BINARY_DIR) + "/samples/";
    std::vector<std::string> areas = {samples + "sysop_echo", std::string("$").append(samples + "tosser_echo"),
                                      samples + "bbs_echo.jhr", std::string("$").append(samples + "novice_echo")};
    if (std::filesystem::exists(squish_data_name(real_base())))
        areas.push_back(std::string("$").append(real_base()));
    areas.push_back(samples + "sysop_echo");
    const std::vector<std::vector<std::string>> option_sets = {
        {"--heading", "-n", "-C", "Squish\\|ядр"},
        {"--heading", "--charset=auto", "-n", "-2", "-i", "squish\\|ядро"},
        {"--heading", "-v", "-A", "1", "e"},
        {"--heading", "-c", "the"},
    };
    for (const std::vector<std::string>& options : option_sets) {
        std::vector<std::string> args = {"--no-banner", "-j", "1"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), areas.begin(), areas.end());
        ProgramResult alone = run_moorsift(args, UTF8_LOCALE);
        EXPECT_EQ(alone.status, 0) << shown_args(options);
        args[2] = "4";
        ProgramResult together = run_moorsift(args, UTF8_LOCALE);
        EXPECT_TRUE(together.out == alone.out) << shown_args(options);
        EXPECT_EQ(together.err, alone.err) << shown_args(options);
        EXPECT_EQ(together.status, alone.status) << shown_args(options);
        if (!std::filesystem::exists(squish_data_name(real_base())))
            continue;
        std::vector<std::string> one = {"--no-banner", "-j", "1"};
        one.insert(one.end(), options.begin(), options.end());
        one.push_back(std::string("$").append(real_base()));
        alone = run_moorsift(one, UTF8_LOCALE);
        one.erase(one.begin() + 1, one.begin() + 3);
        ProgramResult ahead = run_moorsift(one, UTF8_LOCALE);
        EXPECT_TRUE(ahead.out == alone.out) << shown_args(options);
        EXPECT_EQ(ahead.status, alone.status) << shown_args(options);
    }
}

}  // namespace
