// The automaton scan over 80-byte text lines, once its tables are built,
// beside the C library's re_search line by line, and the cost of a cold
// start (compile and the first tables).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "matching_lines.h"
#include "speed_text.h"

namespace {

const char* const PATTERNS[] = {
    "[a-z][0-9]*[xyz]",       // most lines match early
    "[0-9][a-z]*[xyz][0-9]",  // no line matches: every byte is scanned
    "the\\|and\\|of",
};

std::vector<unsigned char>& text_of(size_t bytes)
{
    static std::vector<unsigned char> text;
    if (text.size() != bytes + 1) {
        std::string made = make_speed_text(bytes);
        text.assign(made.begin(), made.end());
        text.push_back('\n');  // room for the sentinel
    }
    return text;
}

void compile(const char* pattern, Automaton* dfa)
{
    set_matcher_syntax(SYNTAX_ESCAPED_REPEATS | SYNTAX_NEWLINE_ALTERNATION, 0);
    compile_automaton(pattern, std::strlen(pattern), dfa, 1);
}

void BM_AutomatonScan(benchmark::State& state)
{
    std::vector<unsigned char>& text = text_of(64u << 20);
    unsigned char* begin = text.data();
    unsigned char* end = begin + text.size() - 1;
    Automaton dfa{};
    compile(PATTERNS[state.range(0)], &dfa);
    automaton_lines(&dfa, begin, end);  // builds the tables
    int64_t lines = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(lines = automaton_lines(&dfa, begin, end));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(end - begin));
    state.counters["lines"] = double(lines);
    state.SetLabel(PATTERNS[state.range(0)]);
    release_automaton(&dfa);
}
BENCHMARK(BM_AutomatonScan)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_LibraryLineByLine(benchmark::State& state)
{
    std::vector<unsigned char>& text = text_of(8u << 20);
    const char* begin = reinterpret_cast<const char*>(text.data());
    const char* end = begin + text.size() - 1;
    const char* pattern = PATTERNS[state.range(0)];
    re_pattern_buffer buffer{};
    re_set_syntax(RE_BK_PLUS_QM | RE_NEWLINE_ALT);
    if (re_compile_pattern(pattern, std::strlen(pattern), &buffer) != nullptr) {
        state.SkipWithError("pattern rejected");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(library_lines(&buffer, begin, end));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(end - begin));
    state.SetLabel(pattern);
    regfree(&buffer);
}
BENCHMARK(BM_LibraryLineByLine)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Compile, build the tables a first scan needs over 64 KB, release.
void BM_ColdStart(benchmark::State& state)
{
    std::vector<unsigned char>& text = text_of(64u << 10);
    unsigned char* begin = text.data();
    unsigned char* end = begin + text.size() - 1;
    for (auto _ : state) {
        Automaton dfa{};
        compile(PATTERNS[state.range(0)], &dfa);
        benchmark::DoNotOptimize(automaton_lines(&dfa, begin, end));
        release_automaton(&dfa);
    }
    state.SetLabel(PATTERNS[state.range(0)]);
}
BENCHMARK(BM_ColdStart)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
