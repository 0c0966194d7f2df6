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

// The text source the search buffer reads from, in place of the reader.
size_t read_in_memory(void* context, char* buffer, size_t size)
{
    InMemorySource& source = *static_cast<InMemorySource*>(context);
    if (source.text == nullptr)
        return 0;
    size_t n = source.text->size() - source.at;
    if (n > size)
        n = size;
    std::memcpy(buffer, source.text->data() + source.at, n);
    source.at += n;
    return n;
}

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

void discard_output(void*, SinkStream, const void*, size_t) {}

// The automaton and the prefilter as the pattern set-up makes them (the
// patterns here need no wrapper), and a search over them.
struct ScanSetUp {
    RunSettings run;
    Automaton dfa;
    MustTables must;
    SearchPattern pattern;
};

void set_up(const Case& c, ScanSetUp* s)
{
    s->run = RunSettings{};
    s->run.count_only = true;
    s->run.suppress_lines = true;
    s->run.suppress_names = true;
    s->run.invert_match = c.invert;
    s->run.fold_case = c.fold;
    const MatcherSettings settings = {SYNTAX_ESCAPED_REPEATS | SYNTAX_NEWLINE_ALTERNATION,
                                      c.fold ? 1 : 0};
    s->dfa = Automaton{};
    compile_automaton(c.pattern, std::strlen(c.pattern), &settings, &s->dfa, 1);
    if (s->dfa.must_length > 0 && s->dfa.must_length <= MUST_MAX_LENGTH) {
        s->dfa.must_text[s->dfa.must_length] = '\0';
        must_setup(&s->must, s->dfa.must_text, c.fold ? 1 : 0);
        s->run.use_prefilter = true;
    }
    re_set_syntax(RE_BK_PLUS_QM | RE_NEWLINE_ALT);
    s->pattern = {&s->dfa, &s->must, c.pattern, std::strlen(c.pattern), nullptr, nullptr, nullptr, false};
}

void BM_ScanArea(benchmark::State& state)
{
    const Case& c = CASES[state.range(0)];
    static ScanSetUp s;
    set_up(c, &s);
    const OutputSink sink = {discard_output, nullptr, nullptr, false};
    Search search;
    if (init_search(&search, &s.run, &s.pattern, &sink, 0) != nullptr) {
        state.SkipWithError("the search cannot be made");
        return;
    }
    InMemorySource source;
    search.text = {read_in_memory, &source};
    uint64_t selected = 0;
    for (auto _ : state) {
        start_area(&search, nullptr);
        source = {&text(), 0};
        if (scan_area(&search, &selected) != nullptr) {
            state.SkipWithError("the automaton ran out of memory");
            return;
        }
        benchmark::DoNotOptimize(selected);
    }
    release_search(&search);
    release_automaton(&s.dfa);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
    state.SetLabel(std::string(c.pattern) + (c.invert ? " -v" : "") + (c.fold ? " -i" : "") + ": " +
                   std::to_string(selected) + " lines");
}

}  // namespace

BENCHMARK(BM_ScanArea)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
