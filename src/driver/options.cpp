// The options: the table getopt reads, what each option sets, the texts of
// the usage errors and the --help text.
#include "driver/driver.h"

#include "driver/fatal_error.h"
#include "search/search.h"

#include <getopt.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The leading ':' makes getopt answer a missing argument with ':' rather
// than '?', so that the two errors can be told apart.
constexpr char OPTIONS[] = ":0123456789A:B:CVbce:f:hij:lm:noqrsvwx";

// Long options that have no letter of their own.
enum LongOptionCode {
    OPTION_AREAS = 256,  // --areas FILE
    OPTION_AREA,         // --area GLOB
    OPTION_COLOR,        // --color[=WHEN], --colour[=WHEN]
    OPTION_CHARSET,      // --charset=auto|NAME|raw
    OPTION_DEFAULT_CHARSET,
    OPTION_HEADING,
    OPTION_NO_BANNER,
    OPTION_HELP,
    OPTION_VERSION,
};

const option LONG_OPTIONS[] = {
    {"areas", required_argument, nullptr, OPTION_AREAS},
    {"area", required_argument, nullptr, OPTION_AREA},
    {"charset", required_argument, nullptr, OPTION_CHARSET},
    {"color", optional_argument, nullptr, OPTION_COLOR},
    {"colour", optional_argument, nullptr, OPTION_COLOR},
    {"default-charset", required_argument, nullptr, OPTION_DEFAULT_CHARSET},
    {"heading", no_argument, nullptr, OPTION_HEADING},
    {"help", no_argument, nullptr, OPTION_HELP},
    {"max-count", required_argument, nullptr, 'm'},
    {"no-banner", no_argument, nullptr, OPTION_NO_BANNER},
    {"only-matching", no_argument, nullptr, 'o'},
    {"quiet", no_argument, nullptr, 'q'},
    {"recursive", no_argument, nullptr, 'r'},
    {"threads", required_argument, nullptr, 'j'},
    {"version", no_argument, nullptr, OPTION_VERSION},
    {nullptr, 0, nullptr, 0},
};

// The options and the words being read; the error texts name the origin.
struct OptionReader {
    const OptionWords* words;
    CommandOptions* options;
};

// Keeps the first usage error, prefixed with the words' origin.
[[gnu::format(printf, 2, 3)]] void problem(const OptionReader& r, const char* format, ...)
{
    CommandOptions& o = *r.options;
    if (o.error[0] != '\0')
        return;
    size_t used = 0;
    if (r.words->origin != nullptr)
        used = static_cast<size_t>(std::snprintf(o.error, sizeof o.error, "%s: ", r.words->origin));
    if (used >= sizeof o.error)
        return;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(o.error + used, sizeof o.error - used, format, arguments);
    va_end(arguments);
}

// The name of the long option with code, for the error texts.
const char* long_name(int code)
{
    for (const option* p = LONG_OPTIONS; p->name != nullptr; ++p)
        if (p->val == code)
            return p->name;
    return "?";
}

// What the argument of an option is, in the texts of usage errors.
const char* argument_kind(int code)
{
    switch (code) {
    case 'e': return "a pattern";
    case 'f': case OPTION_AREAS: return "a file name";
    case OPTION_AREA: return "a glob";
    case OPTION_CHARSET: return "auto, raw or a charset name";
    case OPTION_DEFAULT_CHARSET: return "a charset name";
    default: return "a number";
    }
}

// The word getopt took its last option from, when that was a long option;
// null when it was a letter. getopt has stepped past the word, and past the
// option's argument when that was a word of its own (with_argument).
const char* long_option_word(const OptionReader& r, bool with_argument)
{
    int index = optind - 1;
    if (with_argument && index >= 2 && index < r.words->count && r.words->words[index] == optarg)
        --index;
    if (index < 1 || index >= r.words->count)
        return nullptr;
    const char* word = r.words->words[index];
    return std::strncmp(word, "--", 2) == 0 ? word : nullptr;
}

// How an option is written in the error texts: "-A", or "--max-count" when
// it was given by its long name.
void option_spelling(const OptionReader& r, int code, bool with_argument, char* text, size_t size)
{
    if (code < 256 && long_option_word(r, with_argument) == nullptr)
        std::snprintf(text, size, "-%c", code);
    else
        std::snprintf(text, size, "--%s", long_name(code));
}

void missing_argument(const OptionReader& r)
{
    char spelling[32];
    option_spelling(r, optopt, false, spelling, sizeof spelling);
    problem(r, "option %s needs %s", spelling, argument_kind(optopt));
}

// getopt's '?': a letter it does not know, a long option it does not know
// or cannot tell from another by the abbreviation given, or a long option
// given an argument it does not take. (A letter getopt does not know is
// never one of the options' letters.)
void unknown_option(const OptionReader& r)
{
    bool letter = optopt == ':' || std::strchr(OPTIONS + 1, optopt) == nullptr;
    if (optopt != 0 && optopt < 256 && letter) {
        problem(r, "invalid option -- '%c'", optopt);
        return;
    }
    const char* word = long_option_word(r, false);
    if (word == nullptr)
        word = "--?";
    size_t length = std::strcspn(word + 2, "=");
    if (optopt != 0) {
        problem(r, "option '--%.*s' doesn't allow an argument", static_cast<int>(length), word + 2);
        return;
    }
    int matches = 0;
    for (const option* p = LONG_OPTIONS; p->name != nullptr; ++p)
        if (std::strncmp(p->name, word + 2, length) == 0)
            ++matches;
    if (matches > 1)
        problem(r, "option '--%.*s' is ambiguous", static_cast<int>(length), word + 2);
    else
        problem(r, "unrecognized option '%s'", word);
}

// A count as -A, -B and -m take it; false after a usage error.
bool count_argument(const OptionReader& r, int code, const char* text, uint64_t* value)
{
    if (parse_count(text, value))
        return true;
    char spelling[32];
    option_spelling(r, code, true, spelling, sizeof spelling);
    const char* p = text + std::strspn(text, " \t\n\v\f\r+");
    if (std::isdigit(static_cast<unsigned char>(*p)))
        problem(r, "option %s: number too large", spelling);
    else
        problem(r, "option %s needs %s", spelling, argument_kind(code));
    return false;
}

// -0 ... -9: the digit is appended to both counts.
void add_context_digit(const OptionReader& r, int digit)
{
    RunSettings& s = r.options->settings;
    auto d = static_cast<uint64_t>(digit);
    if (s.after_context > (UINT64_MAX - d) / 10 || s.before_context > (UINT64_MAX - d) / 10) {
        problem(r, "context count too large");
        return;
    }
    s.after_context = s.after_context * 10 + d;
    s.before_context = s.before_context * 10 + d;
}

// -m NUM: a negative NUM is no limit, as in grep.
void max_count_argument(const OptionReader& r, const char* text)
{
    RunSettings& s = r.options->settings;
    const char* p = text + std::strspn(text, " \t\n\v\f\r");
    uint64_t value = 0;
    if (p[0] == '-' && std::isdigit(static_cast<unsigned char>(p[1]))) {
        s.limit_count = false;
    } else if (count_argument(r, 'm', text, &value)) {
        s.limit_count = true;
        s.max_count = value;
    }
}

void colour_argument(const OptionReader& r, const char* text)
{
    ColourMode& mode = r.options->colour;
    if (text == nullptr || std::strcmp(text, "auto") == 0)
        mode = COLOUR_AUTO;
    else if (std::strcmp(text, "always") == 0)
        mode = COLOUR_ALWAYS;
    else if (std::strcmp(text, "never") == 0)
        mode = COLOUR_NEVER;
    else
        problem(r, "option --color needs auto, always or never");
}

// --charset and --default-charset: a word, which the charset set-up checks
// against what iconv knows. An empty one is no charset.
void charset_argument(const OptionReader& r, int code, const char* text, const char** value)
{
    if (*text == '\0') {
        char spelling[32];
        option_spelling(r, code, true, spelling, sizeof spelling);
        problem(r, "option %s needs %s", spelling, argument_kind(code));
        return;
    }
    *value = text;
}

// The options that only set a flag or a count. False for any other.
bool set_flag(const OptionReader& r, int option)
{
    RunSettings& s = r.options->settings;
    CommandOptions& o = *r.options;
    switch (option) {
    case 'C': s.after_context = s.before_context = 2; break;
    case 'V':
        if (o.error[0] == '\0')
            ++o.version_lines;
        break;
    case 'b': s.show_byte_offset = true; break;
    case 'c': s.count_only = s.suppress_lines = true; break;
    case 'h': s.suppress_names = true; break;
    case 'i': s.fold_case = true; break;
    case 'l': s.list_areas = s.suppress_lines = true; break;
    case 'n': s.show_line_numbers = true; break;
    case 'o': s.only_matching = true; break;
    case 'q': s.quiet = true; break;
    case 'r': o.areas.recursive = true; break;
    case 's': s.suppress_lines = true; break;
    case 'v': s.invert_match = true; break;
    case 'w': s.match_words = true; break;
    case 'x': s.match_lines = true; break;
    case OPTION_HEADING: s.headings = true; break;
    case OPTION_NO_BANNER: o.no_banner = true; break;
    case OPTION_HELP: o.help = true; break;
    case OPTION_VERSION: o.version = true; break;
    default: return false;
    }
    return true;
}

// One option that getopt returned.
void take_option(const OptionReader& r, int option)
{
    RunSettings& s = r.options->settings;
    CommandOptions& o = *r.options;
    if (option >= '0' && option <= '9') {
        add_context_digit(r, option - '0');
        return;
    }
    if (set_flag(r, option))
        return;
    switch (option) {
    case 'A': count_argument(r, 'A', optarg, &s.after_context); break;
    case 'B': count_argument(r, 'B', optarg, &s.before_context); break;
    case 'e':
        if (o.pattern.file_name != nullptr)
            problem(r, "option -e and -f cannot be given together");
        o.pattern.expression = optarg;
        break;
    case 'f':
        if (o.pattern.expression != nullptr)
            problem(r, "option -e and -f cannot be given together");
        o.pattern.file_name = optarg;
        break;
    case 'j': count_argument(r, 'j', optarg, &o.threads); break;
    case 'm': max_count_argument(r, optarg); break;
    case OPTION_AREAS: o.areas.area_files[o.areas.area_file_count++] = optarg; break;
    case OPTION_AREA: o.areas.tag_globs[o.areas.tag_glob_count++] = optarg; break;
    case OPTION_COLOR: colour_argument(r, optarg); break;
    case OPTION_CHARSET: charset_argument(r, OPTION_CHARSET, optarg, &o.charset); break;
    case OPTION_DEFAULT_CHARSET:
        charset_argument(r, OPTION_DEFAULT_CHARSET, optarg, &o.default_charset);
        break;
    case ':': missing_argument(r); break;
    case '?': unknown_option(r); break;
    default: problem(r, "getopt(3) let one by!"); break;
    }
}

}  // namespace

int read_options(const OptionWords* words, CommandOptions* options)
{
    const OptionReader r = {words, options};
    opterr = 0;
    optind = 0;  // a fresh start for every list of words
    int option;
    while ((option = getopt_long(words->count, words->words, OPTIONS, LONG_OPTIONS, nullptr)) != -1)
        take_option(r, option);
    return optind;
}

void print_help()
{
    print_usage_lines(stdout);
    std::fputs(
        "\n"
        "Options:\n"
        "  -NUM                 NUM lines of context on both sides (the digits add up)\n"
        "  -A NUM               NUM lines of context after each selected line\n"
        "  -B NUM               NUM lines of context before each selected line\n"
        "  -C                   two lines of context on both sides\n"
        "  -V                   print the version on standard error and go on\n"
        "  -b                   prefix each line with its byte offset\n"
        "  -c                   print the number of selected lines of each area\n"
        "  -e EXPR              the pattern is EXPR\n"
        "  -f FILE              the pattern is read from FILE (- for standard input)\n"
        "  -h                   no area names before the lines\n"
        "  -i                   ignore the case of letters\n"
        "  -j, --threads=NUM    search NUM areas at a time (default: one per core)\n"
        "  -l                   print the names of the areas with a selected line\n"
        "  -m, --max-count=NUM  stop an area after NUM selected lines\n"
        "  -n                   prefix each line with its line number\n"
        "  -o, --only-matching  print only the matched parts of the selected lines\n"
        "  -q, --quiet          print nothing; stop at the first selected line\n"
        "  -r, --recursive      search the areas in and below directories\n"
        "  -s                   print no selected or context lines\n"
        "  -v                   select the lines that do not match\n"
        "  -w                   a match must be a whole word\n"
        "  -x                   a match must be the whole line\n"
        "      --areas=FILE     search the areas that a tosser's configuration lists\n"
        "      --area=GLOB      of those, only the areas whose tag matches GLOB\n"
        "      --color[=WHEN], --colour[=WHEN]\n"
        "                       colour matches and prefixes: auto, always or never\n"
        "      --charset=WHAT   decode each message into the locale's charset: auto (the\n"
        "                       charset its CHRS kludge names), a charset NAME for all,\n"
        "                       or raw (the default: the stored bytes)\n"
        "      --default-charset=NAME\n"
        "                       with --charset=auto, the charset of messages that name\n"
        "                       none (default CP437)\n"
        "      --heading        print each message's heading (area, number, From, To,\n"
        "                       Subj, date) before its lines instead of Message #N lines\n"
        "      --no-banner      leave the start-up banner off\n"
        "      --help           print this help and end\n"
        "      --version        print the version and end\n"
        "\n"
        "MOORSIFT_OPTIONS holds options that are read before the command line's;\n"
        "MOORSIFT_COLORS the colours of --color, as GREP_COLORS does for grep.\n"
        "Exit status: 0 if a line was selected, 1 if none was, 2 after an error.\n",
        stdout);
}
