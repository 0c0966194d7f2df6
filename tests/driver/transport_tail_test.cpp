// The transport tail of a message is found over its whole text, end to end
// in both kinds of area: a seen-by block that crosses a piece boundary, one
// of hundreds of lines, and a path line of a forwarded message inside the
// first piece. No line is made up of two, none of the tail is searched, and
// all of the text before the tail is; the memory needed stays that of a
// piece however long the message and its tail.
#include "driver/e2e.h"
#include "support/squish_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace {

const std::string ORIGIN = " * Origin: Bridge Stone BBS, Tallinn (2:5030/704)";
const std::string SEEN_BY = "5030/91 115 202 203 204 205 206 207 208 209 210 211 212 213 214 215";

// Lines of body text until the body holds at least length bytes.
std::string filler(size_t length)
{
    std::string body = "Hello All!\r";
    for (int i = 0; body.size() < length; ++i)
        body.append("This is line ").append(std::to_string(i)).append(" of the body, about modems and nodelists.\r");
    return body;
}

// The same message as a *.MSG area (dir/msg) and as a Squish base (dir/echo):
// the body, seen_by_lines seen-by lines and one path line, then a NUL.
std::vector<std::string> write_both(const TempDir& dir, const std::string& body, size_t seen_by_lines)
{
    std::vector<std::string> seen_by(seen_by_lines, SEEN_BY);
    const std::vector<std::string> path = {"5030/704 91"};
    write_area(dir.file("msg"), {});
    MsgDescription message;
    message.area_tag = "R50.SYSOP";
    message.body = body;
    message.seen_by = seen_by;
    message.path = path;
    write_msg_file(dir.file("msg") + "/1.msg", message);
    std::string text = body;
    for (const std::string& s : seen_by)
        text.append("SEEN-BY: ").append(s).append("\r");
    text.append("\x01PATH: ").append(path[0]).append("\r").push_back('\0');
    write_squish_base(dir.file("echo"), fixture_of_texts({text}));
    return {dir.file("msg"), "$" + dir.file("echo")};
}

// Runs the program with standard output to a file and returns its peak
// resident memory in kilobytes (-1 when it could not be run); *out gets
// what it printed.
long peak_memory_kb(const std::vector<std::string>& args, const std::string& out_file, std::string* out)
{
    std::vector<std::string> strings = {"moorsift"};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_WRONLY);
        dup2(fd, 1);
        dup2(null, 2);
        execv(MOORSIFT_PROGRAM, argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) > 1)
        return -1;
    *out = read_file(out_file);
    return usage.ru_maxrss;
}

}  // namespace

TEST(TransportTail, IsFoundOverTheWholeMessage)
{
    struct Search {
        std::vector<std::string> options;  // and the pattern
        std::string lines;
    };
    struct Case {
        std::string what;
        std::string body;  // ends with the origin line
        size_t seen_by_lines;
        std::vector<Search> searches;
    };
    const std::string origin_line = ORIGIN + "\n";
    const std::string any_seen_by = "SEEN-BY\\|30/91\\|115 202";
    std::string forwarded = "Forwarded message follows\r * Origin: Inner Harbour (2:5020/1042)\r"
                            "SEEN-BY: 5020/1 2\r\x01PATH: 5020/1042\r";
    for (int i = 0; i < 150; ++i)
        forwarded.append("after the forward, line ").append(std::to_string(i)).append("\r");
    std::vector<Case> cases(3);
    // The block begins some 60 bytes before the first piece ends.
    cases[0].what = "a seen-by block across the piece boundary";
    cases[0].body = filler(8130);
    cases[0].seen_by_lines = 3;
    cases[0].searches = {{{"-h", "Origin"}, origin_line}, {{"-c", any_seen_by}, "0\n"}};
    cases[1].what = "a block of 500 seen-by lines";
    cases[1].body = filler(200);
    cases[1].seen_by_lines = 500;
    cases[1].searches = cases[0].searches;
    cases[2].what = "a forwarded message's path line in the first piece";
    cases[2].body = forwarded;
    cases[2].seen_by_lines = 2;
    cases[2].searches = {{{"-c", "after the forward"}, "150\n"},
                         {{"-h", "Origin"}, " * Origin: Inner Harbour (2:5020/1042)\n" + origin_line},
                         {{"-h", "SEEN-BY\\|PATH"}, "SEEN-BY: 5020/1 2\n^APATH: 5020/1042\n"}};
    for (Case& c : cases) {
        c.body.append(ORIGIN).append("\r");
        TempDir dir;
        for (const std::string& area : write_both(dir, c.body, c.seen_by_lines)) {
            for (const Search& search : c.searches) {
                std::vector<std::string> args = search.options;
                args.push_back(area);
                SCOPED_TRACE(c.what + ": " + shown_args(args));
                ProgramResult r = run_moorsift(args);
                EXPECT_EQ(without_headers(r.out), search.lines);
                EXPECT_EQ(r.err, BANNER);
            }
        }
    }
}

// A message of 100 MB whose tail is 40 MB of seen-by lines: the search finds
// every line before the tail and none of it, and its peak resident memory
// stays under 16 MB.
TEST(TransportTail, AHundredMegabyteMessageNeedsTheRoomOfAPiece)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's own memory would be measured";
#endif
    TempDir dir;
    const std::string area = dir.file("area");
    write_area(area, {});
    const std::string line = "a line of the very long message\r";
    const size_t body_lines = 60 * 1000 * 1000 / line.size();
    const std::string seen_by = "SEEN-BY: " + SEEN_BY + "\r";
    const size_t seen_by_lines = 40 * 1000 * 1000 / seen_by.size();
    {
        std::ofstream file(area + "/1.msg", std::ios::binary);
        file << stored_header_bytes({});
        std::string block;
        for (size_t i = 0; i < 1000; ++i)
            block += line;
        for (size_t i = 0; i < body_lines / 1000; ++i)
            file << block;
        file << ORIGIN << "\r";
        block.clear();
        for (size_t i = 0; i < 1000; ++i)
            block += seen_by;
        for (size_t i = 0; i < seen_by_lines / 1000; ++i)
            file << block;
        file << "\x01PATH: 5030/704\r" << '\0';
        ASSERT_TRUE(file.good());
    }
    const std::string out_file = dir.file("out");
    struct Search {
        std::string pattern;
        size_t count;
    };
    for (const Search& s : {Search{"very long", body_lines / 1000 * 1000}, Search{"SEEN-BY", 0}}) {
        std::string out;
        long kb = peak_memory_kb({"-c", s.pattern, area}, out_file, &out);
        ASSERT_GT(kb, 0) << s.pattern;
        EXPECT_EQ(without_headers(out), std::to_string(s.count) + "\n") << s.pattern;
        EXPECT_LT(kb, 16 * 1024) << s.pattern;
    }
}
