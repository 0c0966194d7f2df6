// JAM bases end to end: the operand forms that name one, the area named as
// typed, and the real base whose text file is missing, which is reported
// message by message and left as it was.
#include "driver/e2e.h"
#include "support/jam_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

}  // namespace

// A base is named by its path, or by the path of any of its four files in
// any letter case; lines and counts carry the operand as typed. A directory
// is a *.MSG area even with a JAM base of its name beside it.
TEST(JamAreas, OperandFormsAndNames)
{
    TempDir dir;
    const std::string base = dir.file("echo");
    write_jam_base(base, jam_fixture_of_texts({message_text({"apple pie"}),
                                               message_text({"blue sky", "apple tree"})}));
    const std::string h2 = message_line(2, 20), h1 = message_line(1, 10);
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
    } cases[] = {
        {{"-n", "apple", base}, h2 + "2:apple tree\n" + h1 + "3:apple pie\n", 0},
        {{"-c", "apple", base, base + ".jhr", base + ".JDT", base + ".Jdx", base + ".jlr"},
         h2 + h1 + base + ":2\n" + h2 + h1 + base + ".jhr:2\n" + h2 + h1 + base + ".JDT:2\n" + h2 +
             h1 + base + ".Jdx:2\n" + h2 + h1 + base + ".jlr:2\n",
         0},
        {{"-l", "sky", base + ".jdx", base}, h2 + h1 + base + ".jdx\n" + h2 + h1 + base + "\n", 0},
        {{"-n", "-b", "tree", base, base}, h2 + base + ":9:2:apple tree\n" + h1 + h2 + base +
                                               ":9:2:apple tree\n" + h1,
         0},
    };
    for (const Case& c : cases) {
        ProgramResult r = run_moorsift(c.args);
        EXPECT_EQ(r.out, c.out) << shown_args(c.args);
        EXPECT_EQ(r.status, c.status) << shown_args(c.args);
        EXPECT_EQ(r.err, BANNER) << shown_args(c.args);
    }

    // The directory "echo" beside echo.jhr: a *.MSG area of its own.
    write_area(base + "_dir", {message_text({"apple in a file"})});
    std::filesystem::rename(base + "_dir", base);
    ProgramResult r = run_moorsift({"-n", "apple", base});
    EXPECT_EQ(r.out, message_line(1, 17) + "1:apple in a file\n");
    // Named with an extension, the base is still reached.
    EXPECT_EQ(run_moorsift({"-c", "apple", base + ".jhr"}).out, h2 + h1 + "2\n");
}

// The real base without its text file: every message is announced, each
// text is reported as unreadable, the search exits 2, and no file changes;
// also for an empty text file, and on the read-only original.
TEST(JamAreas, RealBaseWithoutTexts)
{
    const char* realdata = std::getenv("MOORSIFT_REALDATA");
    const std::string original =
        std::string(realdata != nullptr ? realdata : "/work/shared/realdata") + "/jam-headers/BLOG-MTW";
    if (!std::filesystem::exists(jam_header_name(original)))
        GTEST_SKIP() << "no copy of the real base at " << original;
    TempDir dir;
    const std::string copy = dir.file("BLOG-MTW");
    copy_jam_base(original, copy);
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        if (variant == 1)
            write_file(jam_text_name(copy), "");
        const std::string base = variant == 2 ? original : copy;
        const std::string before = jam_files(base);
        ProgramResult r = run_moorsift({"-c", "Mithgol", base});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(count_of(r.out, "Message #"), 9151u);
        EXPECT_EQ(r.out.substr(0, 27), "Message #9151 (557 bytes):\n");
        EXPECT_EQ(r.out.substr(r.out.size() - 2), "0\n");
        EXPECT_EQ(count_of(r.err, "\bCan not read message.\n"), 9151u);
        EXPECT_EQ(jam_files(base), before);
    }
}
