// The multi-literal search over 64 MB of message-like text for sets of 3, 30,
// 1,000 and 10,000 words, by each method this machine can run, beside the
// automaton compiled from the same alternation and run over the same text
// alone. Every search goes on from the line after each hit, as the scan does,
// and reports the lines it stopped on. Then what the pattern set-up spends
// on such a list: the literal search, the automaton's compile and the regex
// library's.
#include "automaton/literal_set.h"
#include "driver/library_pattern.h"
#include "search/literal_prefilter.h"

#include <regex.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "matching_lines.h"
#include "message_text.h"

namespace {

constexpr size_t TEXT_SIZE = size_t(64) << 20;
const int SET_SIZES[] = {3, 30, 1000, 10000};

// Message-like text: lines of varying length (a text of equal lines lets the
// processor foresee every line end, which flatters the automaton).
std::vector<unsigned char>& text()
{
    static std::vector<unsigned char> text;
    if (text.empty()) {
        text = make_message_text(TEXT_SIZE);
        text.push_back('\n');  // room for the automaton's sentinel
    }
    return text;
}

// Words of 4 to 10 letters drawn with the letters' English weights (the
// first three are the words of the three-literal case of bench/run), the
// same on every run.
std::vector<std::string> words(size_t count)
{
    static const char letters[] =
        "eeeeeeeeeeeetttttttttaaaaaaaaooooooooiiiiiiinnnnnnnsssssshhhhhhrrrrrr"
        "ddddllllcccuuummmwwffggyyppbbvkjxqz";
    std::vector<std::string> out = {"Sysop", "Moderator", "Origin"};
    std::mt19937 random(99);
    while (out.size() < count) {
        std::string word(4 + random() % 7, ' ');
        for (char& c : word)
            c = letters[random() % (sizeof letters - 1)];
        out.push_back(word);
    }
    out.resize(count);
    return out;
}

// The search over the whole text, from the line after each hit; the number
// of hits.
int64_t literal_lines(const LiteralSearch* s, LiteralMethod method, const unsigned char* begin,
                      const unsigned char* end)
{
    int64_t lines = 0;
    for (const unsigned char* p = begin; p < end;) {
        const unsigned char* hit = literal_scan_with(s, method, p, size_t(end - p));
        if (hit == nullptr)
            break;
        ++lines;
        p = static_cast<const unsigned char*>(std::memchr(hit, '\n', size_t(end - hit))) + 1;
    }
    return lines;
}

void literal_benchmark(benchmark::State& state, LiteralMethod method)
{
    const std::vector<std::string> set_words = words(size_t(state.range(0)));
    std::string bytes;
    std::vector<size_t> ends;
    for (const std::string& w : set_words) {
        bytes += w;
        ends.push_back(bytes.size());
    }
    const LiteralSet set = {reinterpret_cast<unsigned char*>(bytes.data()), ends.data(), ends.size(), false};
    LiteralSearch search{};
    if (!literal_setup(&search, &set, 0) || !literal_method_usable(&search, method)) {
        state.SkipWithError("method not usable for this set or machine");
        literal_release(&search);
        return;
    }
    const unsigned char* begin = text().data();
    const unsigned char* end = begin + TEXT_SIZE;
    int64_t lines = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(lines = literal_lines(&search, method, begin, end));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TEXT_SIZE));
    state.counters["lines"] = double(lines);
    state.counters["states"] = double(search.state_count);
    literal_release(&search);
}

void BM_LiteralAutomaton(benchmark::State& state)
{
    literal_benchmark(state, LiteralMethod::AUTOMATON);
}

void BM_LiteralFingerprintSSSE3(benchmark::State& state)
{
    literal_benchmark(state, LiteralMethod::FINGERPRINT_SSSE3);
}

void BM_LiteralFingerprintAVX2(benchmark::State& state)
{
    literal_benchmark(state, LiteralMethod::FINGERPRINT_AVX2);
}

// The automaton of the pattern word1\|word2\|... alone over the same text,
// its tables built by a first run.
void BM_AutomatonAlone(benchmark::State& state)
{
    std::string pattern;
    for (const std::string& w : words(size_t(state.range(0))))
        pattern += (pattern.empty() ? "" : "\\|") + w;
    Automaton dfa{};
    const MatcherSettings settings = {SYNTAX_ESCAPED_REPEATS | SYNTAX_NEWLINE_ALTERNATION, 0};
    if (compile_automaton(pattern.data(), pattern.size(), &settings, &dfa, 1) != nullptr) {
        state.SkipWithError("the pattern does not compile");
        return;
    }
    AutomatonCache cache{};
    init_automaton_cache(&cache, &dfa);
    unsigned char* begin = text().data();
    unsigned char* end = begin + TEXT_SIZE;
    automaton_lines(&cache, begin, end);
    int64_t lines = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(lines = automaton_lines(&cache, begin, end));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TEXT_SIZE));
    state.counters["lines"] = double(lines);
    release_automaton_cache(&cache);
    release_automaton(&dfa);
}

// Deriving the literal set of the alternation and building its search: what
// the pattern set-up adds.
void BM_LiteralSetUp(benchmark::State& state)
{
    std::string pattern;
    for (const std::string& w : words(size_t(state.range(0))))
        pattern += (pattern.empty() ? "" : "\n") + w;
    Automaton dfa{};
    const MatcherSettings settings = {SYNTAX_ESCAPED_REPEATS | SYNTAX_NEWLINE_ALTERNATION, 0};
    if (compile_automaton(pattern.data(), pattern.size(), &settings, &dfa, 1) != nullptr) {
        state.SkipWithError("the pattern does not compile");
        return;
    }
    for (auto _ : state) {
        LiteralSet set;
        LiteralSearch search{};
        if (derive_literal_set(dfa.token_stream, dfa.token_count, dfa.classes, 0, &set))
            literal_setup(&search, &set, 0);
        release_literal_set(&set);
        literal_release(&search);
    }
    release_automaton(&dfa);
}

// The list as a -f file gives it, one word a line.
std::string word_list(size_t count)
{
    std::string list;
    for (const std::string& w : words(count))
        list += (list.empty() ? "" : "\n") + w;
    return list;
}

// Compiling the list into the automaton: the parse, the must string and the
// position analysis, which take time and memory linear in the list.
void BM_AutomatonCompile(benchmark::State& state)
{
    const std::string list = word_list(size_t(state.range(0)));
    const MatcherSettings settings = {SYNTAX_ESCAPED_REPEATS | SYNTAX_NEWLINE_ALTERNATION, 0};
    for (auto _ : state) {
        Automaton dfa{};
        if (compile_automaton(list.data(), list.size(), &settings, &dfa, 1) != nullptr)
            state.SkipWithError("the pattern does not compile");
        release_automaton(&dfa);
    }
}

// Compiling the list into the regex library, as the set-up hands it over (a
// balanced tree of groups, range 1) and as a chain of alternatives (range
// 0), which costs the library time and memory that grow with the square of
// the list.
void BM_LibraryCompile(benchmark::State& state)
{
    const std::string list = word_list(size_t(state.range(0)));
    size_t length = list.size();
    char* grouped = state.range(1) ? group_alternatives(list.data(), list.size(), &length) : nullptr;
    const char* pattern = grouped != nullptr ? grouped : list.data();
    re_set_syntax(RE_BK_PLUS_QM | RE_NEWLINE_ALT);
    for (auto _ : state) {
        re_pattern_buffer record{};
        if (re_compile_pattern(pattern, length, &record) != nullptr)
            state.SkipWithError("the library refused the pattern");
        regfree(&record);
    }
    state.SetLabel(grouped != nullptr ? "tree of groups" : "chain");
    std::free(grouped);
}

void set_sizes(benchmark::internal::Benchmark* b)
{
    for (int size : SET_SIZES)
        b->Arg(size);
    b->Unit(benchmark::kMillisecond);
}

// The fingerprint search takes sets of up to FINGERPRINT_MAX_LITERALS.
void small_set_sizes(benchmark::internal::Benchmark* b)
{
    for (int size : SET_SIZES)
        if (size_t(size) <= FINGERPRINT_MAX_LITERALS)
            b->Arg(size);
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_LiteralFingerprintAVX2)->Apply(small_set_sizes);
BENCHMARK(BM_LiteralFingerprintSSSE3)->Apply(small_set_sizes);
BENCHMARK(BM_LiteralAutomaton)->Apply(set_sizes);
BENCHMARK(BM_AutomatonAlone)->Apply(set_sizes);
BENCHMARK(BM_LiteralSetUp)->Apply(set_sizes);
BENCHMARK(BM_AutomatonCompile)->Apply(set_sizes);
BENCHMARK(BM_LibraryCompile)->ArgsProduct({{1000, 10000}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
