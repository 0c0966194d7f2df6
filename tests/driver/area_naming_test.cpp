// Area discovery by file names: which store an operand names, and the areas
// that a directory walk finds, with the names they are printed by.
#include "driver/area_list_util.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string classified(const std::string& operand)
{
    AreaOperand area;
    if (!classify_operand(operand.c_str(), &area))
        return "out of memory";
    std::string shown = kind_name(area.kind) + " " + area.path;
    std::free(area.path);
    return shown;
}

TEST(ClassifyOperand, SpellingAndFilesBesideNameTheStore)
{
    TempDir dir;
    WorkingDirectory here(dir.path());
    for (const char* file : {"msgdir/1.msg", "both/2.msg", "both.sqd", "both.jhr", "tosser.SQD",
                             "tosser.SQI", "ru.linux.JHR", "chat.sqd", "chat.jhr",
                             "odd.sqd.sqd", "sub/echo.Sqd"})
        touch(file);
    struct Case {
        const char* operand;
        const char* store;
    } cases[] = {
        // '$' is Squish whatever is there; a Squish extension after it is
        // dropped unless a base of the longer name exists.
        {"$echo", "squish echo"},
        {"$tosser.sqd", "squish tosser"},
        {"$tosser.SQI", "squish tosser"},
        {"$odd.sqd", "squish odd.sqd"},
        {"$msgdir", "squish msgdir"},
        // An extension names its base, in any letter case.
        {"tosser.SQD", "squish tosser"},
        {"tosser.sqi", "squish tosser"},
        {"sub/echo.sqd", "squish sub/echo"},
        {"ru.linux.jdx", "jam ru.linux"},
        {"ru.linux.JLR", "jam ru.linux"},
        {"/fido/none.jhr", "jam /fido/none"},
        // A base's header or data file beside the path, in any letter case.
        {"tosser", "squish tosser"},
        {"sub/echo", "squish sub/echo"},
        {"ru.linux", "jam ru.linux"},
        {"chat", "jam chat"},  // both: JAM first
        // A directory stays a *.MSG area, bases of its name beside it or not.
        {"msgdir", "msg msgdir"},
        {"both", "msg both"},
        {"both/", "msg both/"},
        // Anything else is a *.MSG path, to fail at its open as before.
        {"nothing", "msg nothing"},
        {"msgdir/1.msg", "msg msgdir/1.msg"},
        {".sqd", "msg .sqd"},
        {"sub/.jhr", "msg sub/.jhr"},
        {"", "msg "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classified(c.operand), c.store) << c.operand;
}

// A tree of every kind: directories of message files, Squish and JAM bases in
// any letter case, files that only look like them, and links into the tree,
// out of it, back up it and to nowhere.
class AreaTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* file :
             {"fido/netmail/1.msg", "fido/netmail/2.msg", "fido/echo/a.b/17.MSG", "fido/echo/a/3.msg",
              "fido/echo/a/deep/1.msg", "fido/echo/a/deep/notes.txt", "fido/echo/a/12.msg/5.msg", "fido/squish/TECH.SQD",
              "fido/squish/TECH.SQI", "fido/squish/chat.sqd", "fido/squish/chat.sqi",
              "fido/squish/orphan.sqi", "fido/jam/ru.linux.jhr", "fido/jam/ru.linux.jdt",
              "fido/jam/ru.linux.jdx", "fido/jam/ru.linux.jlr", "fido/jam/UPPER.JHR",
              "fido/files/readme.txt", "fido/files/0.msg", "fido/files/1a.msg", "fido/files/.msg",
              "fido/files/12.msg.bak", "fido/files/sub.sqd/5.msg", "outside/9.msg"})
            touch(dir.file(file));
        link("../netmail/1.msg", "fido/linked/4.msg");
        link(".", "fido/loop");
        link("..", "fido/echo/up");
        link("netmail", "fido/again");
        link("../outside", "fido/outside");
        link("nowhere", "fido/dangling");
    }
    void link(const std::string& target, const std::string& name)
    {
        std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
        std::filesystem::create_symlink(target, dir.file(name));
    }
    Collected walk(const std::string& directory)
    {
        return collect([&](AreaList* list, FILE* diagnostics) {
            return add_directory_areas(list, directory.c_str(), diagnostics);
        });
    }
    TempDir dir;
};

TEST_F(AreaTree, EveryKindFoundSortedByPathEachDirectoryOnce)
{
    WorkingDirectory here(dir.path());
    const std::vector<std::string> found = {
        "fido/echo/a msg fido/echo/a",
        "fido/echo/a.b msg fido/echo/a.b",
        "fido/echo/a/12.msg msg fido/echo/a/12.msg",
        "fido/echo/a/deep msg fido/echo/a/deep",
        "fido/files/sub.sqd msg fido/files/sub.sqd",
        "fido/jam/UPPER jam fido/jam/UPPER",
        "fido/jam/ru.linux jam fido/jam/ru.linux",
        "fido/linked msg fido/linked",
        "fido/netmail msg fido/netmail",
        "fido/outside msg fido/outside",
        "fido/squish/TECH squish fido/squish/TECH",
        "fido/squish/chat squish fido/squish/chat",
    };
    Collected walked = walk("fido");
    EXPECT_EQ(walked.areas, found);
    EXPECT_EQ(walked.diagnostics, "");
    EXPECT_EQ(walked.problems, 0u);

    // A trailing '/' gives the same names; the working directory's areas
    // are named from it, itself as ".".
    EXPECT_EQ(walk("fido/").areas, found);
    touch(dir.file("1.msg"));
    std::vector<std::string> from_here = walk("").areas;
    ASSERT_FALSE(from_here.empty());
    EXPECT_EQ(from_here.front(), ". msg .");
    EXPECT_EQ(from_here[1], "fido/echo/a msg fido/echo/a");
    EXPECT_EQ(from_here.back(), "outside msg outside");  // by its own path now: inside the tree
}

// Removes directory name in the one open as at, and the chain of
// directories called level below it, deepest first: their paths are too
// long for the system to remove them by path.
void remove_chain(int at, const char* name, const char* level)
{
    int fd = openat(at, name, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    remove_chain(fd, level, level);
    close(fd);
    unlinkat(at, name, AT_REMOVEDIR);
}

// A directory that cannot be read is reported; the walk goes on with the
// rest. (The tests run as root, whom permissions do not stop: a path longer
// than the system takes is what cannot be opened here.)
TEST_F(AreaTree, UnreadableDirectoryReportedTheRestFound)
{
    WorkingDirectory here(dir.path());
    touch("deep/ok/1.msg");
    const std::string level(200, 'd');
    int fd = open("deep", O_RDONLY | O_DIRECTORY);
    std::string path = "deep";
    while (path.size() < 4200) {
        ASSERT_EQ(mkdirat(fd, level.c_str(), 0755), 0);
        int next = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
        path += "/" + level;
    }
    close(fd);
    Collected walked = walk("deep");
    EXPECT_EQ(walked.areas, std::vector<std::string>{"deep/ok msg deep/ok"});
    EXPECT_EQ(walked.problems, 1u);
    EXPECT_EQ(walked.diagnostics.rfind("moorsift: deep/" + level + "/", 0), 0u) << walked.diagnostics;
    EXPECT_NE(walked.diagnostics.find(": File name too long\n"), std::string::npos)
        << walked.diagnostics;
    remove_chain(AT_FDCWD, "deep", level.c_str());
}

// The whole list: operands in order, each walked under -r when it is a
// directory (else named as typed), then the area lists; names are shown
// once two operands are given or anything was walked or listed.
TEST_F(AreaTree, OperandsWalkedOnlyUnderRecursion)
{
    WorkingDirectory here(dir.path());
    write_file("areas.cfg", "EchoArea TECH fido/squish/TECH -b Squish\n");
    auto collected = [](std::vector<std::string> operands, bool recursive,
                        std::vector<const char*> files = {}) {
        std::vector<char*> words;
        for (std::string& o : operands)
            words.push_back(o.data());
        AreaSources sources = {words.data(), words.size(), recursive, files.data(),
                               files.size(), nullptr,      0};
        return collect([&](AreaList* list, FILE* diagnostics) {
            return collect_areas(&sources, list, diagnostics);
        });
    };
    Collected plain = collected({"fido/netmail"}, false);
    EXPECT_EQ(plain.areas, std::vector<std::string>{"fido/netmail msg fido/netmail"});
    EXPECT_FALSE(plain.names_shown);

    Collected walked = collected({"$fido/squish/chat", "fido/echo/a", "fido/squish/TECH.SQD"}, true);
    EXPECT_EQ(walked.areas, (std::vector<std::string>{
                                "$fido/squish/chat squish fido/squish/chat",
                                "fido/echo/a msg fido/echo/a",
                                "fido/echo/a/12.msg msg fido/echo/a/12.msg",
                                "fido/echo/a/deep msg fido/echo/a/deep",
                                "fido/squish/TECH.SQD squish fido/squish/TECH",
                            }));
    EXPECT_TRUE(walked.names_shown);
    EXPECT_TRUE(collected({"fido/echo/a/deep"}, true).names_shown);
    EXPECT_FALSE(collected({"fido/squish/TECH"}, true).names_shown);
    EXPECT_TRUE(collected({"fido/netmail", "fido/netmail"}, false).names_shown);

    Collected listed = collected({"fido/netmail"}, false, {"areas.cfg"});
    EXPECT_EQ(listed.areas, (std::vector<std::string>{"fido/netmail msg fido/netmail",
                                                      "TECH squish fido/squish/TECH"}));
    EXPECT_TRUE(listed.names_shown);
}

}  // namespace
