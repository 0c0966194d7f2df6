// The automaton scan over 80-byte text lines, once its tables are built,
// beside the C library's re_search line by line, and the cost of a cold
// start (compile and the first tables).
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <regex.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "automaton/automaton.h"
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

int64_t scan_lines(Automaton* dfa, unsigned char* begin, unsigned char* end)
{
    int64_t lines = 0;
    for (unsigned char* p = begin; p < end;) {
        unsigned char* m = run_automaton(dfa, p, end, 0, nullptr, nullptr);
        if (m == nullptr)
            break;
        ++lines;
        p = static_cast<unsigned char*>(std::memchr(m, '\n', size_t(end - m))) + 1;
    }
    return lines;
}

void BM_AutomatonScan(benchmark::State& state)
{
    std::vector<unsigned char>& text = text_of(64u << 20);
    unsigned char* begin = text.data();
    unsigned char* end = begin + text.size() - 1;
    Automaton dfa{};
    compile(PATTERNS[state.range(0)], &dfa);
    scan_lines(&dfa, begin, end);  // builds the tables
    int64_t lines = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(lines = scan_lines(&dfa, begin, end));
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
    for (auto _ : state) {
        int64_t lines = 0;
        for (const char* p = begin; p < end;) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
            regoff_t length = regoff_t(nl - p);
            lines += re_search(&buffer, p, length, 0, length, nullptr) >= 0;
            p = nl + 1;
        }
        benchmark::DoNotOptimize(lines);
    }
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
        benchmark::DoNotOptimize(scan_lines(&dfa, begin, end));
        release_automaton(&dfa);
    }
    state.SetLabel(PATTERNS[state.range(0)]);
}
BENCHMARK(BM_ColdStart)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
