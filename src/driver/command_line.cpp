// The command line and the run: banner, options, the loop over the list of
// areas, the per-area count or name lines and the exit status.
#include "driver/driver.h"

#include "driver/fatal_error.h"
#include "msgtext/msgtext.h"

#include <unistd.h>

#include <cstdarg>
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

// The records of one run, owned by run_moorsift and released at its end.
struct RunRecords {
    CommandOptions options;
    EnvironmentWords environment;
    OutputColours colours;  // of --color: MOORSIFT_COLORS on top of grep's
    char* colour_text;      // heap: the copy of MOORSIFT_COLORS the colours point into
    PatternCharset charset;  // the locale's, with --charset
    bool charset_open;
    CompiledPattern pattern;
    AreaList areas;
};

// Reads the options of MOORSIFT_OPTIONS, then those of the command line
// (which getopt permutes); returns the index of the first operand in argv.
// Usage errors are kept in options->error.
int read_all_options(int argc, char** argv, RunRecords* run)
{
    CommandOptions* options = &run->options;
    EnvironmentWords& env = run->environment;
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
void release_option_words(RunRecords* run)
{
    std::free(run->options.areas.area_files);  // the tag globs' room is part of the block
    run->options.areas = {};
    std::free(run->environment.list);
    free_split_words(&run->environment.split);
    run->environment = {};
}

// What run_moorsift made, released when the run is over.
void release_run(RunRecords* run)
{
    free_area_list(&run->areas);
    release_option_words(run);
    release_pattern(&run->pattern);
    if (run->charset_open)
        close_pattern_charset(&run->charset);
    run->charset_open = false;
    std::free(run->colour_text);
    run->colour_text = nullptr;
}

// The colours of the run: MOORSIFT_COLORS on top of grep's defaults. An
// ill-formed setting is reported and the entries from it on are ignored.
const OutputColours* run_colours(RunRecords* run)
{
    run->colours = DEFAULT_COLOURS;
    const char* text = std::getenv(COLOURS_VARIABLE);
    if (text == nullptr)
        return &run->colours;
    run->colour_text = strdup(text);
    if (run->colour_text == nullptr)
        fatal_memory_exhausted();
    size_t fault = 0;
    if (!apply_colour_settings(run->colour_text, &run->colours, &fault))
        std::fprintf(stderr, "%s: %s is ill-formed from '%s' on; that part is ignored\n",
                     program_name, COLOURS_VARIABLE, text + fault);
    return &run->colours;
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
void settle_output_options(RunRecords* run)
{
    RunSettings& s = run->options.settings;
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
        return;
    }
    if (colours_wanted(run->options.colour))
        s.colours = run_colours(run);
}

// The count or name line of an area after its scan.
void print_area_result(Search* search, uint64_t selected)
{
    const RunSettings& s = *search->settings;
    if (s.quiet)
        return;
    if (s.count_only) {
        if (!s.suppress_names && search->area_name != nullptr)
            print_area_label(search, search->area_name, ':');
        put_decimal(search, selected, '\n');
    } else if (s.list_areas && selected > 0) {
        print_area_label(search, search->area_name, '\0');
        put_output(search, "\n", 1);
    }
}

// A diagnostic of the driver's through the search's sink, after the output
// so far has been flushed; it may name a path of any length.
[[gnu::format(printf, 2, 3)]] void report(Search* search, const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    char* text = line;
    if (n >= 0 && static_cast<size_t>(n) >= sizeof line) {
        text = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
        if (text != nullptr)
            std::vsnprintf(text, static_cast<size_t>(n) + 1, format, again);
    }
    va_end(again);
    search_flush(search);
    put_diagnostic(search, text != nullptr ? text : "moorsift: Memory exhausted\n");
    if (text != line)
        std::free(text);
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

// One search on standard output, made for the run or the run ends.
void make_search(Search* search, const RunSettings* settings, const CompiledPattern* pattern)
{
    const OutputSink sink = standard_streams_sink();
    if (const char* failure = init_search(search, settings, &pattern->shared, &sink, 0))
        search_failed(failure);
}

// Without an area to search: one scan with no area open, and its count.
bool search_no_area(const RunSettings* settings, const CompiledPattern* pattern)
{
    Search search;
    make_search(&search, settings, pattern);
    start_area(&search, nullptr);
    uint64_t selected = 0;
    if (const char* failure = scan_area(&search, &selected))
        search_failed(failure);
    print_area_result(&search, 0);
    release_search(&search);
    return selected > 0;
}

// Searches the areas of the list one after another, on this thread.
RunOutcome search_in_turn(const RunSettings* settings, const CompiledPattern* pattern,
                          const AreaList* areas, bool read_ahead, size_t threads)
{
    RunOutcome run = {};
    Search search;
    make_search(&search, settings, pattern);
    search.read_ahead = read_ahead;
    search.threads = threads;
    for (size_t i = 0; i < areas->count; ++i) {
        AreaOutcome outcome = {};
        search_area(&search, &areas->areas[i], &outcome);
        if (!add_area_outcome(&run, &outcome, settings))
            break;
    }
    release_search(&search);
    return run;
}

// Searches the areas of the list, one after another or on several threads;
// true when some line was selected. Under -q the first selected line
// settles the exit status, and no further area is opened.
RunOutcome search_areas(const RunSettings* settings, const CompiledPattern* pattern,
                        const AreaList* areas, uint64_t threads_asked)
{
    size_t threads = thread_count(threads_asked, areas->count);
    RunOutcome run = {};
    if (threads > 1 && search_in_parallel(settings, &pattern->shared, threads, areas, &run))
        return run;
    // A single area with cores to spare: its text is read ahead while the
    // scan runs, a *.MSG area on several threads, a base on a second one.
    // -j 1 keeps to one thread.
    const bool read_ahead = threads_asked != 1 && thread_count(threads_asked, 2) > 1;
    return search_in_turn(settings, pattern, areas, read_ahead,
                          read_ahead ? thread_count(threads_asked, MAX_READERS) : 1);
}

}  // namespace

void search_area(Search* search, const SearchArea* area, AreaOutcome* outcome)
{
    *outcome = {};
    start_area(search, area->name);
    // Messages the open already found out of reach count as failed too.
    uint64_t failed_before = search->source.failed_messages;
    int opened = open_message_source(&search->source, area->path, area->kind);
    int cause = errno;
    if (opened < 0) {
        report(search, "%s: %s: %s\n", program_name, area->name, std::strerror(cause));
        outcome->error_seen = true;
        return;
    }
    outcome->failure = scan_area(search, &outcome->selected);
    outcome->printed_group = !search->output.first_group;
    close_message_source(&search->source);
    if (outcome->failure != nullptr)
        return;
    if (search->source.failed_messages != failed_before)
        outcome->error_seen = true;
    print_area_result(search, outcome->selected);
}

bool add_area_outcome(RunOutcome* run, const AreaOutcome* area, const RunSettings* settings)
{
    if (area->failure != nullptr) {
        run->failure = area->failure;
        return false;
    }
    run->any_selected |= area->selected > 0;
    run->error_seen |= area->error_seen;
    return !(settings->quiet && run->any_selected);
}

void search_failed(const char* failure)
{
    if (failure == SEARCH_OUT_OF_MEMORY) {
        errno = ENOMEM;
        fatal_memory_exhausted();
    }
    fatal_error(failure);
}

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
    RunRecords run = {};
    CommandOptions& options = run.options;
    int next = read_all_options(argc, argv, &run);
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
        release_run(&run);
        return output_failed() ? 2 : 0;
    }
    settle_output_options(&run);
    RunSettings& s = options.settings;
    // Headings are read only for messages whose lines can be printed.
    s.reader.headings = s.headings && !s.suppress_lines;
    run.charset_open = setup_charsets(&options, &s, &run.charset);
    if (run.charset_open)
        options.pattern.charset = &run.charset;
    setup_pattern(&options.pattern, argc, argv, &next, &s, &run.pattern);

    if (s.limit_count && s.max_count == 0) {
        release_run(&run);
        return output_failed() ? 2 : 1;  // -m 0: nothing can be selected, nothing is read
    }
    if (s.suppress_lines) {
        // Nothing is printed around selected lines, and the counts do not
        // depend on context: keeping context would only cost memory.
        s.before_context = s.after_context = 0;
    }
    const AreaOptions& area_options = options.areas;
    bool areas_named = next < argc || area_options.recursive || area_options.area_file_count > 0;
    if (areas_named)
        collect_run_areas(argv + next, static_cast<size_t>(argc - next), &area_options, &run.areas);
    if (!run.areas.names_shown)
        s.suppress_names = true;

    RunOutcome outcome = {};
    if (areas_named)
        outcome = search_areas(&s, &run.pattern, &run.areas, options.threads);
    else
        outcome.any_selected = search_no_area(&s, &run.pattern);
    if (outcome.failure != nullptr)
        search_failed(outcome.failure);
    bool problems = run.areas.problems != 0;
    release_run(&run);
    if (output_failed())
        return 2;
    if (s.quiet && outcome.any_selected)
        return 0;
    return problems || outcome.error_seen ? 2 : (outcome.any_selected ? 0 : 1);
}
