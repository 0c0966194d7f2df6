// The must-string search against the C library's memmem over 64 MB of message
// text that holds no occurrence, side by side in one run: must_scan with and
// without case folding, the skip search alone, and memmem on the same buffer
// and string.
#include "search/must_prefilter.h"

#include <benchmark/benchmark.h>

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

// Pseudo-English in lines of at most 79 columns, the way messages reach the
// scan: common words, some capitalised, some punctuation and numbers.
const std::vector<unsigned char>& message_text()
{
    static std::vector<unsigned char> text;
    if (!text.empty())
        return text;
    static const char* const words[] = {
        "the", "of", "and", "to", "in", "is", "you", "that", "it", "he", "was", "for", "on",
        "are", "as", "with", "his", "they", "at", "be", "this", "have", "from", "or", "one",
        "had", "by", "word", "but", "not", "what", "all", "were", "we", "when", "your", "can",
        "said", "there", "use", "an", "each", "which", "she", "do", "how", "their", "if",
        "will", "up", "other", "about", "out", "many", "then", "them", "these", "so", "some",
        "her", "would", "make", "like", "him", "into", "time", "has", "look", "two", "more",
        "write", "go", "see", "number", "no", "way", "could", "people", "my", "than", "first",
        "water", "been", "call", "who", "oil", "its", "now", "find", "long", "down", "day",
        "did", "get", "come", "made", "may", "part", "message", "area", "echo", "node", "net",
        "mail", "reply", "sysop", "board", "modem", "baud", "file", "request", "point",
        "zone", "network", "system", "program", "version", "thanks", "regards", "hello",
        "please", "anyone", "know", "where", "here", "problem", "computer", "software",
    };
    std::mt19937 random(7);
    text.reserve(TEXT_SIZE);
    size_t column = 0;
    while (text.size() < TEXT_SIZE) {
        std::string word = words[random() % (sizeof words / sizeof words[0])];
        const unsigned roll = random() % 100;
        if (roll < 8)
            word[0] = char(word[0] - 'a' + 'A');
        else if (roll < 11)
            word = std::to_string(random() % 10000);
        if (roll >= 95)
            word += roll < 98 ? "," : ".";
        if (column + word.size() + 1 > 79) {
            text.push_back('\n');
            column = 0;
        } else if (column > 0) {
            text.push_back(' ');
            column++;
        }
        text.insert(text.end(), word.begin(), word.end());
        column += word.size();
    }
    text.resize(TEXT_SIZE);
    text.back() = '\n';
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
