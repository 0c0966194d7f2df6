// Areas as users name them, end to end: Squish bases by their file names,
// directories walked with -r, the areas of a tosser's configuration with
// --areas and --area, and the long options beside the short ones.
#include "driver/e2e.h"
#include "support/squish_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// fido/echo/sysop      *.MSG:  message 1: red apple / green pear
// fido/squish/TECH     Squish, upper-case files: 2: blue sky / apple tree; 1: apple pie
// fido/squish/chat     Squish: 1: apple cake
class NodeAreas : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(dir.file("fido/echo"));
        std::filesystem::create_directories(dir.file("fido/squish"));
        write_area(sysop, {message_text({"red apple", "green pear"})});
        write_squish_base(tech, fixture_of_texts({message_text({"apple pie"}),
                                                  message_text({"blue sky", "apple tree"})}));
        std::filesystem::rename(squish_data_name(tech), tech + ".SQD");
        std::filesystem::rename(squish_index_name(tech), tech + ".SQI");
        write_squish_base(chat, fixture_of_texts({message_text({"apple cake"})}));
    }
    TempDir dir;
    const std::string sysop = dir.file("fido/echo/sysop");
    const std::string tech = dir.file("fido/squish/TECH");
    const std::string chat = dir.file("fido/squish/chat");
    const std::string h_sysop = message_line(1, 22);
    const std::string h_tech = message_line(2, 20) + message_line(1, 10);
    const std::string h_chat = message_line(1, 11);
};

// Every spelling of a Squish base searches it, with or without '$', the
// extensions in either case; the area is printed as typed.
TEST_F(NodeAreas, SquishBaseByAnySpelling)
{
    for (const std::string& spelling :
         {"$" + tech, tech, tech + ".SQD", tech + ".sqi", "$" + tech + ".SQD", chat + ".sqd",
          chat, "$" + chat}) {
        ProgramResult r = run_moorsift({"-c", "apple", spelling});
        std::string expected = spelling.find("TECH") != std::string::npos ? h_tech + "2\n" : h_chat + "1\n";
        EXPECT_EQ(r.out, expected) << spelling;
        EXPECT_EQ(r.status, 0) << spelling;
        EXPECT_EQ(r.err, BANNER) << spelling;
    }
    ProgramResult named = run_moorsift({"-n", "apple", tech + ".SQD", chat});
    EXPECT_EQ(named.out, message_line(2, 20) + tech + ".SQD:2:apple tree\n" + message_line(1, 10) +
                             tech + ".SQD:3:apple pie\n" + h_chat + chat + ":1:apple cake\n");
}

// -r: the areas below each directory operand, sorted by path and printed by
// it, also when only one is found; other operands as before.
TEST_F(NodeAreas, RecursiveSearch)
{
    const std::string fido = dir.file("fido");
    const std::string n_chat = chat + ":", n_sysop = sysop + ":", n_tech = tech + ":";
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
    } cases[] = {
        {{"-r", "-c", "apple", fido}, h_sysop + n_sysop + "1\n" + h_tech + n_tech + "2\n" + h_chat + n_chat + "1\n", 0},
        {{"--recursive", "-l", "cake", fido}, h_sysop + h_tech + h_chat + chat + "\n", 0},
        {{"-r", "-n", "pear", dir.file("fido/echo")}, h_sysop + n_sysop + "2:green pear\n", 0},
        {{"-r", "-h", "pear", dir.file("fido/echo")}, h_sysop + "green pear\n", 0},
        {{"-r", "-c", "apple", "$" + chat, dir.file("fido/echo")}, h_chat + "$" + n_chat + "1\n" + h_sysop + n_sysop + "1\n", 0},
        // A base operand is no directory: one area, no names.
        {{"-r", "-c", "apple", chat}, h_chat + "1\n", 0},
        // Nothing found below a directory: nothing searched, no count.
        {{"-r", "-c", "apple", dir.file("fido/empty")}, "", 1},
        // Without -r a directory is a *.MSG area, here one without messages.
        {{"-c", "apple", fido}, "0\n", 1},
    };
    std::filesystem::create_directories(dir.file("fido/empty"));
    for (const Case& c : cases) {
        ProgramResult r = run_moorsift(c.args);
        EXPECT_EQ(r.out, c.out) << shown_args(c.args);
        EXPECT_EQ(r.status, c.status) << shown_args(c.args);
        EXPECT_EQ(r.err, BANNER) << shown_args(c.args);
    }
}

// --areas: a husky configuration's areas searched by their tags; a line that
// cannot be used and an area that cannot be opened are reported, the status
// is 2, and the other areas are still searched.
TEST_F(NodeAreas, ConfiguredAreas)
{
    const std::string config = dir.file("fidoconfig");
    write_file(config,
               "# Harbour Light\n"
               "set MB=" + dir.file("fido") + "\n"
               "EchoAreaDefault -b Squish\n"
               "EchoArea SYSOP [MB]/echo/sysop -b Msg\n"
               "EchoArea TECH [MB]/squish/TECH\n"
               "EchoArea GONE [MB]/gone\n"
               "EchoArea ODD [MB]/odd -b Hudson\n"
               "EchoArea CHAT [MB]/squish/chat   # the chat echo\n");
    ProgramResult r = run_moorsift({"-c", "apple", "--areas", config});
    EXPECT_EQ(r.out, h_sysop + "SYSOP:1\n" + h_tech + "TECH:2\n" + h_chat + "CHAT:1\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string(BANNER) + "moorsift: " + config + ":7: unknown base type 'Hudson'\n" +
                         "\bCan not open message area '" + dir.file("fido/gone") + "'.\n" +
                         "moorsift: GONE: No such file or directory\n");

    // The tags picked by globs, in any letter case; names stay on for one.
    r = run_moorsift({"-n", "apple", "--area", "t*", "--areas=" + config});
    EXPECT_EQ(r.out, message_line(2, 20) + "TECH:2:apple tree\n" + message_line(1, 10) + "TECH:3:apple pie\n");
    r = run_moorsift({"-l", "apple", "--areas", config, "--area", "chat", "--area", "SYS*"});
    EXPECT_EQ(r.out, h_sysop + "SYSOP\n" + h_chat + "CHAT\n");
    EXPECT_EQ(r.status, 2);
    // An operand comes first, then the listed areas.
    r = run_moorsift({"-c", "cake", chat, "--areas", config, "--area", "chat"});
    EXPECT_EQ(r.out, h_chat + chat + ":1\n" + h_chat + "CHAT:1\n");
    EXPECT_EQ(r.status, 2);
    // Nothing matches: nothing is searched, and -c prints no count.
    r = run_moorsift({"-c", "apple", "--areas", config, "--area", "RU.*"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
}

// An AREAS.BBS: '$' for Squish; a path beside a base's files is that base.
TEST_F(NodeAreas, AreasBbs)
{
    const std::string areas = dir.file("AREAS.BBS");
    write_file(areas, "Harbour Light ! Ilse Vogt\r\n" + sysop + " SYSOP 2:5020/1\r\n$" + tech +
                          " TECH\r\n" + chat + " CHAT 2:5020/1\r\n");
    ProgramResult r = run_moorsift({"-c", "apple", "--areas", areas});
    EXPECT_EQ(r.out, h_sysop + "SYSOP:1\n" + h_tech + "TECH:2\n" + h_chat + "CHAT:1\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, BANNER);
}

// The long options and the usage: a line on what is wrong, then the same
// three usage lines; POSIXLY_CORRECT makes a long option after the operands
// an operand.
TEST_F(NodeAreas, LongOptions)
{
    const std::string config = dir.file("areas.cfg");
    write_file(config, "EchoArea CHAT " + chat + " -b Squish\n");
    const struct {
        std::vector<std::string> args;
        std::string what;
    } cases[] = {
        {{"--area", "x", "apple", sysop}, "option --area needs --areas"},
        {{"--bogus", "apple", sysop}, "unrecognized option '--bogus'"},
        {{"apple", "--areas"}, "option --areas needs a file name"},
        {{"--are", config, "apple"}, "option '--are' is ambiguous"},
        {{"--recursive=yes", "apple", sysop}, "option '--recursive' doesn't allow an argument"},
    };
    for (const auto& c : cases) {
        ProgramResult r = run_moorsift(c.args);
        EXPECT_EQ(r.err, BANNER + ("moorsift: " + c.what + "\n") + usage_text()) << shown_args(c.args);
        EXPECT_EQ(r.out, "") << shown_args(c.args);
        EXPECT_EQ(r.status, 2) << shown_args(c.args);
    }
    ProgramResult mixed = run_moorsift({"-c", "apple", sysop, "--areas", config});
    EXPECT_EQ(mixed.out, h_sysop + sysop + ":1\n" + h_chat + "CHAT:1\n");
    ProgramResult posix = run_moorsift({"-c", "apple", sysop, "--areas", config}, {"POSIXLY_CORRECT=1"});
    EXPECT_EQ(posix.status, 2);
    EXPECT_NE(posix.err.find("moorsift: --areas: "), std::string::npos) << posix.err;
    EXPECT_EQ(posix.out.rfind(h_sysop + sysop + ":1\n", 0), 0u) << posix.out;
}

}  // namespace
