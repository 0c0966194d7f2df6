// The match scan over a text in memory: scan_area with the search buffer,
// the prefilter and the automaton set up as a run sets them up, but with the
// message text source replaced by a text held in memory, so that neither
// reading nor normalisation is measured. Counting only (-c), as the
// side-by-side table does.
#include "msgtext/msgtext.h"
#include "search/must_prefilter.h"
#include "search/search.h"
#include "speed_text.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

struct InMemorySource {
    const std::string* text = nullptr;
    size_t at = 0;
};

InMemorySource source;

}  // namespace

// The text source the search buffer reads from, in place of the reader.
size_t read_message_text(char* buffer, size_t size)
{
    if (source.text == nullptr)
        return 0;
    size_t n = source.text->size() - source.at;
    if (n > size)
        n = size;
    std::memcpy(buffer, source.text->data() + source.at, n);
    source.at += n;
    return n;
}

namespace {

const std::string& text()
{
    static const std::string made = make_speed_text(32u << 20);
    return made;
}

struct Case {
    const char* pattern;
    bool invert;
    bool fold;
};

const Case CASES[] = {
    {"zqxjv", false, false},             // rare literal
    {"the", false, false},               // common word
    {"their", false, true},              // folded word
    {"[0-9][0-9]*[a-z]", false, false},  // class and closure
    {"the", true, false},                // -v
};

// The automaton and the prefilter as the pattern set-up makes them (the
// patterns here need no wrapper and no library check).
void set_up(const Case& c)
{
    run_settings = RunSettings{};
    run_settings.count_only = true;
    run_settings.suppress_lines = true;
    run_settings.suppress_names = true;
    run_settings.invert_match = c.invert;
    run_settings.fold_case = c.fold;
    const MatcherSettings settings = {SYNTAX_ESCAPED_REPEATS | SYNTAX_NEWLINE_ALTERNATION,
                                      c.fold ? 1 : 0};
    compile_automaton(c.pattern, std::strlen(c.pattern), &settings, &search_automaton, 1);
    Automaton& dfa = search_automaton;
    if (dfa.must_length > 0 && dfa.must_length <= MUST_MAX_LENGTH) {
        dfa.must_text[dfa.must_length] = '\0';
        must_setup(dfa.must_text, c.fold ? 1 : 0);
        run_settings.use_prefilter = true;
    }
}

void BM_ScanArea(benchmark::State& state)
{
    const Case& c = CASES[state.range(0)];
    set_up(c);
    if (search_buffer.data == nullptr)
        buffer_init();
    uint64_t selected = 0;
    for (auto _ : state) {
        buffer_reset();
        source = {&text(), 0};
        if (scan_area(&selected) != nullptr) {
            state.SkipWithError("the automaton ran out of memory");
            return;
        }
        benchmark::DoNotOptimize(selected);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
    state.SetLabel(std::string(c.pattern) + (c.invert ? " -v" : "") + (c.fold ? " -i" : "") + ": " +
                   std::to_string(selected) + " lines");
}

}  // namespace

BENCHMARK(BM_ScanArea)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
