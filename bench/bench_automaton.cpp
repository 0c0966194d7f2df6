// The automaton scan over 80-byte text lines, once its tables are built,
// beside the C library's re_search line by line; the cost of a cold start
// (compile and the first tables); and a pattern whose states the text
// multiplies, which the cache's bounds keep in check.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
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

void BM_AutomatonScan(benchmark::State& state)
{
    std::vector<unsigned char>& text = text_of(64u << 20);
    unsigned char* begin = text.data();
    unsigned char* end = begin + text.size() - 1;
    Automaton dfa{};
    compile_like_the_program(PATTERNS[state.range(0)], &dfa);
    AutomatonCache cache;
    init_automaton_cache(&cache, &dfa);
    automaton_lines(&cache, begin, end);  // builds the tables
    int64_t lines = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(lines = automaton_lines(&cache, begin, end));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(end - begin));
    state.counters["lines"] = double(lines);
    state.counters["states"] = double(cache.state_count);
    state.counters["cache_KB"] = double(cache.bytes_held) / 1024;
    state.SetLabel(PATTERNS[state.range(0)]);
    release_automaton_cache(&cache);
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
        compile_like_the_program(PATTERNS[state.range(0)], &dfa);
        AutomatonCache cache;
        init_automaton_cache(&cache, &dfa);
        benchmark::DoNotOptimize(automaton_lines(&cache, begin, end));
        release_automaton_cache(&cache);
        release_automaton(&dfa);
    }
    state.SetLabel(PATTERNS[state.range(0)]);
}
BENCHMARK(BM_ColdStart)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// «\(a\|b\)*a» and fourteen «\(a\|b\)» then «c»: over random a/b text the
// automaton must remember which of the last fifteen bytes were «a», some
// 32,768 states, none of which matches. Text of 4 MB, as one line
// (range 0) or as 80-byte lines (range 1); each round compiles and scans
// with a fresh cache, so that every state is built in the round.
void BM_ManyStates(benchmark::State& state)
{
    static std::vector<unsigned char> text;
    const bool one_line = state.range(0) == 0;
    text.clear();
    std::mt19937 random(1);
    for (size_t i = 0; i < (4u << 20); ++i)
        text.push_back(!one_line && i % 80 == 79 ? '\n' : "ab"[random() & 1]);
    text.push_back('\n');
    text.push_back('\n');  // room for the sentinel
    unsigned char* begin = text.data();
    unsigned char* end = begin + text.size() - 1;
    std::string pattern = "\\(a\\|b\\)*a";
    for (int i = 0; i < 14; ++i)
        pattern += "\\(a\\|b\\)";
    pattern += "c";

    int64_t lines = 0, discards = 0;
    for (auto _ : state) {
        Automaton dfa{};
        compile_like_the_program(pattern.c_str(), &dfa);
        AutomatonCache cache;
        init_automaton_cache(&cache, &dfa);
        benchmark::DoNotOptimize(lines = automaton_lines(&cache, begin, end));
        discards = cache.discards;
        release_automaton_cache(&cache);
        release_automaton(&dfa);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(end - begin));
    state.counters["lines"] = double(lines);
    state.counters["discards"] = double(discards);
    state.SetLabel(one_line ? "one 4 MB line" : "80-byte lines");
}
BENCHMARK(BM_ManyStates)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
