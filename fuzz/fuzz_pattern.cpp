// A pattern set up the way the program sets it up (both matchers, the -w and
// -x wrappers, the prefilter decision) and a message text searched with it by
// the program's scan, under the options the first byte selects:
//
//   bit 0 -i, 1 -w, 2 -x, 3 -v, 4 -n, 5 -c, 6 -C (two lines of context),
//   bit 7 the pattern comes from a -f file instead of -e.
//
// The pattern runs up to the first NUL (with -f it may hold any other byte);
// the rest is the text of the one message of a *.MSG area in the scratch
// directory. A pattern that either matcher rejects ends the input, as it
// would end the program.
#include "support.h"

#include "driver/driver.h"
#include "driver/fatal_error.h"
#include "msgtext/msgtext.h"
#include "search/search.h"

#include <csetjmp>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

constexpr size_t STORED_HEADER_SIZE = 190;

std::jmp_buf pattern_rejected;

struct SearchInput {
    uint8_t options;
    std::string pattern;
    std::string text;
};

SearchInput split_input(const uint8_t* data, size_t size)
{
    SearchInput input;
    input.options = data[0];
    const char* rest = reinterpret_cast<const char*>(data + 1);
    size_t rest_length = size - 1;
    const char* nul = static_cast<const char*>(std::memchr(rest, '\0', rest_length));
    size_t pattern_length = nul != nullptr ? static_cast<size_t>(nul - rest) : rest_length;
    input.pattern.assign(rest, pattern_length);
    if (nul != nullptr)
        input.text.assign(nul + 1, rest + rest_length);
    return input;
}

// A *.MSG area whose message 1 holds text after a zeroed stored header.
std::string write_area(const std::string& text)
{
    std::string dir = scratch_file("area");
    mkdir(dir.c_str(), 0700);
    std::string bytes(STORED_HEADER_SIZE, '\0');
    bytes += text;
    bytes += '\0';
    write_whole_file(dir + "/1.msg", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return dir;
}

void set_options(uint8_t options, bool fold)
{
    RunSettings& s = run_settings;
    s = RunSettings{};
    s.fold_case = fold;
    s.match_words = (options & 2) != 0;
    s.match_lines = (options & 4) != 0;
    s.invert_match = (options & 8) != 0;
    s.show_line_numbers = (options & 16) != 0;
    s.count_only = s.suppress_lines = (options & 32) != 0;
    if ((options & 64) != 0 && !s.suppress_lines)
        s.before_context = s.after_context = 2;
    s.suppress_names = true;
}

// The library's record of the last set-up; the program makes one, so
// set-up does not free an earlier one.
void free_library_pattern()
{
    search_regex.translate = nullptr;  // fold_table, not the library's to free
    regfree(&search_regex);
}

void set_up(const SearchInput& input, bool fold, const std::string& pattern_file)
{
    set_options(input.options, fold);
    free_library_pattern();
    PatternSource source = {nullptr, nullptr};
    if ((input.options & 128) != 0)
        source.file_name = pattern_file.c_str();
    else
        source.expression = input.pattern.c_str();
    int next = 0;
    setup_pattern(&source, 0, nullptr, &next);
}

// Folding compiles a lowered copy of the pattern first, which a rejection
// would leave unfreed; the same pattern set up unfolded meets every error
// first.
void set_up_and_search(const SearchInput& input, const std::string& pattern_file,
                       const std::string& area)
{
    set_up(input, false, pattern_file);
    if ((input.options & 1) != 0)
        set_up(input, true, pattern_file);
    buffer_reset();
    run_state.area_name = area.c_str();
    if (open_message_source(area.c_str(), AREA_KIND_MSG) != 0)
        invariant_failed("the area does not open");
    scan_area();
    close_message_source();
}

}  // namespace

// The program's fatal-error routines end the program; here they end the
// input. Only the set-up can end the program on these small inputs (a
// pattern error), and what it had allocated is freed by the next set-up.
const char* program_name = "moorsift";

void set_program_name(const char* first_word)
{
    program_name = first_word;
}

void fatal_error(const char*)
{
    std::longjmp(pattern_rejected, 1);
}

void fatal_memory_exhausted()
{
    std::longjmp(pattern_rejected, 1);
}

// The scan's match registers are allocated by the library for each compiled
// pattern and kept for the run; the program compiles one pattern, this
// target one per input, so the earlier registers are let go.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:re_copy_regs\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    silence_stdout();
    static bool started = false;
    if (!started) {
        for (int b = 0; b < 256; ++b)
            fold_table[b] = static_cast<unsigned char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
        buffer_init();
        started = true;
    }
    SearchInput input = split_input(data, size);
    const std::string pattern_file = scratch_file("pattern");
    if ((input.options & 128) != 0)
        write_whole_file(pattern_file, reinterpret_cast<const uint8_t*>(input.pattern.data()),
                         input.pattern.size());
    const std::string area = write_area(input.text);
    if (setjmp(pattern_rejected) == 0)
        set_up_and_search(input, pattern_file, area);
    remove_scratch_dir();
    return 0;
}
