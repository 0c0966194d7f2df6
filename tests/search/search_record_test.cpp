// The search record: searches share nothing they write. A search run in the
// middle of another's scan, or on another thread at the same time, leaves
// both outputs what each gives alone; a search reads areas one after
// another with nothing of one area left in the next but the separator
// between groups; the reader's message starts and diagnostics come to the
// search's sink.
#include "automaton/automaton.h"
#include "msgbase/file_services.h"
#include "msgtext/msgtext.h"
#include "search/must_prefilter.h"
#include "search/search.h"
#include "support/msg_fixture.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

// A pattern compiled as the driver compiles it (no wrapper), shared by
// every search made from it.
struct Compiled {
    Automaton dfa = {};
    MustTables must = {};
    std::string text;
    SearchPattern pattern = {};

    Compiled(const std::string& pattern_text, RunSettings* settings) : text(pattern_text)
    {
        const MatcherSettings syntax = {SYNTAX_ESCAPED_REPEATS | SYNTAX_NEWLINE_ALTERNATION, 0};
        EXPECT_EQ(compile_automaton(text.data(), text.size(), &syntax, &dfa, 1), nullptr);
        settings->use_prefilter = dfa.must_length > 0 && dfa.must_length <= MUST_MAX_LENGTH &&
                                  !settings->show_line_numbers;
        if (settings->use_prefilter) {
            dfa.must_text[dfa.must_length] = '\0';
            must_setup(&must, dfa.must_text, 0);
        }
        re_set_syntax(RE_BK_PLUS_QM | RE_NEWLINE_ALT);
        pattern = {&dfa, &must, text.data(), text.size(), nullptr, nullptr, nullptr, false};
    }
    ~Compiled() { release_automaton(&dfa); }
};

// Text from memory, handed out in reads of at most `step` bytes; `during`
// runs before the read numbered `at`.
struct MemoryText {
    std::string text;
    size_t given = 0;
    size_t step = 5000;
    size_t reads = 0;
    size_t at = 0;
    std::function<void()> during;
};

size_t read_memory(void* context, char* buffer, size_t size)
{
    auto* m = static_cast<MemoryText*>(context);
    if (++m->reads == m->at && m->during)
        m->during();
    size_t n = std::min({size, m->step, m->text.size() - m->given});
    std::memcpy(buffer, m->text.data() + m->given, n);
    m->given += n;
    return n;
}

struct Collected {
    std::string out;
    std::string err;
};

void collect(void* context, SinkStream stream, const void* bytes, size_t length)
{
    auto* c = static_cast<Collected*>(context);
    const std::string text(static_cast<const char*>(bytes), length);
    if (stream == SINK_DIAGNOSTICS)
        c->err += text;
    else
        c->out += stream == SINK_SEPARATOR ? "<" + text + ">" : text;
}

// A search of its own over text, writing into *collected.
struct MemorySearch {
    Search search;
    MemoryText text;
    Collected collected;

    MemorySearch(const RunSettings* settings, const SearchPattern* pattern, const std::string& t,
                 size_t staging = 0)
    {
        const OutputSink sink = {collect, nullptr, &collected, false};
        EXPECT_EQ(init_search(&search, settings, pattern, &sink, staging), nullptr);
        text.text = t;
        search.text = {read_memory, &text};
    }
    ~MemorySearch() { release_search(&search); }

    uint64_t scan(const char* name)
    {
        text.given = 0;
        text.reads = 0;
        start_area(&search, name);
        uint64_t selected = 0;
        EXPECT_EQ(scan_area(&search, &selected), nullptr);
        search_flush(&search);
        return selected;
    }
};

// Lines of numbered words with a back-reference-worthy pair now and then.
std::string numbered_text(int lines, int seed)
{
    std::string text;
    for (int i = 0; i < lines; ++i) {
        int k = (i * 7919 + seed) % 101;
        text += "line " + std::to_string(i) + (k % 3 == 0 ? " apple" : " pear") +
                (k % 10 == 0 ? " abab" : "") + "\n";
    }
    return text;
}

RunSettings context_settings()
{
    RunSettings s = {};
    s.suppress_names = true;
    s.show_line_numbers = true;
    s.show_byte_offset = true;
    s.before_context = 1;
    s.after_context = 2;
    return s;
}

// Each of two searches alone, then one scanned in the middle of the other's
// scan (inside its buffer fill, after some lines were printed): the same
// bytes come out of each.
TEST(SearchRecord, ASearchInsideAnothersScanChangesNeither)
{
    RunSettings apple = context_settings();
    Compiled apple_pattern("apple", &apple);
    RunSettings pairs = {};
    pairs.invert_match = true;
    pairs.suppress_names = true;
    Compiled pairs_pattern("\\(ab\\)\\1\\|7", &pairs);
    const std::string text_a = numbered_text(20000, 1);
    const std::string text_b = numbered_text(15000, 2);

    MemorySearch a(&apple, &apple_pattern.pattern, text_a);
    MemorySearch b(&pairs, &pairs_pattern.pattern, text_b, 4096);
    uint64_t selected_a = a.scan("A");
    uint64_t selected_b = b.scan("B");
    const Collected alone_a = a.collected, alone_b = b.collected;
    ASSERT_GT(selected_a, 1000u);
    ASSERT_GT(selected_b, 1000u);

    a.collected = {};
    b.collected = {};
    bool nested = false;
    a.text.at = 9;
    a.text.during = [&] {
        EXPECT_EQ(b.scan("B"), selected_b);
        nested = true;
    };
    EXPECT_EQ(a.scan("A"), selected_a);
    EXPECT_TRUE(nested);
    // Hundreds of KB each: compared without printing them.
    EXPECT_TRUE(a.collected.out == alone_a.out);
    EXPECT_TRUE(b.collected.out == alone_b.out);
}

// Two searches on two threads at once, from one compiled pattern, many
// times over: each gives what it gives alone.
TEST(SearchRecord, TwoThreadsShareOnePattern)
{
    RunSettings settings = context_settings();
    settings.show_line_numbers = false;
    Compiled compiled("\\(ap\\)pl*e\\|pear 1", &settings);
    const std::string texts[2] = {numbered_text(8000, 3), numbered_text(8000, 4)};
    std::string alone[2];
    for (int k = 0; k < 2; ++k) {
        MemorySearch s(&settings, &compiled.pattern, texts[k], 1000);
        s.scan("area");
        alone[k] = s.collected.out;
    }
    for (int round = 0; round < 10; ++round) {
        std::string together[2];
        auto run = [&](int k) {
            MemorySearch s(&settings, &compiled.pattern, texts[k], 1000);
            s.scan("area");
            together[k] = s.collected.out;
        };
        std::thread first(run, 0);
        std::thread second(run, 1);
        first.join();
        second.join();
        ASSERT_TRUE(together[0] == alone[0]) << "round " << round;
        ASSERT_TRUE(together[1] == alone[1]) << "round " << round;
    }
}

// One search over areas in turn: line numbers, byte offsets and context
// start afresh in each; the group separator is printed between groups of
// different areas unless the sink takes areas apart, which is then asked
// for it as a separator write of its own.
TEST(SearchRecord, AreasInTurnAndTheSeparatorBetweenThem)
{
    RunSettings settings = context_settings();
    Compiled compiled("apple", &settings);
    const std::string text = "zero\none\ntwo apple\nthree\nfour\n";
    const std::string area_lines = "5-2-one\n9:3:two apple\n19-4-three\n25-5-four\n";
    for (bool apart : {false, true}) {
        Collected collected;
        const OutputSink sink = {collect, nullptr, &collected, apart};
        Search search;
        ASSERT_EQ(init_search(&search, &settings, &compiled.pattern, &sink, 0), nullptr);
        MemoryText memory;
        memory.text = text;
        search.text = {read_memory, &memory};
        for (int area = 0; area < 2; ++area) {
            memory.given = 0;
            start_area(&search, "x");
            uint64_t selected = 0;
            ASSERT_EQ(scan_area(&search, &selected), nullptr);
            EXPECT_EQ(selected, 1u);
        }
        release_search(&search);
        const std::string expected = apart ? "<----------\n>" + area_lines + "<----------\n>" + area_lines
                                           : area_lines + "----------\n" + area_lines;
        EXPECT_EQ(collected.out, expected) << "apart " << apart;
    }
}

// The reader prints nothing itself: the start of each message comes to the
// search as an event, written as its header line during the fill that
// brings the message's first byte, and its diagnostics (here those of an
// area that does not open) go to the sink's diagnostic stream.
TEST(SearchRecord, MessageStartsAndDiagnosticsGoThroughTheSink)
{
    TempDir dir;
    const std::string area = dir.file("area");
    mkdir(area.c_str(), 0755);
    write_msg_file(area + "/1.msg", {.body = "first apple\r"});
    write_msg_file(area + "/2.msg", {.body = "second pear\r"});
    RunSettings settings = {};
    settings.suppress_names = true;
    Compiled compiled("apple", &settings);
    Collected collected;
    const OutputSink sink = {collect, nullptr, &collected, false};
    Search search;
    ASSERT_EQ(init_search(&search, &settings, &compiled.pattern, &sink, 0), nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    start_area(&search, area.c_str());
    ASSERT_EQ(open_message_source(&search.source, area.c_str(), AREA_KIND_MSG), 0);
    uint64_t selected = 0;
    EXPECT_EQ(scan_area(&search, &selected), nullptr);
    close_message_source(&search.source);
    const std::string missing = dir.file("missing");
    EXPECT_EQ(open_message_source(&search.source, missing.c_str(), AREA_KIND_MSG), -1);
    release_search(&search);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(collected.out, "Message #2 (13 bytes):\nMessage #1 (13 bytes):\nfirst apple\n");
    EXPECT_EQ(collected.err, "\bCan not open message area '" + missing + "'.\n");
}

// Searches one area of the kind read ahead in runs on `threads` threads (1:
// read by the search itself), failing the search thread's allocation number
// fail_at (0: none): what the sink got, and whether that allocation came.
Collected search_in_runs(const std::string& area, uint16_t kind, size_t threads, uint64_t fail_at,
                         bool* injected)
{
    RunSettings settings = {};
    settings.suppress_names = true;
    settings.show_line_numbers = true;
    Compiled compiled("apple", &settings);
    Collected collected;
    const OutputSink sink = {collect, nullptr, &collected, false};
    Search search;
    EXPECT_EQ(init_search(&search, &settings, &compiled.pattern, &sink, 0), nullptr);
    search.read_ahead = threads > 1;
    search.threads = threads;
    start_area(&search, area.c_str());
    EXPECT_EQ(open_message_source(&search.source, area.c_str(), kind), 0);
    set_fault_injection(fail_at, 0);
    uint64_t selected = 0;
    EXPECT_EQ(scan_area(&search, &selected), nullptr);
    *injected = fault_injection.allocations >= fail_at;
    set_fault_injection(0, 0);
    close_message_source(&search.source);
    search_flush(&search);
    release_search(&search);
    return collected;
}

// Read ahead in runs on several threads, a search gives what it gives
// reading the area itself; and when the room of a reader (or a Squish
// base's handle of its own) cannot be had, it reads the area itself, from
// its start.
TEST(SearchRecord, AnAreaReadInRunsOrByTheSearchGivesTheSame)
{
    TempDir dir;
    const std::string area = dir.file("area");
    mkdir(area.c_str(), 0755);
    std::vector<std::string> texts;
    for (int n = 1; n <= 300; ++n) {
        const std::string text = "message " + std::to_string(n) + (n % 7 == 0 ? " apple\r" : " pear\r");
        write_msg_file(area + "/" + std::to_string(n) + ".msg", {.body = text});
        texts.push_back(text);
    }
    const std::string base = dir.file("base");
    write_squish_base(base, fixture_of_texts(texts));
    for (const auto& [path, kind] : {std::pair{area, AREA_KIND_MSG}, std::pair{base, AREA_KIND_SQUISH}}) {
        bool injected = false;
        const Collected alone = search_in_runs(path, kind, 1, 0, &injected);
        ASSERT_NE(alone.out.find("Message #300 "), std::string::npos);
        for (size_t threads : {2, 8}) {
            const Collected runs = search_in_runs(path, kind, threads, 0, &injected);
            EXPECT_EQ(runs.out, alone.out) << path << " " << threads;
            EXPECT_EQ(runs.err, alone.err) << path << " " << threads;
            // Every allocation of the readers' set-up fails in turn.
            for (uint64_t n = 1;; ++n) {
                const Collected failed = search_in_runs(path, kind, threads, n, &injected);
                if (!injected)
                    break;
                EXPECT_EQ(failed.out, alone.out) << path << " " << threads << " " << n;
                EXPECT_EQ(failed.err, alone.err) << path << " " << threads << " " << n;
            }
        }
    }
}

}  // namespace
