// The command line and driver: the banner, the options (from MOORSIFT_OPTIONS
// and the command line), the pattern set-up, the list of areas (from the
// operands, the directories walked under -r and the tossers' configurations
// of --areas), the loop over that list, the per-area count or name lines and
// the exit status.
//
// The settings and the compiled pattern are records of the run, made here
// before the first area and only read by the searches, which may run on
// several threads (-j).
#pragma once

#include "driver/pattern_charset.h"
#include "search/literal_prefilter.h"
#include "search/must_prefilter.h"
#include "search/search.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Where the pattern comes from: -e, -f, or (both null) the next operand.
// A file name of "-" is standard input.
struct PatternSource {
    const char* expression;  // -e
    const char* file_name;   // -f
    // The charset the pattern is typed in, which the searched text is
    // decoded into (--charset); null: the pattern is bytes. The run owns it.
    PatternCharset* charset = nullptr;
};

// ---------------------------------------------------------------- options

// What the options say about where the areas come from. The arrays have
// room for every option word and point into the words.
struct AreaOptions {
    bool recursive;
    const char** area_files;
    size_t area_file_count;
    const char** tag_globs;
    size_t tag_glob_count;
};

// When the output is coloured (--color).
enum ColourMode { COLOUR_NEVER, COLOUR_AUTO, COLOUR_ALWAYS };

// What the options say. All zero before the first word.
struct CommandOptions {
    RunSettings settings;
    PatternSource pattern;
    AreaOptions areas;
    ColourMode colour;
    const char* charset;          // --charset: auto, raw or a name; null: raw
    const char* default_charset;  // --default-charset; null: CP437
    bool no_banner;
    bool help;                // --help
    bool version;             // --version
    uint64_t version_lines;   // -V options given before the first usage error
    uint64_t threads;         // -j: areas searched at a time; 0: one per core
    char error[256];          // the first usage error; empty when there is none
};

// Words to read options from: words[0] stands for the program name, as in
// argv. origin is null for the command line, else the name of the
// environment variable the words came from, which starts every usage error
// found in them.
struct OptionWords {
    int count;
    char** words;
    const char* origin;
};

// Reads the options of words into *options, in order, on
// top of what earlier words set; getopt permutes words so that the operands
// come last. Prints nothing: the first usage error is kept in
// options->error and the words after it are still read (so that a later
// --no-banner is seen). Returns the index of the first operand.
int read_options(const OptionWords* words, CommandOptions* options);

// Prints the usage text and a line on every option on standard output
// (--help).
void print_help();

// The words of an option text split as a shell splits a command line, with
// no expansion: white space separates words; a single-quoted run keeps
// every byte up to the next single quote; a double-quoted run keeps every
// byte up to the next unescaped double quote, a backslash in it escaping
// only $, `, ", a backslash and a line feed; outside quotes a backslash keeps
// the byte after it as it is, and a backslash before a line feed (or at the
// end) is dropped. Quoted and unquoted runs side by side make one word, ""
// an empty one.
struct SplitWords {
    char** words;  // heap, count entries; each word points into text
    size_t count;
    char* text;    // heap: the words, each ended by a NUL
};

enum SplitResult { SPLIT_OK, SPLIT_OPEN_QUOTE, SPLIT_NO_MEMORY };

// Splits text into *split (all zero on anything but SPLIT_OK);
// free_split_words releases it.
SplitResult split_option_words(const char* text, SplitWords* split);
void free_split_words(SplitWords* split);

// grep's colours: matches bold red, area names magenta, line numbers and
// byte offsets green, separators cyan, each sequence erasing to the end of
// the line; headings bold.
extern const OutputColours DEFAULT_COLOURS;

// Changes colours by the capabilities that text lists, GREP_COLORS-style:
// entries separated by ':', each NAME=SGR (ms, mc, sl, cx, fn, ln, bn, se,
// hd; mt sets ms and mc) or NAME alone (ne: no erase to the end of the line).
// An SGR value holds only digits and ';'. Names it does not know are passed
// over. The values point into text, whose ':' and '=' bytes are overwritten
// with NULs, so text must live as long as colours. False when text is
// ill-formed, with *fault the offset of the entry at fault: the entries
// before it are applied, none after it.
bool apply_colour_settings(char* text, OutputColours* colours, size_t* fault);

// The area an operand names: the kind of its store (AREA_KIND_MSG,
// AREA_KIND_SQUISH or AREA_KIND_JAM) and the path that store opens.
struct AreaOperand {
    uint16_t kind;
    char* path;  // heap; the caller frees it with std::free
};

// Decides which store an area operand names, by its spelling and the file
// names beside it (never by what a file holds):
// - '$' first: a Squish base, the rest its path (a ".sqd" or ".sqi" after
//   it is dropped unless a base of the longer name exists);
// - a path ending in a JAM extension (".jhr", ".jdt", ".jdx", ".jlr") or a
//   Squish one (".sqd", ".sqi"): that base, the path without the extension;
// - a directory: a *.MSG area;
// - a path beside which PATH.jhr exists: a JAM base; else one beside which
//   PATH.sqd exists: a Squish base;
// - anything else: a *.MSG directory (whose open then fails).
// Extensions match in any letter case. False when memory runs out.
bool classify_operand(const char* operand, AreaOperand* area);

// ------------------------------------------------------------- area lists

// One area to search: the name printed for it (the operand as typed, its
// path under -r, its tag in an area list), the path its store opens and the
// store's kind.
struct SearchArea {
    char* name;  // heap
    char* path;  // heap
    uint16_t kind;
};

// The areas of a run in the order they are searched: a plain array, so that
// the search of one area needs nothing but its record. The list owns every
// name and path; free_area_list releases them.
struct AreaList {
    SearchArea* areas;
    size_t count;
    size_t capacity;
    // Area names are printed even for a single area: two or more operands,
    // a directory walked under -r, or an area list.
    bool names_shown;
    // Diagnostics printed while the list was made: the exit status is 2.
    uint64_t problems;
};

// Where the areas of a run come from.
struct AreaSources {
    char* const* operands;  // area operands, in command-line order
    size_t operand_count;
    bool recursive;                 // -r: directory operands are walked
    const char* const* area_files;  // --areas, in the order given
    size_t area_file_count;
    const char* const* tag_globs;   // --area: tags an area list's areas must match
    size_t tag_glob_count;
};

// Areas listed in a tosser's configuration are kept when the list of globs
// is empty or their tag matches one of them (fnmatch, any letter case).
struct TagFilter {
    const char* const* globs;
    size_t count;
};

// Makes the list of a run: the operands in order (each classified, or
// walked under -r when it is a directory; -r with no operand walks the
// working directory), then the areas of each area list. Problems (a
// directory that cannot be read, a line of an area list that cannot be
// used) are reported on diagnostics as they are met and counted in
// list->problems; the rest is still listed. False only when memory runs out.
bool collect_areas(const AreaSources* sources, AreaList* list, FILE* diagnostics);

// Appends one area: the name is copied, path (heap) is taken over whatever
// the outcome. False when memory runs out.
bool add_area(AreaList* list, const char* name, char* path, uint16_t kind);

// Appends the areas under directory (the working directory when it is
// empty; its areas are then named from it, itself as "."), found by their
// file names at any depth, sorted bytewise by the names they are printed
// with:
// - a directory that holds a file named by a decimal number and ".msg" is a
//   *.MSG area, named by its path;
// - a file NAME.sqd is a Squish base and NAME.jhr a JAM base, named by their
//   path without the extension (the extensions in any letter case).
// Each directory is walked once; symbolic links are followed, a linked
// directory after all the others, so it is named by the link only when it
// lies outside the tree. A directory that cannot be read is reported on
// diagnostics and counted in list->problems. False when memory runs out.
bool add_directory_areas(AreaList* list, const char* directory, FILE* diagnostics);

// Appends the areas listed in a tosser's configuration file, each named by
// its tag: a husky-style configuration (EchoArea, NetmailArea, LocalArea,
// BadArea and DupeArea lines with their -b base types, EchoAreaDefault,
// include, set and [VAR]) or a classic AREAS.BBS, told apart by the
// keywords. A line that cannot be used is reported as
// "moorsift: FILE:LINE: what is wrong". False when memory runs out.
bool add_listed_areas(AreaList* list, const char* file, const TagFilter* filter,
                      FILE* diagnostics);

void free_area_list(AreaList* list);

// The whole run: returns the exit status (0 something selected, 1 nothing,
// 2 after an error). Usage and pattern errors end the program with status 2.
int run_moorsift(int argc, char** argv);

// The four usage lines.
void print_usage_lines(FILE* stream);

// Prints "<program>: <what>" and the usage lines on standard error and ends
// the program with status 2.
[[noreturn]] void usage_error(const char* what);

// Reads a context count the way "%d" would (leading white space and a sign
// allowed, trailing text ignored). False for no number, a negative one, or one
// beyond 64 bits.
bool parse_count(const char* text, uint64_t* value);

// ASCII letters to lower case, every other byte to itself: the regex
// library's translate table under -i.
extern const unsigned char* const fold_table;

// The charsets of a run: with --charset auto or a name, the locale's charset
// (the pattern's, and the one the text is decoded into) and the reader's
// options in settings->reader; with raw (or none), nothing. Checks every
// charset named against iconv: an unknown one is a usage error. A locale
// that cannot be had is reported, and the "C" locale's taken instead.
// Returns only on success; the caller closes charset (open when it returns
// true).
bool setup_charsets(const CommandOptions* options, RunSettings* settings, PatternCharset* charset);

// The compiled pattern of a run, which every search reads through shared.
struct CompiledPattern {
    Automaton automaton;  // the pattern inside the -w / -x wrapper
    MustTables must;      // when the settings' use_prefilter
    BackrefProgram backref;  // the back-reference verifier's program, or empty
    LiteralSearch literals;  // when the settings' prefilter_literal_set
    char* text;           // the pattern as given (heap when it came from a file)
    size_t length;
    bool text_owned;
    char* wrapped;        // heap: the automaton's copy, or null
    char* library_text;   // heap: the regex library's regrouped copy, or null
    size_t library_length;
    // With a pattern charset: the two texts the pattern was rewritten into,
    // the library's translate table under -i, and the whole-word test.
    CharsetPattern rewritten;
    unsigned char translate[256];
    WordTest words;
    SearchPattern shared;
};

// Obtains the pattern text (consuming argv[*next_operand] when neither -e nor
// -f was given), compiles it into pattern->automaton (wrapped for -w / -x)
// and checks that the regex library takes it (as given, or a long list of
// words regrouped for it); sets the prefilter
// fields of settings. Returns only on success: errors end the program.
void setup_pattern(const PatternSource* source, int argc, char** argv, int* next_operand,
                   RunSettings* settings, CompiledPattern* pattern);

void release_pattern(CompiledPattern* pattern);

// --------------------------------------------------------------- searching

// What the search of one area came to.
struct AreaOutcome {
    uint64_t selected;
    bool error_seen;      // a diagnostic was reported: the exit status is 2
    const char* failure;  // the scan stopped: the run ends with this error
    bool printed_group;   // a group of lines was printed (or measured) for the area
};

// Searches one area of the list with search: its lines, its count or name
// line and its diagnostics all go through the search's sink.
void search_area(Search* search, const SearchArea* area, AreaOutcome* outcome);

// What a whole run of areas came to, in list order: as if searched one after
// another, stopping where that would stop (a failure, or -q's first area
// with a selected line).
struct RunOutcome {
    bool any_selected;
    bool error_seen;
    const char* failure;  // null, or the failure that ended the run
};

// Folds one area's outcome into the run's, in list order; false when the
// areas after it are not searched.
bool add_area_outcome(RunOutcome* run, const AreaOutcome* area, const RunSettings* settings);

// The number of threads a run of area_count areas uses: requested, or one
// per core when it is 0; at most one per area, at least one.
size_t thread_count(uint64_t requested, size_t area_count);

// Searches the areas on up to threads threads, each with a search of its
// own, and writes standard output and standard error as searching them one
// after another would: each area's output is held until the areas before it
// are done (a search waits rather than let the held output pass a few MB),
// and the area at the head of the list writes straight through. The outcome
// is that of the areas in list order. False when not even the searches
// could be made; nothing was then searched.
bool search_in_parallel(const RunSettings* settings, const SearchPattern* pattern, size_t threads,
                        const AreaList* areas, RunOutcome* outcome);

// The failure a search returned, written as the run's last word; the program
// ends with status 2.
[[noreturn]] void search_failed(const char* failure);
