// The prefilters never change what is selected: for thousands of random
// patterns and texts, the output of a search with the prefilter the set-up
// chose, and with the literal set put in force wherever the pattern has one
// (an exact set with and without the automaton's confirmation), equals the
// output with the prefilter off, and the selected lines are exactly those on
// which the automaton alone, run line by line, reports a match.
//
// The searches run in this process (setup_pattern, scan_area) so that the
// prefilter can be switched between scans of the same area.
#include "automaton/literal_set.h"
#include "driver/driver.h"
#include "driver/e2e.h"
#include "msgtext/msgtext.h"
#include "search/literal_prefilter.h"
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

// A run of 1 to 4 bytes.
std::string random_literal(Random& r)
{
    std::string literal;
    for (uint32_t k = 1 + r.below(4); k > 0; --k)
        literal += random_byte(r);
    return literal;
}

// A pattern that both matchers accept: literal runs, '.', bracket
// expressions, groups (the first of the pattern perhaps followed by a
// back-reference to it: the library refuses one inside the group or in
// another alternative), alternations of literals and of patterns, and one
// repetition after an atom.
std::string random_pattern(Random& r, int depth, bool outermost = false)
{
    std::string p;
    int items = 1 + static_cast<int>(r.below(4));
    for (int i = 0; i < items; ++i) {
        uint32_t kind = r.below(depth > 0 ? 8 : 4);
        if (kind == 5 && !(outermost && i == 0))
            kind = 4;
        switch (kind) {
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
        case 5:
            p += "\\(" + random_pattern(r, depth - 1) + "\\)\\1";
            break;
        case 6:
            p += "\\(" + random_literal(r);
            for (uint32_t k = 1 + r.below(4); k > 0; --k)
                p += "\\|" + random_literal(r);
            p += "\\)";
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

// A list of words as -f reads it (line feeds) or as typed ("\\|"), now and
// then with a small class or an optional byte: a pattern whose literal set
// is exact.
std::string random_word_list(Random& r)
{
    std::string p;
    for (uint32_t n = 1 + r.below(8); n > 0; --n) {
        if (!p.empty())
            p += r.below(2) ? "\n" : "\\|";
        p += random_literal(r);
        const char* extras[] = {"", "", "", "[ab]", "x\\?", "\\(a\\|Bc\\)"};
        p += extras[r.below(6)];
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

// The output of a search of area under settings with the compiled pattern,
// and the number of lines it selected.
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
    return out + "selected: " + std::to_string(selected) + "\n";
}

// Puts the literal set of the compiled pattern in force as the prefilter in
// *s; false when the pattern has none.
bool force_literal_set(CompiledPattern* pattern, RunSettings* s)
{
    const Automaton& dfa = pattern->automaton;
    LiteralSet set;
    if (!derive_literal_set(dfa.token_stream, dfa.token_count, dfa.classes, s->fold_case, &set))
        return false;
    const bool built = literal_setup(&pattern->literals, &set, s->fold_case);
    release_literal_set(&set);
    s->use_prefilter = s->prefilter_literal_set = built;
    s->prefilter_counts_lines = s->show_line_numbers;
    return built;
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

// A prefilter to compare with none; `confirmed` runs the automaton on the
// lines of an exact set too.
struct Prefilter {
    RunSettings settings;
    bool confirmed;
};

TEST(Prefilter, NeverChangesWhatIsSelected)
{
    TempDir dir;
    std::string area = dir.file("area");
    Random r{12345};
    int with_prefilter = 0;
    int with_literal_set = 0;     // rounds where the set-up chose the literal set
    int literal_set_forced = 0;   // rounds where the test put it in force
    int exact_sets = 0;           // rounds where that set was exact
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::vector<std::string>> messages = {random_lines(r), random_lines(r)};
        std::filesystem::remove_all(area);
        write_area(area, {message_text(messages[0]), message_text(messages[1])});
        std::vector<std::string> lines = messages[1];  // message 2 is read first
        lines.insert(lines.end(), messages[0].begin(), messages[0].end());

        std::string pattern = round % 4 == 0 ? random_word_list(r) : random_pattern(r, 2, true);
        RunSettings settings = {};
        settings.suppress_names = true;
        settings.fold_case = r.below(4) == 0;
        settings.match_words = r.below(5) == 0;
        settings.match_lines = r.below(6) == 0;
        // Under -n the prefilter counts the lines it passes over; -v counts
        // the lines it selects as it hands them out.
        settings.show_line_numbers = r.below(3) == 0;
        settings.invert_match = r.below(3) == 0;
        settings.only_matching = r.below(4) == 0;
        CompiledPattern compiled;
        PatternSource source = {pattern.c_str(), nullptr};
        int next = 0;
        setup_pattern(&source, 0, nullptr, &next, &settings, &compiled);
        // The prefilters to compare with none: the one the set-up chose, and
        // the literal set where the set-up chose the must string or nothing.
        // An exact set's lines are taken as they are found; they are also
        // confirmed with the automaton, as any other set's.
        std::vector<Prefilter> prefilters;
        if (settings.use_prefilter)
            prefilters.push_back({settings, false});
        with_literal_set += settings.prefilter_literal_set ? 1 : 0;
        RunSettings forced = settings;
        if (!settings.prefilter_literal_set && force_literal_set(&compiled, &forced)) {
            prefilters.push_back({forced, false});
            ++literal_set_forced;
        }
        const bool exact = compiled.literals.exact;
        if (exact && !prefilters.empty() && prefilters.back().settings.prefilter_literal_set) {
            prefilters.push_back({prefilters.back().settings, true});
            ++exact_sets;
        }
        if (prefilters.empty()) {
            release_pattern(&compiled);
            continue;
        }
        ++with_prefilter;

        RunSettings off = settings;
        off.use_prefilter = off.prefilter_literal_set = off.prefilter_counts_lines = false;
        const uint64_t before = r.below(3), after = r.below(3);
        const bool offsets = r.below(2) == 0;
        auto output = [&](const Prefilter& with, bool context) {
            RunSettings s = with.settings;
            if (context) {
                s.before_context = before;
                s.after_context = after;
                s.show_byte_offset = offsets;
            }
            compiled.literals.exact = exact && !with.confirmed;
            std::string out = scan(area, s, compiled);
            compiled.literals.exact = exact;
            return out;
        };
        const std::string plain_off = output({off, false}, false);
        const std::string context_off = output({off, false}, true);
        std::string shown = "pattern '" + pattern + "' round " + std::to_string(round);
        for (const Prefilter& with : prefilters) {
            const char* kind = !with.settings.prefilter_literal_set ? " (must string)"
                               : exact && !with.confirmed       ? " (exact literal set)"
                                                                : " (literal set)";
            ASSERT_EQ(output(with, false), plain_off) << shown << kind;
            ASSERT_EQ(output(with, true), context_off) << shown << kind;
        }
        std::string alone;
        if (!off.show_line_numbers && !off.invert_match && !off.only_matching &&
            automaton_alone(compiled.automaton, lines, &alone)) {
            const std::string listed = without_headers(plain_off);
            ASSERT_EQ(listed.substr(0, listed.rfind("selected: ")), alone) << shown;
        }
        release_pattern(&compiled);
    }
    EXPECT_GT(with_prefilter, 1000);
    EXPECT_GT(with_literal_set, 100);
    EXPECT_GT(literal_set_forced, 500);
    EXPECT_GT(exact_sets, 500);
}

}  // namespace
