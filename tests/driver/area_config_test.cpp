// Areas listed in tossers' configurations: a husky-style configuration with
// its includes, variables, default base types and comments, a classic
// AREAS.BBS, the tag globs, and a diagnostic for every line that cannot be
// used.
#include "driver/area_list_util.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

Collected listed(const std::string& file, const std::vector<const char*>& globs = {})
{
    TagFilter filter = {globs.data(), globs.size()};
    return collect([&](AreaList* list, FILE* diagnostics) {
        return add_listed_areas(list, file.c_str(), &filter, diagnostics);
    });
}

// A node's configuration, split as sysops split it: the main file sets the
// variables, the netmail-like areas and the echo default, and includes the
// echo lists (one by a relative name, one through a variable).
class HuskyConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("MOORSIFT_TEST_ECHOES", "/srv/echoes", 1);
        std::filesystem::create_directories(dir.file("etc/echoes"));
        write_file(dir.file("etc/fidoconfig"),
            "# fidoconfig of Harbour Light, 2:5020/1042\n"
            "Version 0.15\n"
            "Name Harbour Light\n"
            "Sysop Ilse Vogt\n"
            "Address 2:5020/1042\n"
            "\n"
            "set FIDO=" + dir.path() + "\n"
            "set MB = [FIDO]/msgbase   # every base lives below this\n"
            "Inbound [FIDO]/in\n"
            "Outbound [FIDO]/out\n"
            "\n"
            "Link Granite Bay\n"
            "  AKA 2:5030/12\n"
            "  Password secret#1\n"
            "\n"
            "NetmailArea NETMAIL [MB]/netmail -b Msg\n"
            "BadArea BAD [MB]/bad -b Squish\n"
            "dupearea DUPES [MB]/dupes -b squish\n"
            "\n"
            "EchoAreaDefault -b Jam -$m 500 -dupeCheck move\n"
            "LocalArea SYSOP.LOCAL [MB]/local\n"
            "include echoes/ru.cfg\n"
            "Include [FIDO]/etc/echoes/int.cfg\r\n");
        write_file(dir.file("etc/echoes/ru.cfg"),
            "# Russian echoes, fed by 2:5020/1\n"
            "EchoArea RU.LINUX [MB]/ru.linux -a 2:5020/1042 -d \"Linux and friends\" 2:5020/1 2:5030/12\n"
            "EchoArea RU.FIDONET.TODAY Passthrough 2:5020/1\n"
            "\tECHOAREA   ru.modem   [MB]/RU.MODEM   -d \"Modems # and more\" -b Squish   # since 1998\n"
            "#EchoArea RU.OLD [MB]/ru.old -b Squish\n"
            "EchoArea R50.SYSOP [MOORSIFT_TEST_ECHOES]/r50.sysop -lr 10 -b MSG\n");
        write_file(dir.file("etc/echoes/int.cfg"),
            "EchoAreaDefault -dupeCheck del\n"
            "EchoArea FIDOTEST [MB]/fidotest\n"
            "EchoArea NAB [NO_SUCH_VARIABLE]/nab -b Jam\n");
    }
    void TearDown() override { unsetenv("MOORSIFT_TEST_ECHOES"); }
    TempDir dir;
};

TEST_F(HuskyConfig, AreasOfEveryFileInOrder)
{
    const std::string mb = dir.path() + "/msgbase";
    Collected found = listed(dir.file("etc/fidoconfig"));
    EXPECT_EQ(found.areas, (std::vector<std::string>{
                               "NETMAIL msg " + mb + "/netmail",
                               "BAD squish " + mb + "/bad",
                               "DUPES squish " + mb + "/dupes",
                               // The echo default is for echo areas only.
                               "SYSOP.LOCAL msg " + mb + "/local",
                               "RU.LINUX jam " + mb + "/ru.linux",
                               "ru.modem squish " + mb + "/RU.MODEM",
                               "R50.SYSOP msg /srv/echoes/r50.sysop",
                               // A default without -b brings back *.MSG.
                               "FIDOTEST msg " + mb + "/fidotest",
                               "NAB jam /nab",
                           }));
    EXPECT_EQ(found.diagnostics, "");
    EXPECT_EQ(found.problems, 0u);
}

TEST_F(HuskyConfig, TagGlobsInAnyLetterCase)
{
    struct Case {
        std::vector<const char*> globs;
        std::vector<std::string> tags;
    } cases[] = {
        {{"ru.*"}, {"RU.LINUX", "ru.modem"}},
        {{"*SYSOP*", "netmail"}, {"NETMAIL", "SYSOP.LOCAL", "R50.SYSOP"}},
        {{"RU.?INUX"}, {"RU.LINUX"}},
        {{"RU.FIDONET.TODAY"}, {}},  // a passthrough area has no base
        {{"[bd]*"}, {"BAD", "DUPES"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> tags;
        for (const std::string& area : listed(dir.file("etc/fidoconfig"), c.globs).areas)
            tags.push_back(area.substr(0, area.find(' ')));
        EXPECT_EQ(tags, c.tags) << c.globs[0];
    }
}

// Every line that cannot be used is reported with its file and line, and
// the lines after it are still read.
TEST(HuskyLines, ProblemsReportedTheRestRead)
{
    TempDir dir;
    const std::string file = dir.file("areas.cfg");
    const std::string good = "EchoArea GOOD /fido/good -b Squish\n";
    struct Case {
        std::string lines;
        std::string problem;  // after "moorsift: FILE:1: "
    } cases[] = {
        {"EchoArea\n", "missing area tag"},
        {"NetmailArea NETMAIL\n", "missing path"},
        {"EchoArea X /fido/x -b\n", "missing base type after -b"},
        {"EchoArea X /fido/x -b Hudson\n", "unknown base type 'Hudson'"},
        {"EchoAreaDefault -b Ezycom\n", "unknown base type 'Ezycom'"},
        {"include\n", "missing file name after include"},
        {"include nothere.cfg\n",
         "cannot read include file '" + dir.file("nothere.cfg") + "' (No such file or directory)"},
        {"include .\n", "cannot read include file '" + dir.file(".") + "' (Is a directory)"},
        {"include areas.cfg\n", "include loop: already reading '" + dir.file("areas.cfg") + "'"},
        {"set NAME\n", "set wants NAME=value"},
        {"set =value\n", "set wants NAME=value"},
        {"EchoArea LONG /fido/long " + std::string(70000, 'x') + "\n", "line too long"},
        {"set A=" + std::string(40000, 'a') + "\nEchoArea X [A][A]\n", "line too long"},
    };
    for (const Case& c : cases) {
        write_file(file, c.lines + good);
        Collected found = listed(file);
        auto line = std::count(c.lines.begin(), c.lines.end(), '\n');  // the problem is on the last
        EXPECT_EQ(found.diagnostics,
                  "moorsift: " + file + ":" + std::to_string(line) + ": " + c.problem + "\n")
            << c.lines.substr(0, 40);
        EXPECT_EQ(found.problems, 1u);
        EXPECT_EQ(found.areas, std::vector<std::string>{"GOOD squish /fido/good"});
    }
}

// [NAME] is replaced where NAME holds no white space and no bracket; any
// other '[' stands for itself.
TEST(HuskyLines, VariableSpellings)
{
    TempDir dir;
    const std::string file = dir.file("areas.cfg");
    struct Case {
        std::string path;
        std::string replaced;
    } cases[] = {
        {"/fido/[X]", "/fido/echo"},
        {"[X][X]", "echoecho"},
        {"[X", "[X"},
        {"[A[X]", "[Aecho"},
        {"[]", "[]"},
        {"[[X]]", "[echo]"},
        {"[MOORSIFT_UNSET_VARIABLE]/x", "/x"},
    };
    for (const Case& c : cases) {
        write_file(file, "set X=echo\nEchoArea T " + c.path + " -b Msg\n");
        EXPECT_EQ(listed(file).areas, std::vector<std::string>{"T msg " + c.replaced}) << c.path;
    }
}

// An include loop through two files is seen, and a problem in an included
// file names that file.
TEST(HuskyLines, IncludedFilesNamedInTheirProblems)
{
    TempDir dir;
    write_file(dir.file("a.cfg"), "EchoArea A /a -b Msg\ninclude b.cfg\n");
    write_file(dir.file("b.cfg"), "# b\nEchoArea B /b -b Jam\ninclude a.cfg\nEchoArea C /c -b Bogus\n");
    Collected found = listed(dir.file("a.cfg"));
    EXPECT_EQ(found.areas, (std::vector<std::string>{"A msg /a", "B jam /b"}));
    EXPECT_EQ(found.diagnostics,
              "moorsift: " + dir.file("b.cfg") + ":3: include loop: already reading '" +
                  dir.file("a.cfg") + "'\n" + "moorsift: " + dir.file("b.cfg") +
                  ":4: unknown base type 'Bogus'\n");
    EXPECT_EQ(found.problems, 2u);
}

// A file that cannot be read at all: one diagnostic, nothing listed.
TEST(AreaListFile, MissingFile)
{
    Collected found = listed("/nonexistent/fidoconfig");
    EXPECT_EQ(found.areas, std::vector<std::string>{});
    EXPECT_EQ(found.diagnostics, "moorsift: /nonexistent/fidoconfig: No such file or directory\n");
    EXPECT_EQ(found.problems, 1u);
}

// A classic AREAS.BBS: the origin line, then path and tag; '$' for Squish,
// other paths read by the operand rules (a base beside the path, an
// extension).
TEST(AreasBbs, PathsAndTags)
{
    TempDir dir;
    WorkingDirectory here(dir.path());
    for (const char* file : {"msg/sysop/1.msg", "sq/chat.sqd", "sq/chat.sqi", "sq/UPPER.SQD",
                             "jam/ru.linux.JHR"})
        touch(file);
    write_file("AREAS.BBS",
               "; AREAS.BBS of Harbour Light\n"
               "Set Point BBS ! Ilse Vogt\n"
               "msg/sysop          SYSOP.ECHO      2:5020/1 2:5030/12\n"
               "$sq/tech           NORTH.TECH      2:5020/1\n"
               "sq/chat            CHAT\r\n"
               "   jam/ru.linux    RU.LINUX        2:5020/1\n"
               "sq/UPPER.SQD       UPPER\n"
               "# retired\n"
               "; msg/old OLD\n"
               "\n"
               "msg/lonely\n"
               "$                  NOPATH\n"
               "msg/other          OTHER.ECHO\n");
    Collected found = listed("AREAS.BBS");
    EXPECT_EQ(found.areas, (std::vector<std::string>{
                               "SYSOP.ECHO msg msg/sysop",
                               "NORTH.TECH squish sq/tech",
                               "CHAT squish sq/chat",
                               "RU.LINUX jam jam/ru.linux",
                               "UPPER squish sq/UPPER",
                               "OTHER.ECHO msg msg/other",
                           }));
    EXPECT_EQ(found.diagnostics, "moorsift: AREAS.BBS:11: missing area tag\n"
                                 "moorsift: AREAS.BBS:12: missing path\n");
    EXPECT_EQ(found.problems, 2u);
    EXPECT_EQ(listed("AREAS.BBS", {"*.echo"}).areas,
              (std::vector<std::string>{"SYSOP.ECHO msg msg/sysop", "OTHER.ECHO msg msg/other"}));
}

// Which format a file is: husky once any line begins with a husky keyword
// ("set" only before a NAME=value), else AREAS.BBS.
TEST(AreaListFile, FormatByKeywords)
{
    TempDir dir;
    const std::string file = dir.file("areas");
    struct Case {
        std::string text;
        std::vector<std::string> areas;
    } cases[] = {
        {"Origin line\n/fido/a A\n", {"A msg /fido/a"}},
        {"Set Point BBS\n/fido/a A\n", {"A msg /fido/a"}},
        {"set X=1\n/fido/a A\n", {}},
        {"Origin\n/fido/a A\n  localarea L /fido/l\n", {"L msg /fido/l"}},
        {"Origin\n/fido/a A\nINCLUDE /dev/null\n", {}},
        {"Origin\n/fido/a A\n# EchoArea E /fido/e\n", {"A msg /fido/a"}},
    };
    for (const Case& c : cases) {
        write_file(file, c.text);
        EXPECT_EQ(listed(file).areas, c.areas) << c.text;
    }
}

}  // namespace
