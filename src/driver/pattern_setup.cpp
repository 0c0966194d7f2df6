// Pattern set-up: the pattern text from -e, -f or the operand, compiled into
// the automaton (wrapped for -w and -x) and into the regex library (as given).
#include "driver/driver.h"

#include "automaton/literal_set.h"
#include "driver/fatal_error.h"
#include "driver/library_pattern.h"
#include "search/literal_prefilter.h"
#include "search/must_prefilter.h"
#include "search/search.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

unsigned char fold_table[256];

namespace {

// + and ? are operators only after a backslash, and a line feed separates
// alternatives: the same two rules in the automaton and in the library.
constexpr uint32_t SYNTAX_BITS = SYNTAX_ESCAPED_REPEATS | SYNTAX_NEWLINE_ALTERNATION;
constexpr reg_syntax_t REGEX_SYNTAX = RE_BK_PLUS_QM | RE_NEWLINE_ALT;

// The automaton's wrappers. The word wrapper counts letters, digits and '_'
// as word bytes, as the scan's own whole-word check does, so that "5020/110"
// is not a word of "2:5020/1100.4"; the library sees none of this (the scan
// checks its matches itself).
constexpr char WORD_PREFIX[] = "\\(^\\|[^A-Za-z0-9_]\\)\\(";
constexpr char WORD_SUFFIX[] = "\\)\\([^A-Za-z0-9_]\\|$\\)";
constexpr char LINE_PREFIX[] = "^\\(";
constexpr char LINE_SUFFIX[] = "\\)$";

struct PatternText {
    char* bytes;
    size_t length;
    bool from_file;  // bytes is a heap block of read_pattern_file's
};

// The pattern as given and the automaton's wrapped copy; both live until the
// next set-up (the program makes one).
PatternText given_pattern;
char* wrapped_pattern;

[[noreturn]] void file_failed(const char* file_name)
{
    int cause = errno;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: %s\n", program_name, file_name, std::strerror(cause));
    std::exit(2);
}

// The whole file ("-": standard input), without its last byte when that is
// a line feed. A read error is reported like a file that cannot be opened:
// searching with what was read so far would give a wrong answer.
PatternText read_pattern_file(const char* file_name)
{
    bool standard_input = std::strcmp(file_name, "-") == 0;
    if (standard_input)
        file_name = "(standard input)";
    std::FILE* file = standard_input ? stdin : std::fopen(file_name, "r");
    if (file == nullptr)
        file_failed(file_name);
    size_t capacity = 256;
    size_t length = 0;
    char* bytes = static_cast<char*>(std::malloc(capacity));
    if (bytes == nullptr)
        fatal_memory_exhausted();
    for (;;) {
        length += std::fread(bytes + length, 1, capacity - length, file);
        if (length < capacity)
            break;
        capacity *= 2;
        char* grown = static_cast<char*>(std::realloc(bytes, capacity));
        if (grown == nullptr)
            fatal_memory_exhausted();
        bytes = grown;
    }
    if (std::ferror(file))
        file_failed(file_name);
    if (!standard_input)
        std::fclose(file);
    if (length > 0 && bytes[length - 1] == '\n')
        --length;
    return {bytes, length, true};
}

PatternText obtain_pattern(const PatternSource* source, int argc, char** argv, int* next_operand)
{
    if (source->file_name != nullptr)
        return read_pattern_file(source->file_name);
    const char* text = source->expression;
    if (text == nullptr) {
        if (*next_operand >= argc)
            usage_error("no pattern given");
        text = argv[(*next_operand)++];
    }
    return {const_cast<char*>(text), std::strlen(text), false};
}

// Compiles text into search_automaton (search mode: a match may start
// anywhere in a line); a pattern error ends the program.
void compile_automaton_or_exit(const char* text, size_t length)
{
    const MatcherSettings settings = {SYNTAX_BITS, run_settings.fold_case ? 1 : 0};
    if (const char* error = compile_automaton(text, length, &settings, &search_automaton, 1))
        fatal_error(error);
}

// Compiles the automaton's copy: the pattern inside the -w or -x wrapper.
// With both, the line wrapper: a line that the pattern matches whole is
// selected, and no other (a whole line is a word too). The wrapped text
// lives until the next set-up (the program makes one).
void compile_for_automaton(const PatternText& pattern)
{
    const RunSettings& s = run_settings;
    if (!s.match_words && !s.match_lines) {
        compile_automaton_or_exit(pattern.bytes, pattern.length);
        return;
    }
    const char* prefix = s.match_lines ? LINE_PREFIX : WORD_PREFIX;
    const char* suffix = s.match_lines ? LINE_SUFFIX : WORD_SUFFIX;
    size_t prefix_length = std::strlen(prefix);
    size_t suffix_length = std::strlen(suffix);
    std::free(wrapped_pattern);
    wrapped_pattern = static_cast<char*>(std::malloc(pattern.length + prefix_length + suffix_length));
    if (wrapped_pattern == nullptr)
        fatal_memory_exhausted();
    std::memcpy(wrapped_pattern, prefix, prefix_length);
    std::memcpy(wrapped_pattern + prefix_length, pattern.bytes, pattern.length);
    std::memcpy(wrapped_pattern + prefix_length + pattern.length, suffix, suffix_length);
    compile_automaton_or_exit(wrapped_pattern, prefix_length + pattern.length + suffix_length);
}

void compile_for_library(const PatternText& pattern)
{
    search_regex = re_pattern_buffer{};
    search_regex.translate = run_settings.fold_case ? fold_table : nullptr;
    // With a fastmap the library skips the start positions at which no match
    // can begin, instead of trying a match at every one; without the room
    // it only goes slower. The record owns it (regfree frees it).
    search_regex.fastmap = static_cast<char*>(std::malloc(256));
    size_t grouped_length = 0;
    char* grouped = group_alternatives(pattern.bytes, pattern.length, &grouped_length);
    const char* error = grouped != nullptr
                            ? re_compile_pattern(grouped, grouped_length, &search_regex)
                            : re_compile_pattern(pattern.bytes, pattern.length, &search_regex);
    search_regex_regrouped = grouped != nullptr;
    std::free(grouped);
    if (error != nullptr)
        fatal_error(error);
    // Computed here rather than on the first search, which would write it.
    if (search_regex.fastmap != nullptr)
        re_compile_fastmap(&search_regex);
}

// The verifier's program, for the patterns it decides as the library does;
// for any other (or without memory) the library verifies every line.
void compile_for_verifier(const PatternText& pattern)
{
    release_backref_program(&search_backref);
    (void)compile_backref_program(pattern.bytes, pattern.length, search_regex.translate,
                                  &search_backref);
}

// The must string is usable when it is 1 to 49 bytes long with no NUL inside
// (and so ends with the NUL at must_length).
bool must_string_usable(const Automaton& dfa)
{
    auto length = static_cast<size_t>(dfa.must_length);
    return dfa.must_length > 0 && dfa.must_length <= MUST_MAX_LENGTH &&
           strnlen(dfa.must_text, MUST_TEXT_SIZE) == length;
}

// Builds search_literals when the pattern has a literal set that the search
// room prefers to the must string (null when there is none) and to the
// automaton alone; false leaves the choice to the must string.
bool setup_literal_prefilter(const char* must)
{
    const Automaton& dfa = search_automaton;
    const int fold = run_settings.fold_case ? 1 : 0;
    LiteralSet set;
    if (!derive_literal_set(dfa.token_stream, dfa.token_count, dfa.classes, fold, &set))
        return false;
    const bool chosen = literal_set_preferred(&set, must, fold) &&
                        literal_setup(&search_literals, &set, fold);
    release_literal_set(&set);
    return chosen;
}

// With the prefilter the automaton sees only the lines that hold the must
// string, or one of the literal set. Under -n the scan needs the number of
// every line, so there it counts the lines the prefilter passes over (a
// plain count of line feeds, far cheaper than running the automaton over
// them); -v needs no numbers, since the line output counts the lines it
// selects. The MUSTDEBUG line shows the must string whichever prefilter is
// chosen, and is printed only without -n and -v.
void decide_prefilter()
{
    RunSettings& s = run_settings;
    Automaton& dfa = search_automaton;
    s.use_prefilter = false;
    s.prefilter_literal_set = false;
    s.prefilter_counts_lines = false;
    const bool must_usable = must_string_usable(dfa);
    if (must_usable && !s.show_line_numbers && !s.invert_match && !s.quiet && std::getenv("MUSTDEBUG") != nullptr)
        std::printf("must have: \"%s\"\n", dfa.must_text);
    if (setup_literal_prefilter(must_usable ? dfa.must_text : nullptr))
        s.prefilter_literal_set = true;
    else if (must_usable)
        must_setup(dfa.must_text, s.fold_case ? 1 : 0);
    else
        return;
    s.use_prefilter = true;
    s.prefilter_counts_lines = s.show_line_numbers;
}

}  // namespace

void setup_pattern(const PatternSource* source, int argc, char** argv, int* next_operand)
{
    re_set_syntax(REGEX_SYNTAX);
    if (given_pattern.from_file)
        std::free(given_pattern.bytes);
    given_pattern = obtain_pattern(source, argc, argv, next_operand);
    compile_for_automaton(given_pattern);
    compile_for_library(given_pattern);
    compile_for_verifier(given_pattern);
    decide_prefilter();
}
