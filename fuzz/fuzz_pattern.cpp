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
// would end the program: both compiles are tried first, as the set-up would
// make them, and only an accepted pattern is set up and searched.
#include "support.h"

#include "driver/driver.h"
#include "msgtext/msgtext.h"
#include "search/search.h"

#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

constexpr size_t STORED_HEADER_SIZE = 190;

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

void set_options(RunSettings& s, uint8_t options, bool fold)
{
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

// The pattern text the set-up compiles: a pattern file loses one final line
// feed.
std::string pattern_text(const SearchInput& input)
{
    std::string text = input.pattern;
    if ((input.options & 128) != 0 && !text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Whether both matchers take the pattern. The automaton's rejection must
// leave its record empty; its wrapped copy (-w, -x) is accepted whenever the
// pattern is.
bool both_accept(const std::string& text, bool fold)
{
    const MatcherSettings settings = {SYNTAX_ESCAPED_REPEATS | SYNTAX_NEWLINE_ALTERNATION,
                                      fold ? 1 : 0};
    Automaton dfa{};
    const char* error = compile_automaton(text.data(), text.size(), &settings, &dfa, 1);
    if (error != nullptr)
        FUZZ_CHECK(dfa.token_stream == nullptr && dfa.follow_sets == nullptr);
    release_automaton(&dfa);
    if (error != nullptr)
        return false;

    re_pattern_buffer library{};
    library.translate = fold ? const_cast<unsigned char*>(fold_table) : nullptr;
    re_set_syntax(RE_BK_PLUS_QM | RE_NEWLINE_ALT);
    bool accepted = re_compile_pattern(text.data(), text.size(), &library) == nullptr;
    library.translate = nullptr;
    regfree(&library);
    return accepted;
}

void set_up(const SearchInput& input, const std::string& pattern_file, RunSettings* settings,
            CompiledPattern* pattern)
{
    set_options(*settings, input.options, (input.options & 1) != 0);
    PatternSource source = {nullptr, nullptr};
    if ((input.options & 128) != 0)
        source.file_name = pattern_file.c_str();
    else
        source.expression = input.pattern.c_str();
    int next = 0;
    setup_pattern(&source, 0, nullptr, &next, settings, pattern);
}

void discard_output(void*, SinkStream, const void*, size_t) {}

void set_up_and_search(const SearchInput& input, const std::string& pattern_file,
                       const std::string& area)
{
    if (!both_accept(pattern_text(input), (input.options & 1) != 0))
        return;
    RunSettings settings;
    CompiledPattern pattern;
    set_up(input, pattern_file, &settings, &pattern);
    const OutputSink sink = {discard_output, nullptr, nullptr, false};
    Search search;
    FUZZ_CHECK(init_search(&search, &settings, &pattern.shared, &sink, 0) == nullptr);
    start_area(&search, area.c_str());
    if (open_message_source(&search.source, area.c_str(), AREA_KIND_MSG) != 0)
        invariant_failed("the area does not open");
    uint64_t selected = 0;
    FUZZ_CHECK(scan_area(&search, &selected) == nullptr);
    close_message_source(&search.source);
    release_search(&search);
    release_pattern(&pattern);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    silence_stdout();
    SearchInput input = split_input(data, size);
    const std::string pattern_file = scratch_file("pattern");
    if ((input.options & 128) != 0)
        write_whole_file(pattern_file, reinterpret_cast<const uint8_t*>(input.pattern.data()),
                         input.pattern.size());
    const std::string area = write_area(input.text);
    set_up_and_search(input, pattern_file, area);
    remove_scratch_dir();
    return 0;
}
