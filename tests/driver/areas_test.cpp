// Areas end to end: several areas in one run, areas that cannot be opened,
// the per-area count and name lines, and the exit status over all of them.
#include "driver/e2e.h"
#include "support/squish_check.h"
#include "support/squish_fixture.h"

#include <gtest/gtest.h>

namespace {

//   a1: message 1: red apple / green pear / yellow apple
//   a2: message 2: blue sky / apple tree;  message 1: apple pie
class TwoAreas : public ::testing::Test {
protected:
    void SetUp() override
    {
        write_area(a1, {message_text({"red apple", "green pear", "yellow apple"})});
        write_area(a2, {message_text({"apple pie"}), message_text({"blue sky", "apple tree"})});
    }
    TempDir dir;
    std::string a1 = dir.file("a1");
    std::string a2 = dir.file("a2");
    std::string missing = dir.file("missing");
    const std::string a1_h1 = message_line(1, 35);
    const std::string a2_h2 = message_line(2, 21);
    const std::string a2_h1 = message_line(1, 11);
};

TEST_F(TwoAreas, OutputPerArea)
{
    const std::string n1 = a1 + ":", n2 = a2 + ":";
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
    } cases[] = {
        {{"apple", a1, a2},
         a1_h1 + n1 + "red apple\n" + n1 + "yellow apple\n" + a2_h2 + n2 + "apple tree\n" + a2_h1 + n2 + "apple pie\n", 0},
        {{"-n", "apple", a1, a2},
         a1_h1 + n1 + "1:red apple\n" + n1 + "3:yellow apple\n" + a2_h2 + n2 + "2:apple tree\n" + a2_h1 + n2 + "3:apple pie\n", 0},
        {{"-h", "-n", "apple", a1, a2},
         a1_h1 + "1:red apple\n3:yellow apple\n" + a2_h2 + "2:apple tree\n" + a2_h1 + "3:apple pie\n", 0},
        {{"-c", "apple", a1, a2}, a1_h1 + n1 + "2\n" + a2_h2 + a2_h1 + n2 + "2\n", 0},
        {{"-c", "pear", a1, a2}, a1_h1 + n1 + "1\n" + a2_h2 + a2_h1 + n2 + "0\n", 0},
        {{"-c", "-h", "apple", a1, a2}, a1_h1 + "2\n" + a2_h2 + a2_h1 + "2\n", 0},
        {{"-l", "pear", a1, a2}, a1_h1 + a1 + "\n" + a2_h2 + a2_h1, 0},
        {{"-l", "-c", "pear", a1, a2}, a1_h1 + n1 + "1\n" + a2_h2 + a2_h1 + n2 + "0\n", 0},
        {{"-l", "plum", a1, a2}, a1_h1 + a2_h2 + a2_h1, 1},
        // Context and names: '-' after the name of a context line; a later
        // area's first group gets a separator unless it starts at its first line.
        {{"-n", "-A", "1", "apple", a1, a2},
         a1_h1 + n1 + "1:red apple\n" + a1 + "-2-green pear\n" + n1 + "3:yellow apple\n" + a2_h2 +
             "----------\n" + n2 + "2:apple tree\n" + a2_h1 + n2 + "3:apple pie\n", 0},
        {{"-n", "-A", "1", "red\\|blue", a1, a2},
         a1_h1 + n1 + "1:red apple\n" + a1 + "-2-green pear\n" + a2_h2 + n2 + "1:blue sky\n" + a2 +
             "-2-apple tree\n" + a2_h1, 0},
        // The same area twice is searched twice, from its start: offsets
        // restart, also after kept context. The second time line 1 has left
        // the buffer unprinted, so the first group gets its separator.
        {{"-b", "-B", "1", "pie", a2, a2},
         a2_h2 + a2_h1 + a2 + "-9-apple tree\n" + n2 + "20:apple pie\n" + a2_h2 + a2_h1 +
             "----------\n" + a2 + "-9-apple tree\n" + n2 + "20:apple pie\n", 0},
    };
    for (const Case& c : cases) {
        ProgramResult r = run_moorsift(c.args);
        EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.err, BANNER) << c.args[0] << " " << c.args[1];
    }
}

// An area that cannot be opened: its diagnostic, status 2, and the other
// areas are still searched (no count line for the failed one).
TEST_F(TwoAreas, FailingAreaPaths)
{
    const std::string n1 = a1 + ":";
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string failed;  // the area argument that fails
    } cases[] = {
        {{"apple", missing, a1}, a1_h1 + n1 + "red apple\n" + n1 + "yellow apple\n", missing},
        {{"-c", "apple", a1, missing}, a1_h1 + n1 + "2\n", missing},
        {{"-c", "apple", missing}, "", missing},
        {{"-l", "apple", "$" + missing, a1}, a1_h1 + a1 + "\n", "$" + missing},
        {{"plum", a1 + "/1.msg", a1}, a1_h1, a1 + "/1.msg"},
    };
    for (const Case& c : cases) {
        ProgramResult r = run_moorsift(c.args);
        EXPECT_EQ(r.out, c.out) << c.failed;
        EXPECT_EQ(r.status, 2) << c.failed;
        EXPECT_EQ(r.err.rfind(BANNER, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("moorsift: " + c.failed + ": "), std::string::npos) << r.err;
    }
    ProgramResult r = run_moorsift({"apple", missing});
    EXPECT_NE(r.err.find("moorsift: " + missing + ": No such file or directory\n"), std::string::npos)
        << r.err;
}

// A message that exists but cannot be read is reported and makes the status
// 2; the messages around it are still searched.
TEST(DamagedMessage, ReportedAndPassedOver)
{
    TempDir dir;
    std::string base = dir.file("echo");
    SquishLayout layout = write_squish_base(base, fixture_of_texts({"one hit\r", "two hit\r", "three hit\r"}));
    patch_u32(squish_data_name(base), layout.frames[1] + squish_offsets::STORED_LENGTH, 10);
    ProgramResult r = run_moorsift({"-h", "hit", "$" + base});
    EXPECT_EQ(r.out, message_line(3, 10) + "three hit\n" + message_line(1, 8) + "one hit\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string(BANNER) + "\bCan not open message #2.\n");
}

// In a *.MSG directory only a name of decimal digits and ".msg" is a message
// file, and its number is the whole number: no other name is read as a
// message, and none hides the message whose number it starts with. The walk
// passes over the widest gap in the numbers at once.
TEST(MessageFileNames, OnlyDigitsAndTheExtensionNameAMessage)
{
    TempDir dir;
    std::string area = dir.file("area");
    mkdir(area.c_str(), 0755);
    const std::pair<const char*, const char*> files[] = {
        {"4294967292.msg", "the highest hit"}, {"70000.msg", "seventy thousand hit"},
        {"12.msg", "the real twelve hit"},     {"012a.msg", "not a message hit"},
        {"12a.msg", "not a message hit"},      {"-3.msg", "not a message hit"},
        {"4294967297.msg", "not a message hit"}, {"0001.MSG", "number one hit"},
        {" 5.msg", "not a message hit"},
    };
    for (const auto& [name, body] : files)
        write_msg_file(area + "/" + name, {.body = std::string(body) + "\r"});
    ProgramResult r = run_moorsift({"hit", area});
    EXPECT_EQ(r.out, message_line(4294967292u, 17) + "the highest hit\n" + message_line(70000, 22) +
                         "seventy thousand hit\n" + message_line(12, 21) + "the real twelve hit\n" +
                         message_line(1, 16) + "number one hit\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, BANNER);
}

// An area of three messages holding five matching lines: each message's
// header line comes before its own lines and after the lines before it.
TEST(HeaderLines, OrderWithLines)
{
    TempDir dir;
    std::string area = dir.file("area");
    write_area(area, {message_text({"one hit", "miss"}), message_text({"two hit", "hit again"}),
                      message_text({"miss", "three hit", "hit"})});
    const std::string h3 = message_line(3, 20), h2 = message_line(2, 19), h1 = message_line(1, 14);
    EXPECT_EQ(run_moorsift({"-n", "hit", area}).out,
              h3 + "2:three hit\n3:hit\n" + h2 + "4:two hit\n5:hit again\n" + h1 + "6:one hit\n");
    EXPECT_EQ(run_moorsift({"-c", "hit", area}).out, h3 + h2 + h1 + "5\n");
    EXPECT_EQ(run_moorsift({"-l", "hit", area}).out, h3 + h2 + h1 + area + "\n");
    EXPECT_EQ(run_moorsift({"-s", "hit", area}).out, h3 + h2 + h1);
}

// Standard output that cannot be written is an error, not a finished search.
TEST(Output, WriteErrorIsReported)
{
    TempDir dir;
    std::string area = dir.file("area");
    write_area(area, {message_text({"hit"})});
    ProgramResult r = run_program(MOORSIFT_PROGRAM, {"hit", area}, {}, "moorsift", "/dev/full");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("moorsift: write error on standard output (No space left on device)\n"),
              std::string::npos)
        << r.err;
}

// The sample areas that the build makes, searched by the README's first
// command: the *.MSG directory and the Squish base, from which the moderator
// killed a message whose free frame the next message took.
TEST(SampleArea, ReadmeSearch)
{
    const std::string msg = MOORSIFT_BINARY_DIR "/samples/sysop_echo";
    const std::string squish = MOORSIFT_BINARY_DIR "/samples/tosser_echo";
    ProgramResult r = run_moorsift({"-n", "Squish", msg, "$" + squish});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(msg + ":53:moving every conference to Squish bases next weekend."),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("$" + squish + ":3:Always keep both files of a Squish base together: the index\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(run_moorsift({"-s", "modems for sale", "$" + squish}).status, 1);
    // The descriptions' comments stay out of the messages.
    EXPECT_EQ(run_moorsift({"-s", "^#", msg, "$" + squish}).status, 1);
    EXPECT_EQ(squish_problems(squish), "");
    EXPECT_TRUE(squish_free_chain(squish).empty());
}

}  // namespace
