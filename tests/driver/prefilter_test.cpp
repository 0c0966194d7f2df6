// The must-string prefilter never changes what is selected: for thousands of
// random patterns and texts, the output of a search with the prefilter equals
// the output with it forced off, and the selected lines are exactly those on
// which the automaton alone, run line by line, reports a match.
//
// The searches run in this process (setup_pattern, scan_area) so that the
// prefilter can be switched off between two scans of the same area.
#include "driver/driver.h"
#include "driver/e2e.h"
#include "msgtext/msgtext.h"
#include "search/search.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

struct Random {
    uint32_t state;
    uint32_t below(uint32_t n)
    {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    }
};

const char ALPHABET[] = "abcAB x";

char random_byte(Random& r)
{
    return ALPHABET[r.below(sizeof ALPHABET - 1)];
}

// A pattern that both matchers accept: literal runs, '.', bracket
// expressions, groups, alternation and one repetition after an atom.
std::string random_pattern(Random& r, int depth)
{
    std::string p;
    int items = 1 + static_cast<int>(r.below(4));
    for (int i = 0; i < items; ++i) {
        switch (r.below(depth > 0 ? 6 : 4)) {
        case 0: case 1:
            for (uint32_t k = 1 + r.below(4); k > 0; --k)
                p += random_byte(r);
            break;
        case 2:
            p += '.';
            break;
        case 3:
            p += r.below(2) ? "[ab]" : "[^a ]";
            break;
        case 4:
            p += "\\(" + random_pattern(r, depth - 1) + "\\)";
            break;
        default:
            p += random_pattern(r, depth - 1) + "\\|" + random_pattern(r, depth - 1);
            break;
        }
        const char* repeats[] = {"", "", "", "*", "\\+", "\\?"};
        p += repeats[r.below(6)];
    }
    return p;
}

std::vector<std::string> random_lines(Random& r)
{
    std::vector<std::string> lines;
    for (uint32_t n = 1 + r.below(30); n > 0; --n) {
        std::string line;
        for (uint32_t k = r.below(24); k > 0; --k)
            line += random_byte(r);
        lines.push_back(line);
    }
    return lines;
}

void keep_output(void* context, SinkStream stream, const void* bytes, size_t length)
{
    if (stream == SINK_OUTPUT)
        static_cast<std::string*>(context)->append(static_cast<const char*>(bytes), length);
}

// The output of a search of area under settings with the compiled pattern.
std::string scan(const std::string& area, const RunSettings& settings, const CompiledPattern& pattern)
{
    std::string out;
    const OutputSink sink = {keep_output, nullptr, &out, false};
    Search search;
    EXPECT_EQ(init_search(&search, &settings, &pattern.shared, &sink, 0), nullptr);
    start_area(&search, area.c_str());
    EXPECT_EQ(open_message_source(&search.source, area.c_str(), AREA_KIND_MSG), 0);
    uint64_t selected = 0;
    EXPECT_EQ(scan_area(&search, &selected), nullptr);
    close_message_source(&search.source);
    release_search(&search);
    return out;
}

// The lines of the area (in search order) on which the automaton, run over
// that line alone, reports a match; null when some match needs the library.
bool automaton_alone(const Automaton& dfa, const std::vector<std::string>& lines,
                     std::string* selected)
{
    AutomatonCache cache;
    init_automaton_cache(&cache, &dfa);
    bool decided = true;
    for (const std::string& line : lines) {
        std::string room = line + "\n" + '\0';
        auto* begin = reinterpret_cast<unsigned char*>(room.data());
        int needs_check = 0;
        unsigned char* m =
            run_automaton(&cache, begin, begin + line.size() + 1, 0, nullptr, &needs_check);
        if (m != nullptr && needs_check) {
            decided = false;
            break;
        }
        if (m != nullptr)
            *selected += line + "\n";
    }
    release_automaton_cache(&cache);
    return decided;
}

TEST(Prefilter, NeverChangesWhatIsSelected)
{
    TempDir dir;
    std::string area = dir.file("area");
    Random r{12345};
    int with_prefilter = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::vector<std::string>> messages = {random_lines(r), random_lines(r)};
        std::filesystem::remove_all(area);
        write_area(area, {message_text(messages[0]), message_text(messages[1])});
        std::vector<std::string> lines = messages[1];  // message 2 is read first
        lines.insert(lines.end(), messages[0].begin(), messages[0].end());

        std::string pattern = random_pattern(r, 2);
        RunSettings settings = {};
        settings.suppress_names = true;
        settings.fold_case = r.below(4) == 0;
        settings.match_words = r.below(5) == 0;
        settings.match_lines = r.below(6) == 0;
        // Under -n the prefilter counts the lines it passes over; -v counts
        // the lines it selects as it hands them out.
        settings.show_line_numbers = r.below(3) == 0;
        settings.invert_match = r.below(3) == 0;
        CompiledPattern compiled;
        PatternSource source = {pattern.c_str(), nullptr};
        int next = 0;
        setup_pattern(&source, 0, nullptr, &next, &settings, &compiled);
        if (!settings.use_prefilter) {
            release_pattern(&compiled);
            continue;
        }
        ++with_prefilter;

        std::string plain = scan(area, settings, compiled);
        settings.before_context = r.below(3);
        settings.after_context = r.below(3);
        settings.show_byte_offset = r.below(2) == 0;
        std::string context = scan(area, settings, compiled);
        settings.use_prefilter = false;
        std::string context_off = scan(area, settings, compiled);
        settings.before_context = settings.after_context = 0;
        settings.show_byte_offset = false;
        std::string plain_off = scan(area, settings, compiled);

        std::string shown = "pattern '" + pattern + "' round " + std::to_string(round);
        ASSERT_EQ(plain, plain_off) << shown;
        ASSERT_EQ(context, context_off) << shown;
        std::string alone;
        if (!settings.show_line_numbers && !settings.invert_match &&
            automaton_alone(compiled.automaton, lines, &alone)) {
            ASSERT_EQ(without_headers(plain), alone) << shown;
        }
        release_pattern(&compiled);
    }
    EXPECT_GT(with_prefilter, 1000);
}

}  // namespace
