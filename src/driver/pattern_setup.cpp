// Pattern set-up: the pattern text from -e, -f or the operand, compiled into
// the automaton (wrapped for -w and -x) and into the regex library (as given).
// A pattern typed in the locale's charset (with --charset) is first
// rewritten into the byte patterns that match the decoded text character by
// character.
#include "driver/driver.h"
#include "ascii.h"

#include "automaton/literal_set.h"
#include "driver/fatal_error.h"
#include "driver/library_pattern.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct FoldTable {
    unsigned char bytes[256];
};

constexpr FoldTable make_fold_table()
{
    FoldTable t = {};
    for (int b = 0; b < 256; ++b)
        t.bytes[b] = ascii_lower(static_cast<unsigned char>(b));
    return t;
}

constexpr FoldTable FOLD = make_fold_table();

}  // namespace

const unsigned char* const fold_table = FOLD.bytes;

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

struct GivenPattern {
    char* bytes;
    size_t length;
    bool from_file;  // bytes is a heap block of read_pattern_file's
};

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
GivenPattern read_pattern_file(const char* file_name)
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

GivenPattern obtain_pattern(const PatternSource* source, int argc, char** argv, int* next_operand)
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

// Compiles text into pattern->automaton (search mode: a match may start
// anywhere in a line); a pattern error ends the program.
void compile_automaton_or_exit(const char* text, size_t length, const RunSettings& s,
                               CompiledPattern* pattern)
{
    const MatcherSettings settings = {SYNTAX_BITS, s.fold_case ? 1 : 0};
    if (const char* error = compile_automaton(text, length, &settings, &pattern->automaton, 1))
        fatal_error(error);
}

// Compiles the automaton's copy: the pattern inside the -w or -x wrapper.
// With both, the line wrapper: a line that the pattern matches whole is
// selected, and no other (a whole line is a word too). The wrapped text
// lives as long as the compiled pattern.
void compile_for_automaton(const GivenPattern& given, const RunSettings& s, CompiledPattern* pattern)
{
    if (!s.match_words && !s.match_lines) {
        compile_automaton_or_exit(given.bytes, given.length, s, pattern);
        return;
    }
    const char* prefix = s.match_lines ? LINE_PREFIX : WORD_PREFIX;
    const char* suffix = s.match_lines ? LINE_SUFFIX : WORD_SUFFIX;
    size_t prefix_length = std::strlen(prefix);
    size_t suffix_length = std::strlen(suffix);
    char* wrapped = static_cast<char*>(std::malloc(given.length + prefix_length + suffix_length));
    if (wrapped == nullptr)
        fatal_memory_exhausted();
    std::memcpy(wrapped, prefix, prefix_length);
    std::memcpy(wrapped + prefix_length, given.bytes, given.length);
    std::memcpy(wrapped + prefix_length + given.length, suffix, suffix_length);
    pattern->wrapped = wrapped;
    compile_automaton_or_exit(wrapped, prefix_length + given.length + suffix_length, s, pattern);
}

// The text the regex library gets: the pattern as given (or as rewritten for
// a charset), or a long list of simple words regrouped as a tree
// (library_pattern.h), which lives as long as the compiled pattern. The
// library must take it, with the translate table the searches give it: each
// search compiles its own record from it, and an error is the run's,
// reported before anything is searched.
void prepare_for_library(const GivenPattern& given, const unsigned char* translate,
                         CompiledPattern* pattern)
{
    pattern->library_text = group_alternatives(given.bytes, given.length, &pattern->library_length);
    const char* text = pattern->library_text != nullptr ? pattern->library_text : given.bytes;
    const size_t length = pattern->library_text != nullptr ? pattern->library_length : given.length;
    re_pattern_buffer regex = {};
    regex.translate = const_cast<unsigned char*>(translate);
    const char* error = re_compile_pattern(text, length, &regex);
    regex.translate = nullptr;  // not the library's to free
    regfree(&regex);
    if (error != nullptr)
        fatal_error(error);
}

// The verifier's program, for the patterns it decides as the library does;
// for any other (or without memory) the library verifies every line.
void compile_for_verifier(const GivenPattern& given, const unsigned char* translate,
                          CompiledPattern* pattern)
{
    (void)compile_backref_program(given.bytes, given.length, translate, &pattern->backref);
}

// The must string is usable when it is 1 to 49 bytes long with no NUL inside
// (and so ends with the NUL at must_length).
bool must_string_usable(const Automaton& dfa)
{
    auto length = static_cast<size_t>(dfa.must_length);
    return dfa.must_length > 0 && dfa.must_length <= MUST_MAX_LENGTH &&
           strnlen(dfa.must_text, MUST_TEXT_SIZE) == length;
}

// Builds pattern->literals when the pattern has a literal set that the
// search room prefers to the must string (null when there is none) and to
// the automaton alone; false leaves the choice to the must string.
bool setup_literal_prefilter(const char* must, const RunSettings& s, CompiledPattern* pattern)
{
    const Automaton& dfa = pattern->automaton;
    const int fold = s.fold_case ? 1 : 0;
    LiteralSet set;
    if (!derive_literal_set(dfa.token_stream, dfa.token_count, dfa.classes, fold, &set))
        return false;
    const bool chosen = literal_set_preferred(&set, must, fold) &&
                        literal_setup(&pattern->literals, &set, fold);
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
void decide_prefilter(RunSettings& s, CompiledPattern* pattern)
{
    const Automaton& dfa = pattern->automaton;
    s.use_prefilter = false;
    s.prefilter_literal_set = false;
    s.prefilter_counts_lines = false;
    const bool must_usable = must_string_usable(dfa);
    if (must_usable && !s.show_line_numbers && !s.invert_match && !s.quiet && std::getenv("MUSTDEBUG") != nullptr)
        std::printf("must have: \"%s\"\n", dfa.must_text);
    if (setup_literal_prefilter(must_usable ? dfa.must_text : nullptr, s, pattern))
        s.prefilter_literal_set = true;
    else if (must_usable)
        must_setup(&pattern->must, dfa.must_text, s.fold_case ? 1 : 0);
    else
        return;
    s.use_prefilter = true;
    s.prefilter_counts_lines = s.show_line_numbers;
}

// A message that cannot hold the must string has no line that matches, so
// the reader need not normalise or decode it as long as none of its lines
// is printed: when only selected lines are (no context, no -v) and no byte
// offset counts its bytes, or when no line is printed at all (-c, -l). Its
// lines must still be there, as empty lines, where they are numbered or
// selected (-n, -v): an empty line does not match either.
void decide_needed_text(RunSettings& s, const Automaton& dfa)
{
    const bool only_selected = !s.invert_match && s.after_context == 0 &&
                               s.before_context == 0 && !s.show_byte_offset;
    if (!(only_selected || s.suppress_lines) || !must_string_usable(dfa))
        return;
    s.reader.needed_text = dfa.must_text;
    s.reader.needed_length = static_cast<size_t>(dfa.must_length);
    s.reader.needed_folded = s.fold_case;
    s.reader.needed_lines = s.show_line_numbers || s.invert_match;
}

bool locale_word_before(const void* context, const unsigned char* line, size_t at)
{
    return word_character_before(static_cast<const PatternCharset*>(context),
                                 reinterpret_cast<const char*>(line), at);
}

bool locale_word_at(const void* context, const unsigned char* line, size_t length, size_t at)
{
    return word_character_at(static_cast<const PatternCharset*>(context),
                             reinterpret_cast<const char*>(line), length, at);
}

// The pattern typed in the charset's characters, rewritten: the library's
// text (the rewrite alone) and the automaton's (in the -w or -x wrapper,
// the line wrapper when both are given, as for a pattern of bytes). Under
// -i the library folds by the charset's table (ASCII letters alone in
// UTF-8, where the rewrite spells out the others' cases), and -w is decided
// by the charset's letters.
void rewrite_for_charset(const GivenPattern& given, PatternCharset* charset, const RunSettings& s,
                         CompiledPattern* pattern)
{
    const PatternOptions options = {s.fold_case, s.match_words && !s.match_lines, s.match_lines};
    if (const char* error = rewrite_pattern(charset, given.bytes, given.length, &options,
                                            &pattern->rewritten)) {
        if (error == PATTERN_MEMORY_EXHAUSTED) {
            errno = ENOMEM;
            fatal_memory_exhausted();
        }
        fatal_error(error);
    }
    locale_fold_table(charset, pattern->translate);
    pattern->words = {locale_word_before, locale_word_at, charset};
}

}  // namespace

void setup_pattern(const PatternSource* source, int argc, char** argv, int* next_operand,
                   RunSettings* settings, CompiledPattern* pattern)
{
    re_set_syntax(REGEX_SYNTAX);
    *pattern = CompiledPattern{};
    GivenPattern given = obtain_pattern(source, argc, argv, next_operand);
    pattern->text = given.bytes;
    pattern->length = given.length;
    pattern->text_owned = given.from_file;
    GivenPattern library = given;
    const unsigned char* translate = settings->fold_case ? fold_table : nullptr;
    if (source->charset != nullptr) {
        rewrite_for_charset(given, source->charset, *settings, pattern);
        const CharsetPattern& r = pattern->rewritten;
        library = {r.library_text, r.library_length, false};
        translate = settings->fold_case ? pattern->translate : nullptr;
        compile_automaton_or_exit(r.automaton_text, r.automaton_length, *settings, pattern);
    } else {
        compile_for_automaton(given, *settings, pattern);
    }
    prepare_for_library(library, translate, pattern);
    compile_for_verifier(library, translate, pattern);
    decide_prefilter(*settings, pattern);
    decide_needed_text(*settings, pattern->automaton);
    SearchPattern& shared = pattern->shared;
    shared.automaton = &pattern->automaton;
    shared.must = &pattern->must;
    shared.regex_regrouped = pattern->library_text != nullptr;
    shared.regex_text = shared.regex_regrouped ? pattern->library_text : library.bytes;
    shared.regex_length = shared.regex_regrouped ? pattern->library_length : library.length;
    shared.translate = translate;
    shared.backref = &pattern->backref;
    shared.literals = &pattern->literals;
    if (source->charset != nullptr)
        shared.words = &pattern->words;
}

void release_pattern(CompiledPattern* pattern)
{
    release_automaton(&pattern->automaton);
    release_backref_program(&pattern->backref);
    literal_release(&pattern->literals);
    release_charset_pattern(&pattern->rewritten);
    if (pattern->text_owned)
        std::free(pattern->text);
    std::free(pattern->wrapped);
    std::free(pattern->library_text);
    *pattern = CompiledPattern{};
}
