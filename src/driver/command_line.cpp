// The command line and the run: banner, options, the loop over the list of
// areas, the per-area count or name lines and the exit status.
#include "driver/driver.h"

#include "driver/fatal_error.h"
#include "msgtext/msgtext.h"
#include "search/search.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char PROGRAM[] = "Moorsift";
constexpr char VERSION[] = "0.2/a1";
constexpr char COMPILED[] = "94/03/02";
constexpr char ENGINE_VERSION[] = "Tarnscan, version 1.6";
constexpr char OPTIONS_VARIABLE[] = "MOORSIFT_OPTIONS";
constexpr char COLOURS_VARIABLE[] = "MOORSIFT_COLORS";

void print_banner()
{
    std::fprintf(stderr, "\n%s - Areasift, Version %s, compiled %s.\n", PROGRAM, VERSION, COMPILED);
    std::fprintf(stderr, "Searches FidoNet message areas; written by the Moorsift developers.\n\n");
    std::fprintf(stderr, "Message base access: the Moorsift layer for *.MSG, Squish and JAM areas.\n");
    std::fprintf(stderr, "Search engine: %s, the Moorsift line search engine.\n\n", ENGINE_VERSION);
    std::fprintf(stderr,
                 "NOTE:\tThis is alpha software!\n"
                 "\tNo warranty - you are using this program at your own risk.\n\n");
}

void print_version(FILE* stream)
{
    std::fprintf(stream, "%s v%s\n", PROGRAM, VERSION);
    std::fprintf(stream, "%s\n", ENGINE_VERSION);
}

// The words of MOORSIFT_OPTIONS, with the program name in front as getopt
// wants it. They live for the run: options point into them.
struct EnvironmentWords {
    SplitWords split;
    char** list;  // heap, split.count + 2 entries (the last null)
};

EnvironmentWords environment_words;

// Reads the options of MOORSIFT_OPTIONS, then those of the command line
// (which getopt permutes); returns the index of the first operand in argv.
// Usage errors are kept in options->error.
int read_all_options(int argc, char** argv, CommandOptions* options)
{
    EnvironmentWords& env = environment_words;
    const char* text = std::getenv(OPTIONS_VARIABLE);
    SplitResult split = text != nullptr ? split_option_words(text, &env.split) : SPLIT_OK;
    if (split == SPLIT_NO_MEMORY)
        fatal_memory_exhausted();
    if (split == SPLIT_OPEN_QUOTE)
        std::snprintf(options->error, sizeof options->error, "%s: a quote is not closed",
                      OPTIONS_VARIABLE);

    size_t words = env.split.count + static_cast<size_t>(argc > 0 ? argc : 1);
    auto** option_words = static_cast<const char**>(std::calloc(2 * words, sizeof(const char*)));
    env.list = static_cast<char**>(std::calloc(env.split.count + 2, sizeof(char*)));
    if (option_words == nullptr || env.list == nullptr)
        fatal_memory_exhausted();
    options->areas = {false, option_words, 0, option_words + words, 0};

    if (env.split.count > 0) {
        env.list[0] = const_cast<char*>(program_name);
        std::memcpy(env.list + 1, env.split.words, env.split.count * sizeof(char*));
        const OptionWords list = {static_cast<int>(env.split.count + 1), env.list, OPTIONS_VARIABLE};
        int first = read_options(&list, options);
        if (first < list.count && options->error[0] == '\0')
            std::snprintf(options->error, sizeof options->error, "%s: '%s' is not an option",
                          OPTIONS_VARIABLE, env.list[first]);
    }
    const OptionWords command_line = {argc, argv, nullptr};
    int first = read_options(&command_line, options);
    // A tag filter with no area list to filter would quietly search nothing.
    if (options->areas.tag_glob_count > 0 && options->areas.area_file_count == 0 &&
        options->error[0] == '\0')
        std::snprintf(options->error, sizeof options->error, "option --area needs --areas");
    return first;
}

// The room of the area options, and the words of MOORSIFT_OPTIONS, which
// may hold the pattern and the names of files: released when the run is
// over.
void release_option_words(CommandOptions* options)
{
    std::free(options->areas.area_files);  // the tag globs' room is part of the block
    options->areas = {};
    std::free(environment_words.list);
    free_split_words(&environment_words.split);
    environment_words = {};
}

// The colours of the run: MOORSIFT_COLORS on top of grep's defaults. An
// ill-formed setting is reported and the entries from it on are ignored.
const OutputColours* run_colours()
{
    static OutputColours colours = DEFAULT_COLOURS;
    static char* settings = nullptr;
    const char* text = std::getenv(COLOURS_VARIABLE);
    if (text == nullptr || settings != nullptr)
        return &colours;
    settings = strdup(text);
    if (settings == nullptr)
        fatal_memory_exhausted();
    size_t fault = 0;
    if (!apply_colour_settings(settings, &colours, &fault))
        std::fprintf(stderr, "%s: %s is ill-formed from '%s' on; that part is ignored\n",
                     program_name, COLOURS_VARIABLE, text + fault);
    return &colours;
}

// --color=auto colours a terminal that can show colours.
bool colours_wanted(ColourMode mode)
{
    if (mode != COLOUR_AUTO)
        return mode == COLOUR_ALWAYS;
    const char* terminal = std::getenv("TERM");
    return isatty(STDOUT_FILENO) && terminal != nullptr && std::strcmp(terminal, "dumb") != 0;
}

// The settings that follow from several options together.
void settle_output_options(const CommandOptions& options)
{
    RunSettings& s = run_settings;
    if (s.only_matching) {
        // No context is printed around matched parts, and under -v the
        // selected lines have none to print.
        s.before_context = s.after_context = 0;
        if (s.invert_match)
            s.suppress_lines = true;
    }
    if (s.quiet) {
        s.suppress_lines = true;
        if (!s.limit_count || s.max_count > 1)
            s.max_count = 1;
        s.limit_count = true;
        message_source.header_lines_off = true;
        return;
    }
    if (colours_wanted(options.colour))
        s.colours = run_colours();
}

// The count or name line of an area after its scan.
void print_area_result(uint64_t selected)
{
    const RunSettings& s = run_settings;
    if (s.quiet)
        return;
    if (s.count_only) {
        if (!s.suppress_names && run_state.area_name != nullptr)
            print_area_label(run_state.area_name, ':');
        std::printf("%" PRIu64 "\n", selected);
    } else if (s.list_areas && selected > 0) {
        print_area_label(run_state.area_name, '\0');
        std::putchar('\n');
    }
}

// Searches one area of the list; returns its number of selected lines (0
// when it could not be opened).
uint64_t search_area(const SearchArea* area)
{
    buffer_reset();
    run_state.area_name = area->name;
    int opened = open_message_source(area->path, area->kind);
    int cause = errno;
    if (opened < 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s: %s\n", program_name, area->name, std::strerror(cause));
        run_state.error_seen = true;
        return 0;
    }
    uint64_t selected = 0;
    if (const char* failure = scan_area(&selected))
        fatal_error(failure);
    close_message_source();
    if (message_source.failed_messages != 0)
        run_state.error_seen = true;
    print_area_result(selected);
    return selected;
}

// The areas the operands and the area options name; problems met while
// they are found make the exit status 2.
void collect_run_areas(char* const* operands, size_t operand_count, const AreaOptions* options,
                       AreaList* areas)
{
    const AreaSources sources = {operands,           operand_count,       options->recursive,
                                 options->area_files, options->area_file_count,
                                 options->tag_globs,  options->tag_glob_count};
    std::fflush(stdout);
    if (!collect_areas(&sources, areas, stderr))
        fatal_memory_exhausted();
    if (areas->problems != 0)
        run_state.error_seen = true;
}

// A write error on standard output (a full disk, a closed pipe reader that
// does not end us) must not pass for a finished search.
bool output_failed()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return false;
    int cause = errno;
    std::fprintf(stderr, "%s: write error on standard output (%s)\n", program_name,
                 std::strerror(cause));
    return true;
}

// Searches the areas of the list in turn, or with no list one scan with no
// area open; true when some line was selected. Under -q the first selected
// line settles the exit status, and no further area is opened.
bool search_areas(const AreaList* areas)
{
    if (areas == nullptr) {
        run_state.area_name = nullptr;
        uint64_t selected = 0;
        if (const char* failure = scan_area(&selected))
            fatal_error(failure);
        print_area_result(0);
        return selected > 0;
    }
    bool any_selected = false;
    for (size_t i = 0; i < areas->count && !(run_settings.quiet && any_selected); ++i)
        any_selected |= search_area(&areas->areas[i]) > 0;
    return any_selected;
}

}  // namespace

bool parse_count(const char* text, uint64_t* value)
{
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    uint64_t n = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        auto d = static_cast<uint64_t>(*p - '0');
        if (n > (UINT64_MAX - d) / 10)
            return false;
        n = n * 10 + d;
    }
    if (negative && n != 0)
        return false;
    *value = n;
    return true;
}

void print_usage_lines(FILE* stream)
{
    std::fprintf(stream,
                 "Usage: %s [-CVbchilnsvwx] [-num] [-A num] [-B num] [-f file] [-e] expr "
                 "[[$]msg-area-path]\n",
                 program_name);
    std::fprintf(stream, "$\tIndicates the area being of Squish <tm> type.\n");
    std::fprintf(stream, "\tIf not specified *.MSG type is assumed.\n");
    std::fprintf(stream, "\tA path to a JAM base (path.jhr), or to one of its files, is searched as one.\n");
}

void usage_error(const char* what)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", program_name, what);
    print_usage_lines(stderr);
    std::exit(2);
}

int run_moorsift(int argc, char** argv)
{
    set_program_name(argc > 0 ? argv[0] : "moorsift");
    CommandOptions options = {};
    int next = read_all_options(argc, argv, &options);
    if (!options.no_banner)
        print_banner();
    for (uint64_t i = 0; i < options.version_lines; ++i)
        print_version(stderr);
    if (options.error[0] != '\0')
        usage_error(options.error);
    if (options.version || options.help) {
        if (options.version)
            print_version(stdout);
        else
            print_help();
        release_option_words(&options);
        return output_failed() ? 2 : 0;
    }
    settle_output_options(options);
    setup_pattern(&options.pattern, argc, argv, &next);

    RunSettings& s = run_settings;
    if (s.limit_count && s.max_count == 0) {
        release_option_words(&options);
        return output_failed() ? 2 : 1;  // -m 0: nothing can be selected, nothing is read
    }
    if (s.suppress_lines) {
        // Nothing is printed around selected lines, and the counts do not
        // depend on context: keeping context would only cost memory.
        s.before_context = s.after_context = 0;
    }
    const AreaOptions& area_options = options.areas;
    bool areas_named = next < argc || area_options.recursive || area_options.area_file_count > 0;
    AreaList areas = {};
    if (areas_named)
        collect_run_areas(argv + next, static_cast<size_t>(argc - next), &area_options, &areas);
    if (!areas.names_shown)
        s.suppress_names = true;
    buffer_init();

    bool any_selected = search_areas(areas_named ? &areas : nullptr);
    free_area_list(&areas);
    release_option_words(&options);
    if (output_failed())
        return 2;
    if (s.quiet && any_selected)
        return 0;
    return run_state.error_seen ? 2 : (any_selected ? 0 : 1);
}
