// The back-reference verifier against the regex library on typical message
// lines, side by side in one run: for each pattern and mode, the verifier's
// backref_verify_line and the library's verification (re_search, and
// re_match_2 under -w) over the same 4096 lines of pseudo-English, a few of
// which repeat a word. Items are lines.
#include "search/line_verify.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Lines of at most 79 columns, the way messages reach the scan: common
// words, some capitalised, some punctuation; one line in eight repeats a
// word.
const std::vector<std::string>& message_lines()
{
    // Filled on the first call and shared by later ones. The seed is fixed, so both sides of each
    // comparison and every run see the same lines.
    static std::vector<std::string> lines;
    if (!lines.empty())
        return lines;
    static const char* const words[] = {
        "the", "of", "and", "to", "in", "is", "you", "that", "it", "he", "was", "for", "on",
        "are", "as", "with", "his", "they", "at", "be", "this", "have", "from", "or", "one",
        "message", "area", "echo", "node", "net", "mail", "reply", "sysop", "board", "modem",
        "zone", "network", "system", "program", "version", "thanks", "regards", "hello",
        "please", "anyone", "know", "where", "here", "problem", "computer", "software",
    };
    std::mt19937 random(7);
    while (lines.size() < 4096) {
        std::string line;
        bool doubled = random() % 8 == 0;
        // A pass may start at 69 bytes and add a space, a word of at most 8 letters and one mark,
        // which gives 79. A repeat can't push a line past that, as it is added long before the
        // line reaches 70.
        while (line.size() < 70) {
            std::string word = words[random() % (sizeof words / sizeof words[0])];
            unsigned roll = random() % 100;
            // Rolls 0 to 7 capitalise the word, rolls 95 to 97 add a comma and 98 or 99 a full
            // stop. The word is a copy, so the table keeps its lower case.
            if (roll < 8)
                word[0] = char(word[0] - 'a' + 'A');
            if (!line.empty())
                line += ' ';
            line += word;
            // The repeat comes once, at the first word that takes the line past 30 bytes. It
            // copies the word with its capital, if it has one, and goes in before the punctuation,
            // so that only a space parts the two.
            if (doubled && line.size() > 30) {
                line += ' ' + word;
                doubled = false;
            }
            if (roll >= 95)
                line += roll < 98 ? "," : ".";
        }
        lines.push_back(line);
    }
    return lines;
}

// Static storage, because the compiled pattern keeps a pointer to the table. Each Compiled writes
// the same values into it.
unsigned char fold_table[256];

struct Case {
    const char* name;
    const char* pattern;
    bool fold;
    VerifyMode mode;
};

// The first two rows differ in folding alone. The third drops \< and \> from the pattern and sets
// the first mode flag instead.
const Case cases[] = {
    {"doubled_word", "\\<\\([a-z][a-z]*\\) \\1\\>", false, {false, false}},
    {"doubled_word_i", "\\<\\([a-z][a-z]*\\) \\1\\>", true, {false, false}},
    {"doubled_word_w", "\\([a-z][a-z]*\\) \\1", false, {true, false}},
    {"doubled_byte", "\\(.\\)\\1", false, {false, false}},
    {"word_and_echo_x", "\\([A-Za-z]*\\).*\\1", false, {false, true}},
};

struct Compiled {
    re_pattern_buffer library{};
    BackrefProgram program{};

    explicit Compiled(const Case& c)
    {
        for (int b = 0; b < 256; ++b)
            fold_table[b] = static_cast<unsigned char>((b >= 'A' && b <= 'Z') ? b + 32 : b);
        re_set_syntax(RE_BK_PLUS_QM | RE_NEWLINE_ALT);
        // Set before either compile, because both translate the pattern's bytes through it: with
        // folding, 'A' (65) becomes 'a' (97). Null leaves the bytes as they are.
        library.translate = c.fold ? fold_table : nullptr;
        // The library wants a map of 256 bytes from malloc, one for each byte value.
        library.fastmap = static_cast<char*>(std::malloc(256));
        std::string p = c.pattern;
        if (re_compile_pattern(p.data(), p.size(), &library) != nullptr ||
            compile_backref_program(p.data(), p.size(), library.translate, &program) !=
                BACKREF_COMPILED) {
            std::fprintf(stderr, "%s: not compiled\n", c.name);
            std::abort();
        }
        // The map is worked out from the compiled pattern, so this has to follow the compile.
        re_compile_fastmap(&library);
    }
};

void verify_lines(benchmark::State& state, const Case& c, bool with_library)
{
    Compiled compiled(c);
    LineVerifier verifier;
    // A null program leaves the verifier only the library. Both sides then go through the same
    // verify_line call, and the timings differ only in what happens behind it.
    if (!line_verifier_init(&verifier, &compiled.library, with_library ? nullptr : &compiled.program))
        std::abort();
    const std::vector<std::string>& lines = message_lines();
    int64_t selected = 0;
    for (auto _ : state) {
        for (const std::string& line : lines)
            selected += verify_line(&verifier, reinterpret_cast<const unsigned char*>(line.data()),
                                    line.size(), c.mode);
    }
    benchmark::DoNotOptimize(selected);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(lines.size()));
    // Divided by the rounds, this is the number of lines selected in one round, so the two sides
    // of a case can be checked against each other.
    state.counters["selected"] = double(selected) / double(state.iterations());
    state.counters["to_library"] =
        double(with_library ? 0 : verifier.library_lines) / double(state.iterations());
    line_verifier_release(&verifier);
}

int register_cases()
{
    for (const Case& c : cases) {
        // The lambda runs later, from main, and holds a reference to the case. That works because
        // cases has static storage.
        benchmark::RegisterBenchmark((std::string("verifier/") + c.name).c_str(),
                                     [&c](benchmark::State& s) { verify_lines(s, c, false); });
        benchmark::RegisterBenchmark((std::string("library/") + c.name).c_str(),
                                     [&c](benchmark::State& s) { verify_lines(s, c, true); });
    }
    return 0;
}

// The initialiser registers the benchmarks before main starts. It stands below cases, which is
// therefore ready when it runs.
const int registered = register_cases();

}  // namespace

BENCHMARK_MAIN();
