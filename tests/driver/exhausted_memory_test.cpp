// Memory that runs out while the automaton builds its states during a scan
// ends the run as it always has: the lines selected so far are on standard
// output, "moorsift: Memory exhausted" is the last line on standard error,
// and the status is 2. The run is made in this process, so that the
// automaton's allocations can be made to fail.
#include "automaton/automaton_internal.h"
#include "driver/driver.h"
#include "driver/e2e.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Allocations {
    uint64_t compile;  // the automaton's allocations for compiling the pattern
    uint64_t scan;     // ... for running it over the text, line after line
};

Allocations count_allocations(const std::string& pattern, const std::string& text)
{
    const MatcherSettings settings = {SYNTAX_ESCAPED_REPEATS | SYNTAX_NEWLINE_ALTERNATION, 0};
    Automaton dfa{};
    set_automaton_fault_injection(0);
    compile_automaton(pattern.data(), pattern.size(), &settings, &dfa, 1);
    Allocations counted = {automaton_fault_injection.allocations, 0};
    AutomatonCache cache;
    init_automaton_cache(&cache, &dfa);
    std::string room = text + '\n';
    auto* p = reinterpret_cast<unsigned char*>(room.data());
    auto* end = p + text.size();
    while (p < end) {
        unsigned char* m = run_automaton(&cache, p, end, 0, nullptr, nullptr);
        if (m == nullptr)
            break;
        p = static_cast<unsigned char*>(std::memchr(m, '\n', size_t(end - m))) + 1;
    }
    counted.scan = automaton_fault_injection.allocations - counted.compile;
    release_automaton_cache(&cache);
    release_automaton(&dfa);
    return counted;
}

// Runs «moorsift PATTERN AREA» in this process, its standard output going to
// out_file, with the automaton's allocation number fail_at failing, and ends
// with the run's status.
[[noreturn]] void run_failing_at(uint64_t fail_at, std::string pattern, std::string area,
                                 const std::string& out_file)
{
    if (std::freopen(out_file.c_str(), "w", stdout) == nullptr)
        std::exit(99);
    set_automaton_fault_injection(fail_at);
    std::string name = "moorsift";
    char* argv[] = {name.data(), pattern.data(), area.data(), nullptr};
    std::exit(run_moorsift(3, argv));
}

using ExhaustedMemoryDeathTest = testing::Test;

TEST(ExhaustedMemoryDeathTest, DuringTheScanEndsTheRunWithStatus2)
{
    TempDir dir;
    std::string area = dir.file("area");
    // «a», ten of [ab], «c» over a/b text: many states, and discards.
    std::vector<std::string> lines;
    std::string text;
    uint32_t random = 5;
    for (int i = 0; i < 200; ++i) {
        std::string line;
        for (int k = 0; k < 60; ++k)
            line += "ab"[next_random(&random) % 2];
        lines.push_back(line + (i % 50 == 3 ? "aaaaaaaaaaac" : ""));
        text += lines.back() + '\n';
    }
    write_area(area, {message_text(lines)});
    const std::string pattern = "a[ab][ab][ab][ab][ab][ab][ab][ab][ab][ab]c";
    const Allocations counted = count_allocations(pattern, text);
    ASSERT_GT(counted.scan, 20u);

    const std::string whole = run_moorsift({pattern, area}).out;
    ASSERT_GT(whole.size(), message_line(1, text_bytes(lines)).size());

    // The first allocation of the scan, and one amid it: what was printed
    // until then is the start of what the whole run prints.
    const std::string out_file = dir.file("out");
    for (uint64_t after : {uint64_t(1), counted.scan / 2}) {
        EXPECT_EXIT(run_failing_at(counted.compile + after, pattern, area, out_file),
                    testing::ExitedWithCode(2),
                    testing::ContainsRegex("\nmoorsift: Memory exhausted\n$"))
            << after;
        std::string printed = read_file(out_file);
        EXPECT_EQ(whole.compare(0, printed.size(), printed), 0) << after;
        EXPECT_GE(printed.size(), message_line(1, text_bytes(lines)).size()) << after;
    }
}

}  // namespace
