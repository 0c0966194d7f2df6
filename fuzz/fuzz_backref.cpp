// The back-reference verifier against the regex library: a pattern and
// lines, under the options the first byte selects (bit 0 -i, bit 1 -w,
// bit 2 -x). Where the verifier takes the pattern and decides a line, its
// answer must be the library's verification of that line by a record that
// has seen no other line (the library's record keeps what earlier lines
// taught it, which can change its answers).
//
// The pattern runs up to the first NUL; the rest is lines separated by line
// feeds. Long patterns and lines are cut, so that each input stays quick.
#include "support.h"

#include "search/line_verify.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t MAX_PATTERN = 64;
constexpr size_t MAX_LINE = 128;

unsigned char fold_table[256];

// The library's record as the set-up makes it; false when it refuses the
// pattern.
bool compile_library(const std::string& pattern, bool fold, re_pattern_buffer* library)
{
    *library = re_pattern_buffer{};
    re_set_syntax(RE_BK_PLUS_QM | RE_NEWLINE_ALT);
    library->translate = fold ? fold_table : nullptr;
    library->fastmap = static_cast<char*>(std::malloc(256));
    return re_compile_pattern(pattern.data(), pattern.size(), library) == nullptr;
}

void release_library(re_pattern_buffer* library)
{
    library->translate = nullptr;  // ours, not the library's to free
    regfree(library);
}

// The library's compile takes time exponential in the number of repetition
// operators stacked on one operand (a*****); such patterns say nothing about
// the verifier and are left out.
bool stacks_repetitions(const std::string& pattern)
{
    int run = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        bool repetition = pattern[i] == '*' ||
                          (pattern[i] == '\\' && i + 1 < pattern.size() &&
                           (pattern[i + 1] == '+' || pattern[i + 1] == '?'));
        if (!repetition) {
            run = 0;
            continue;
        }
        if (pattern[i] == '\\')
            ++i;
        if (++run > 3)
            return true;
    }
    return false;
}

bool library_selects(const std::string& pattern, bool fold, const std::string& line,
                     VerifyMode mode)
{
    re_pattern_buffer library;
    compile_library(pattern, fold, &library);
    re_registers registers{};
    bool selected = verify_line_with_library(
        &library, &registers, reinterpret_cast<const unsigned char*>(line.data()), line.size(),
        mode);
    std::free(registers.start);
    std::free(registers.end);
    release_library(&library);
    return selected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    for (int b = 0; b < 256; ++b)
        fold_table[b] = static_cast<unsigned char>((b >= 'A' && b <= 'Z') ? b + 32 : b);
    bool fold = (data[0] & 1) != 0;
    VerifyMode mode = {(data[0] & 2) != 0, (data[0] & 4) != 0};
    const char* rest = reinterpret_cast<const char*>(data + 1);
    const char* end = rest + size - 1;
    const char* nul = static_cast<const char*>(std::memchr(rest, '\0', size - 1));
    std::string pattern(rest, nul != nullptr ? nul : end);
    if (pattern.size() > MAX_PATTERN || stacks_repetitions(pattern))
        return 0;

    re_pattern_buffer library;
    bool accepted = compile_library(pattern, fold, &library);
    release_library(&library);
    if (!accepted)
        return 0;
    BackrefProgram program;
    if (compile_backref_program(pattern.data(), pattern.size(), fold ? fold_table : nullptr,
                                &program) != BACKREF_COMPILED)
        return 0;
    BackrefScratch scratch;
    if (!backref_scratch_init(&scratch, &program))
        invariant_failed("no scratch for a compiled program");
    for (const char* p = nul != nullptr ? nul + 1 : end; p < end;) {
        const char* feed = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        const char* line_end = feed != nullptr ? feed : end;
        std::string line(p, size_t(line_end - p) < MAX_LINE ? line_end : p + MAX_LINE);
        p = feed != nullptr ? feed + 1 : end;
        BackrefVerdict v = backref_verify_line(
            &program, &scratch, reinterpret_cast<const unsigned char*>(line.data()), line.size(),
            mode);
        if (v != BACKREF_UNDECIDED && (v == BACKREF_MATCH) != library_selects(pattern, fold, line, mode))
            invariant_failed("the verifier and the library disagree");
    }
    backref_scratch_release(&scratch);
    release_backref_program(&program);
    return 0;
}
