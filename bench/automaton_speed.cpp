// Side-by-side speed probe for the automaton scan, used by the
// automaton_speed script:
//
//   automaton_speed write FILE            writes the benchmark text (64 MB)
//   automaton_speed measure FILE PATTERN  times run_automaton and the C
//                                         library's re_search, line by line,
//                                         over FILE, and prints
//                                         "automaton <seconds> <lines>" and
//                                         "re_search <seconds> <lines>"
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "matching_lines.h"
#include "speed_text.h"

namespace {

// 64u << 20 is 67,108,864 bytes.
constexpr size_t TEXT_BYTES = 64u << 20;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int write_text(const char* path)
{
    std::string text = make_speed_text(TEXT_BYTES);
    FILE* f = std::fopen(path, "wb");
    // The tests run left to right, so the file is closed here only after a full write. fclose
    // flushes what stdio still holds, and its failure counts as a failed write: a disk that fills
    // at the last block gives status 2.
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() ||
        std::fclose(f) != 0) {
        std::perror(path);
        return 2;
    }
    return 0;
}

int measure(const char* path, const char* pattern)
{
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        std::perror(path);
        return 2;
    }
    std::vector<unsigned char> text;
    unsigned char chunk[1 << 16];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        text.insert(text.end(), chunk, chunk + n);
    std::fclose(f);
    // The added byte lies at end, outside the text that is scanned but inside the vector. For a
    // file of 100 bytes the vector holds 101 and end is begin + 100. The pointers are taken after
    // the push because it may move the storage.
    text.push_back('\n');  // room for the sentinel
    unsigned char* begin = text.data();
    unsigned char* end = begin + text.size() - 1;

    Automaton dfa{};
    if (!compile_like_the_program(pattern, &dfa)) {
        std::fprintf(stderr, "the automaton rejects the pattern\n");
        return 2;
    }
    AutomatonCache cache;
    init_automaton_cache(&cache, &dfa);
    automaton_lines(&cache, begin, end);  // builds the tables

    // Starts above any real time, so the first round replaces it. The fastest of five rounds is
    // kept, which drops rounds that other work on the machine slowed down.
    double best = 1e9;
    int64_t lines = 0;
    for (int round = 0; round < 5; ++round) {
        auto start = std::chrono::steady_clock::now();
        lines = automaton_lines(&cache, begin, end);
        double took = seconds_since(start);
        best = took < best ? took : best;
    }
    std::printf("automaton %.4f %lld\n", best, static_cast<long long>(lines));

    re_pattern_buffer buffer{};
    // The syntax is a global setting of the library that re_compile_pattern reads, so it must be
    // set first. A null result from the compile means success.
    re_set_syntax(RE_BK_PLUS_QM | RE_NEWLINE_ALT);
    if (const char* error = re_compile_pattern(pattern, std::strlen(pattern), &buffer)) {
        std::fprintf(stderr, "re_compile_pattern: %s\n", error);
        return 2;
    }
    // The library gets a single timed pass over the same bytes, with its compile left outside the
    // clock.
    auto start = std::chrono::steady_clock::now();
    int64_t library = library_lines(&buffer, reinterpret_cast<const char*>(begin),
                                    reinterpret_cast<const char*>(end));
    std::printf("re_search %.4f %lld\n", seconds_since(start), static_cast<long long>(library));
    regfree(&buffer);
    // The cache was set up on the automaton, so it goes first.
    release_automaton_cache(&cache);
    release_automaton(&dfa);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "write") == 0)
        return write_text(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "measure") == 0)
        return measure(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s write FILE | measure FILE PATTERN\n", argv[0]);
    return 2;
}
