// Areas many times larger than the search buffer: no output line is lost or
// duplicated where one buffer ends and the next begins, also when the kept
// before-context makes the buffer grow far beyond its first size.
//
// The expected output comes from a plain model of line selection with
// context (the windows around the selected lines, a separator between
// printed runs that are not adjacent), computed over the area's lines.
#include "driver/e2e.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct Area {
    std::vector<std::string> lines;  // in search order: highest message first
    std::vector<bool> hit;           // the line holds HIT
};

// 400 messages of 1 to 60 lines, one of them of 3000 lines (read in many
// pieces); lines of 12 to 78 bytes. HIT comes in clusters and alone.
Area build_area(const std::string& path)
{
    uint32_t seed = 2024;
    const int message_count = 400;
    std::vector<std::vector<std::string>> messages(message_count);
    Area area;
    int line_number = 0;
    for (int m = message_count; m >= 1; --m) {
        int count = m == 200 ? 3000 : 1 + static_cast<int>(next_random(&seed) % 60);
        std::vector<std::string>& text = messages[m - 1];
        for (int i = 0; i < count; ++i) {
            ++line_number;
            std::string line = "m";
            line += std::to_string(m);
            line += " l";
            line += std::to_string(line_number);
            uint32_t r = next_random(&seed) % 1000;
            bool hit = r < 15 || (line_number % 997 < 6);
            if (hit)
                line += " HIT";
            size_t filler = next_random(&seed) % 60;
            while (line.size() < 12 + filler && line.size() < 78)
                line += static_cast<char>('a' + next_random(&seed) % 26);
            text.push_back(line);
            area.lines.push_back(line);
            area.hit.push_back(hit);
        }
    }
    std::vector<std::string> texts;
    for (const std::vector<std::string>& text : messages)
        texts.push_back(message_text(text));
    write_area(path, texts);
    return area;
}

struct Options {
    uint64_t before = 0, after = 0;
    bool invert = false, offsets = false;
    bool numbers = true;  // without -n (and -v) the must-string prefilter is in force
};

std::string model_output(const Area& area, const Options& o)
{
    size_t n = area.lines.size();
    std::vector<char> mark(n, 0);
    for (size_t i = 0; i < n; ++i) {
        if (area.hit[i] == o.invert)
            continue;
        mark[i] = ':';
        size_t first = i >= o.before ? i - o.before : 0;
        size_t last = std::min<uint64_t>(n - 1, i + o.after);
        for (size_t j = first; j <= last; ++j)
            if (mark[j] == 0)
                mark[j] = '-';
    }
    std::string out;
    uint64_t offset = 0;
    bool printed_any = false;
    size_t previous = 0;
    for (size_t i = 0; i < n; ++i) {
        if (mark[i] != 0) {
            if (printed_any && previous + 1 != i && (o.before != 0 || o.after != 0))
                out += "----------\n";
            if (o.offsets)
                out += std::to_string(offset) + mark[i];
            if (o.numbers)
                out += std::to_string(i + 1) + mark[i];
            out += area.lines[i] + "\n";
            printed_any = true;
            previous = i;
        }
        offset += area.lines[i].size() + 1;
    }
    return out;
}

class LargeArea : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        path = dir->file("large");
        area = new Area(build_area(path));
    }
    static void TearDownTestSuite()
    {
        delete area;
        delete dir;
    }
    static TempDir* dir;
    static std::string path;
    static Area* area;
};

TempDir* LargeArea::dir;
std::string LargeArea::path;
Area* LargeArea::area;

TEST_F(LargeArea, ContextAcrossBuffers)
{
    const Options cases[] = {
        {0, 0, false, false},      {2, 3, false, false},     {2, 2, false, true},
        {3000, 0, false, false},   {0, 3000, false, false},  {40, 40, false, false},
        {4, 2, true, false},       {3000, 1, true, false},   {0, 0, true, true},
        {7, 0, false, true},       {100000, 0, false, false},
        {0, 0, false, true, false}, {3, 2, false, false, false}, {3000, 5, false, true, false},
    };
    for (const Options& o : cases) {
        std::vector<std::string> args = {"-B", std::to_string(o.before), "-A",
                                         std::to_string(o.after)};
        if (o.numbers)
            args.push_back("-n");
        if (o.invert)
            args.push_back("-v");
        if (o.offsets)
            args.push_back("-b");
        args.insert(args.end(), {"HIT", path});
        ProgramResult r = run_moorsift(args);
        std::string shown = "-B " + std::to_string(o.before) + " -A " + std::to_string(o.after) +
                            (o.invert ? " -v" : "") + (o.offsets ? " -b" : "") +
                            (o.numbers ? " -n" : "");
        EXPECT_EQ(without_headers(r.out), model_output(*area, o)) << shown;
        EXPECT_EQ(r.status, 0) << shown;
    }
}

// Counts do not depend on the buffer or on context; nothing selected keeps
// no line and prints none, however much before-context is asked for.
TEST_F(LargeArea, CountsAndNoMatch)
{
    uint64_t hits = 0;
    for (bool h : area->hit)
        hits += h;
    const uint64_t total = area->lines.size();
    ProgramResult r = run_moorsift({"-c", "-C", "HIT", path});
    EXPECT_EQ(without_headers(r.out), std::to_string(hits) + "\n");
    r = run_moorsift({"-c", "-v", "-B", "9", "HIT", path});
    EXPECT_EQ(without_headers(r.out), std::to_string(total - hits) + "\n");
    r = run_moorsift({"-n", "-B", "1000000", "NOWHERE", path});
    EXPECT_EQ(without_headers(r.out), "");
    EXPECT_EQ(r.status, 1);
    r = run_moorsift({"-c", ""});
    EXPECT_EQ(r.out, "0\n");
}

}  // namespace
