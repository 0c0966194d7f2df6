// The command line and the run: banner, options, the loop over the area
// arguments, the per-area count or name lines and the exit status.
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
constexpr char OPTIONS[] = "0123456789A:B:CVbce:f:hilnsvwx";

void print_banner()
{
    std::fprintf(stderr, "\n%s - Areasift, Version %s, compiled %s.\n", PROGRAM, VERSION, COMPILED);
    std::fprintf(stderr, "Searches FidoNet message areas; written by the Moorsift developers.\n\n");
    std::fprintf(stderr, "Message base access: the Moorsift layer for *.MSG and Squish areas.\n");
    std::fprintf(stderr, "Search engine: %s, the Moorsift line search engine.\n\n", ENGINE_VERSION);
    std::fprintf(stderr,
                 "NOTE:\tThis is alpha software!\n"
                 "\tNo warranty - you are using this program at your own risk.\n\n");
}

void build_fold_table()
{
    for (int b = 0; b < 256; ++b)
        fold_table[b] = static_cast<unsigned char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
}

// -0 ... -9: the digit is appended to both counts.
void add_context_digit(int digit)
{
    RunSettings& s = run_settings;
    auto d = static_cast<uint64_t>(digit);
    if (s.after_context > (UINT64_MAX - d) / 10 || s.before_context > (UINT64_MAX - d) / 10)
        print_usage();
    s.after_context = s.after_context * 10 + d;
    s.before_context = s.before_context * 10 + d;
}

uint64_t context_argument(const char* text)
{
    uint64_t value = 0;
    if (!parse_count(text, &value))
        print_usage();
    return value;
}

// Reads the options into run_settings and the pattern source; returns the
// index of the first operand.
int read_options(int argc, char** argv, PatternSource* source)
{
    RunSettings& s = run_settings;
    opterr = 0;
    int option;
    while ((option = getopt(argc, argv, OPTIONS)) != -1) {
        switch (option) {
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
            add_context_digit(option - '0');
            break;
        case 'A':
            s.after_context = context_argument(optarg);
            break;
        case 'B':
            s.before_context = context_argument(optarg);
            break;
        case 'C':
            s.after_context = s.before_context = 2;
            break;
        case 'V':
            std::fprintf(stderr, "%s v%s\n", PROGRAM, VERSION);
            std::fprintf(stderr, "%s\n", ENGINE_VERSION);
            break;
        case 'b':
            s.show_byte_offset = true;
            break;
        case 'c':
            s.count_only = s.suppress_lines = true;
            break;
        case 'e':
            if (source->file_name != nullptr)
                print_usage();
            source->expression = optarg;
            break;
        case 'f':
            if (source->expression != nullptr)
                print_usage();
            source->file_name = optarg;
            break;
        case 'h':
            s.suppress_names = true;
            break;
        case 'i':
            s.fold_case = true;
            build_fold_table();
            break;
        case 'l':
            s.list_areas = s.suppress_lines = true;
            break;
        case 'n':
            s.show_line_numbers = true;
            break;
        case 's':
            s.suppress_lines = true;
            break;
        case 'v':
            s.invert_match = true;
            break;
        case 'w':
            s.match_words = true;
            break;
        case 'x':
            s.match_lines = true;
            break;
        case '?':
            print_usage();
        default:
            std::fprintf(stderr, "%s: getopt(3) let one by!\n", program_name);
            print_usage();
        }
    }
    return optind;
}

// The count or name line of an area after its scan.
void print_area_result(uint64_t selected)
{
    const RunSettings& s = run_settings;
    if (s.count_only) {
        if (s.suppress_names || run_state.area_name == nullptr)
            std::printf("%" PRIu64 "\n", selected);
        else
            std::printf("%s:%" PRIu64 "\n", run_state.area_name, selected);
    } else if (s.list_areas && selected > 0) {
        std::printf("%s\n", run_state.area_name);
    }
}

// Searches one area argument; returns its number of selected lines (0 when
// it could not be opened).
uint64_t search_area(const char* area_name)
{
    buffer_reset();
    run_state.area_name = area_name;
    AreaOperand operand;
    if (!classify_operand(area_name, &operand))
        fatal_memory_exhausted();
    int opened = open_message_source(operand.path, operand.kind);
    int cause = errno;
    std::free(operand.path);
    if (opened < 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s: %s\n", program_name, area_name, std::strerror(cause));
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

void print_usage()
{
    std::fflush(stdout);
    std::fprintf(stderr,
                 "Usage: %s [-CVbchilnsvwx] [-num] [-A num] [-B num] [-f file] [-e] expr "
                 "[[$]msg-area-path]\n",
                 program_name);
    std::fprintf(stderr, "$\tIndicates the area being of Squish <tm> type.\n");
    std::fprintf(stderr, "\tIf not specified *.MSG type is assumed.\n");
    std::exit(2);
}

int run_moorsift(int argc, char** argv)
{
    print_banner();
    set_program_name(argc > 0 ? argv[0] : "moorsift");
    PatternSource source = {nullptr, nullptr};
    int next = read_options(argc, argv, &source);
    setup_pattern(&source, argc, argv, &next);

    RunSettings& s = run_settings;
    if (argc - next < 2)
        s.suppress_names = true;
    if (s.suppress_lines) {
        // Nothing is printed around selected lines, and the counts do not
        // depend on context: keeping context would only cost memory.
        s.before_context = s.after_context = 0;
    }
    buffer_init();

    bool any_selected = false;
    if (next < argc) {
        for (; next < argc; ++next)
            any_selected |= search_area(argv[next]) > 0;
    } else {
        run_state.area_name = nullptr;
        uint64_t selected = 0;
        if (const char* failure = scan_area(&selected))
            fatal_error(failure);
        any_selected = selected > 0;
        print_area_result(0);
    }
    if (output_failed() || run_state.error_seen)
        return 2;
    return any_selected ? 0 : 1;
}
