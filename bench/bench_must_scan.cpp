// The must-string search against the C library's memmem over 64 MB of message
// text that holds no occurrence, side by side in one run: must_scan with and
// without case folding, the skip search alone, and memmem on the same buffer
// and string.
#include "search/must_prefilter.h"

#include <benchmark/benchmark.h>

#include "message_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t TEXT_SIZE = size_t(64) << 20;

// Must strings of 8 to 49 bytes made of ordinary letters, none of which the
// text holds. The last is made of the text's commonest letters and words, so
// the vector search verifies often there.
const char* const needles[] = {
    "moorland",
    "nightingales",
    "fortnightly bulletin",
    "thirty marvellous yellow zeppelins",
    "seventeen quarrelsome kangaroos jumped overboard",
    "in the thin tent",
};

// The message text of message_text.h, checked to hold no needle.
const std::vector<unsigned char>& message_text()
{
    static std::vector<unsigned char> text;
    if (!text.empty())
        return text;
    text = make_message_text(TEXT_SIZE);
    for (const char* needle : needles) {
        if (memmem(text.data(), text.size(), needle, strlen(needle)) != nullptr) {
            fprintf(stderr, "bench text holds \"%s\"\n", needle);
            abort();
        }
    }
    return text;
}

void label(benchmark::State& state, const char* needle)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TEXT_SIZE));
    state.SetLabel(std::to_string(strlen(needle)) + " bytes");
}

void BM_memmem(benchmark::State& state)
{
    const std::vector<unsigned char>& text = message_text();
    const char* needle = needles[state.range(0)];
    for (auto _ : state)
        benchmark::DoNotOptimize(memmem(text.data(), text.size(), needle, strlen(needle)));
    label(state, needle);
}

using MustSearch = const unsigned char* (*)(const MustTables*, const unsigned char*, size_t);

// One of the prefilter's searches over the text for the needle of the
// benchmark's argument, with or without case folding.
void must_benchmark(benchmark::State& state, MustSearch search, int fold)
{
    const std::vector<unsigned char>& text = message_text();
    const char* needle = needles[state.range(0)];
    MustTables tables;
    must_setup(&tables, needle, fold);
    for (auto _ : state)
        benchmark::DoNotOptimize(search(&tables, text.data(), text.size()));
    label(state, needle);
}

void BM_must_scan(benchmark::State& state)
{
    must_benchmark(state, must_scan, 0);
}

void BM_must_scan_folded(benchmark::State& state)
{
    must_benchmark(state, must_scan, 1);
}

void BM_must_skip_scan(benchmark::State& state)
{
    must_benchmark(state, must_skip_scan, 0);
}

void BM_must_skip_scan_folded(benchmark::State& state)
{
    must_benchmark(state, must_skip_scan, 1);
}

constexpr int NEEDLE_COUNT = int(sizeof needles / sizeof needles[0]);

BENCHMARK(BM_memmem)->DenseRange(0, NEEDLE_COUNT - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_must_scan)->DenseRange(0, NEEDLE_COUNT - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_must_scan_folded)->DenseRange(0, NEEDLE_COUNT - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_must_skip_scan)->DenseRange(0, NEEDLE_COUNT - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_must_skip_scan_folded)->DenseRange(0, NEEDLE_COUNT - 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
