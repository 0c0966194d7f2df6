// The line search engine: one search reads the text of an area into its
// growable buffer, finds the selected lines and writes them, with their
// prefixes and context, through its output sink.
//
// What the room offers: the run settings that the driver fills before the
// first area and the engine only reads (the record lives here so that calls
// run one way, driver to search); the pattern record that every search of a
// run shares read-only; the Search record, which owns everything one search
// writes (its buffer, output state, message source, automaton cache, regex
// record and registers, staged output); scan_area; and the output the driver
// adds to an area's (count and name lines, diagnostics).
//
// Two searches share nothing they write, so they can run side by side, on
// one thread or on two. Failures are returned: nothing here ends the program.
#pragma once

#include "automaton/automaton.h"
#include "msgtext/msgtext.h"
#include "search/line_verify.h"

#include <regex.h>

#include <cstddef>
#include <cstdint>

struct MustTables;
struct LiteralSearch;
struct ReadAhead;
struct Search;

// ------------------------------------------------------------ run settings

// What --color paints, each text the parameters of an SGR sequence (such as
// "01;31"); an empty text leaves that kind of output as it is.
struct OutputColours {
    const char* selected_match;  // matched text in selected lines
    const char* context_match;   // matched text in context lines (under -v)
    const char* selected_line;   // the rest of a selected line
    const char* context_line;    // the rest of a context line
    const char* area_name;
    const char* line_number;
    const char* byte_offset;
    const char* separator;       // ':' and '-' after the prefixes, and the group separator line
    const char* heading;         // the heading lines of --heading
    bool erase_line;             // each sequence is followed by "\33[K" (erase to the end of the line)
};

// The settings made by the options; all zero / off at program start.
struct RunSettings {
    uint64_t after_context;   // lines printed after each selected line
    uint64_t before_context;  // lines printed before each selected line
    bool show_byte_offset;    // -b
    bool count_only;          // -c
    bool list_areas;          // -l
    bool suppress_lines;      // -c, -l, -s: no selected or context line is printed
    bool suppress_names;      // -h, or fewer than two areas: no area-name prefix
    bool fold_case;           // -i
    bool show_line_numbers;   // -n
    bool invert_match;        // -v
    bool match_words;         // -w
    bool match_lines;         // -x
    bool use_prefilter;       // a prefilter (the must string or the literal set) is in force
    bool prefilter_literal_set;  // ... and it is the literal set, the pattern's literals
    // ... under -n, where the scan must know the number of every line: it
    // then counts the lines that the prefilter passes over. (-v counts its
    // selected lines as it hands them to the line output.)
    bool prefilter_counts_lines;
    bool quiet;          // -q: nothing on standard output; the run stops at the first selected line
    bool only_matching;  // -o: selected lines are printed as their matched parts
    bool limit_count;    // -m (or -q): an area's scan stops after max_count selected lines
    uint64_t max_count;
    // --color: the SGR parameters of each kind of output text; null when the
    // output is not coloured. The record outlives the run.
    const OutputColours* colours;
    // --heading: no "Message #N" lines; a message's lines are printed after
    // its heading (who wrote it to whom, about what and when), which comes
    // before the first of them, and no context line is taken from another
    // message. Lines carry no area name: the heading names the area.
    bool headings;
    // What the reader makes of the text (--charset, and the headings that
    // --heading prints when lines are printed).
    ReaderOptions reader;
};

// ------------------------------------------------------------ the pattern

// The compiled pattern: built once by the driver before any search and only
// read while searches run, so one record serves every search of a run.
struct SearchPattern {
    // The automaton compiled from the (wrapped) pattern; finds candidate
    // lines. Each search builds its states and tables in a cache of its own.
    const Automaton* automaton;
    // The must-string prefilter's tables, when settings->use_prefilter.
    const MustTables* must;
    // The unwrapped pattern (or its regrouped copy, see regex_regrouped).
    // Each search compiles its own regex library record from it (the
    // library writes into a record while it searches, so one record cannot
    // serve two threads); the library's syntax bits must be those the driver
    // compiled it with.
    const char* regex_text;
    size_t regex_length;
    const unsigned char* translate;  // the library's translate table (-i), or null
    // The back-reference verifier's program for the same pattern; empty
    // (code null) when the verifier declined it. Where it decides a line,
    // the library is not asked.
    const BackrefProgram* backref;
    // The literal-set prefilter's tables, when settings->prefilter_literal_set.
    const LiteralSearch* literals;
    // Set when regex_text is the pattern regrouped, as the driver gives the
    // library a long list of simple words (a tree of groups, which it
    // compiles in far less memory than the chain): the record's groups are
    // none of the user's, and the line output asks for no registers, which
    // would only make the library track those groups.
    bool regex_regrouped;
    // The whole-word test of -w on the verification path and for the match
    // bounds: null for word bytes (ASCII letters, digits, '_'), else that of
    // the charset the text is decoded into.
    const WordTest* words = nullptr;
};

// --------------------------------------------------------- search buffer

// Where the search buffer's text comes from: read writes at most size
// bytes into buffer and returns their count, 0 once the text is exhausted.
// A search reads from its message source unless told otherwise.
struct TextSource {
    size_t (*read)(void* context, char* buffer, size_t size);
    void* context;
};

// A search's text buffer: allocated by buffer_init, grown by buffer_fill,
// freed by buffer_release. After every fill capacity > length, so the byte
// at data[length] is inside the allocation; the scan and the automaton use it
// as a sentinel.
struct SearchBuffer {
    unsigned char* data;
    size_t capacity;       // bytes allocated; 12288 at start
    size_t read_size;      // bytes offered to the text source per fill; 8192 at start
    size_t length;         // bytes of text now held, from data[0]
    uint64_t bytes_before; // bytes of the area's text dropped from the front: the offset of data[0]
    bool at_end;           // the source is exhausted and a final line feed was supplied
};

// Allocates the buffer at its initial size; false (errno ENOMEM) when
// memory runs out.
bool buffer_init(SearchBuffer* buffer);

void buffer_release(SearchBuffer* buffer);

// Empties the buffer before an area.
void buffer_reset(SearchBuffer* buffer);

// Keeps the last `keep` bytes of the contents (moved to the front), grows the
// buffer when they leave less than read_size free, and appends the next piece
// of text from source. *added becomes the number of new bytes (a supplied
// final line feed counts as 1), 0 when the text is exhausted. False, with
// the contents kept and errno ENOMEM, when the buffer could not grow.
bool buffer_fill(SearchBuffer* buffer, const TextSource* source, size_t keep, size_t* added);

// ------------------------------------------------------------ output sink

// The streams a search writes: its output (standard output's share), its
// diagnostics (standard error's), and, from a sink that takes areas apart,
// the group separator before an area's first group: output that belongs
// there only when some area before this one printed a group.
enum SinkStream { SINK_OUTPUT, SINK_DIAGNOSTICS, SINK_SEPARATOR };

// Where a search's output goes: standard output and standard error, or the
// memory of a parallel run that holds an area's output until its turn.
// write takes length bytes for the stream; flush, which may be null, asks
// that output written so far reach its file before what comes next (the
// driver calls it before a diagnostic of its own). A sink that takes areas
// apart sees each area as if it were searched first: it gets SINK_SEPARATOR
// writes and decides them itself.
struct OutputSink {
    void (*write)(void* context, SinkStream stream, const void* bytes, size_t length);
    void (*flush)(void* context);
    void* context;
    bool areas_apart;
};

// The sink of standard output and standard error, written through their
// stream buffers.
OutputSink standard_streams_sink();

// What a search writes before it goes to the sink: output is gathered in
// staged (room bytes; with 0 every write goes straight to the sink) and
// handed on when it is full, before a diagnostic, and on search_flush.
struct StagedOutput {
    OutputSink sink;
    unsigned char* staged;  // heap, room bytes, or null
    size_t used;
    size_t room;
};

// ------------------------------------------------------------ match bounds

// A matched part of a line: its offset from the line start and its length.
struct MatchPart {
    size_t start;
    size_t length;
};

// The first match of the regex library's pattern in the line [line, line +
// length) (no line feed) that starts at or after `from` and meets -w and -x:
// under -x only a match of the whole line counts; under -w the match must
// not touch a word character (an ASCII letter or digit, or '_', or what the
// pattern's word test says for decoded text) on either side, and a shorter
// match at the same start is taken when only the longer one's end touches
// one. The match found is the leftmost and, at its start, the
// longest that meets the conditions; it may be empty (never under -w).
// False when there is none.
bool find_match_part(Search* search, const unsigned char* line, size_t length, size_t from,
                     MatchPart* part);

// ------------------------------------------------------------ line output

// Output state shared by the scan and the line output.
struct OutputState {
    const unsigned char* last_output_end;  // just past the last line printed (or measured)
    bool separator_pending;  // lines left the buffer unprinted: the next group needs a separator
    bool first_group;        // no group has been printed by this search yet (by this area,
                             // when the sink takes areas apart)
    uint64_t pending_after;  // after-context lines still owed
    uint64_t kept_lines;     // lines that keep_context carried into the current buffer
    // --heading: the serial of the message whose line was printed last (0:
    // none yet, by this area when the sink takes areas apart).
    uint64_t heading_serial;
};

// --heading: a message whose text may still be in the search buffer, from
// the moment the reader starts it.
struct MessageMark {
    uint64_t start;   // the offset of its first byte in the area's text
    uint64_t serial;  // names the message within the search (from 1)
    uint32_t number;
    bool has_heading;
    MessageHeading heading;
};

// The marks of the messages whose text may be in the buffer, oldest first.
struct MessageMarks {
    MessageMark* marks;  // heap, capacity entries
    size_t count;
    size_t capacity;
    uint64_t serials;  // marks made by the search
    bool failed;       // a mark could not be kept: memory ran out
};

// ------------------------------------------------------------- the search

// One search: everything it writes while it reads areas one after another.
// init_search makes it, release_search frees what it holds; the settings and
// the pattern are the caller's and must outlive it.
struct Search {
    const RunSettings* settings;
    const SearchPattern* pattern;
    SearchBuffer buffer;
    TextSource text;        // the buffer's source: the message source unless a caller says otherwise
    OutputState output;
    MessageSource source;   // the reader, whose events come back to this search
    AutomatonCache cache;   // the states and tables the scans build, kept across areas
    LineVerifier verifier;  // for the lines whose match involved a back-reference, per area
    re_pattern_buffer regex;   // compiled from pattern->regex_text, its fastmap computed
    re_registers registers;    // the library's match bounds for the output, allocated on first use
    StagedOutput out;
    MessageMarks marks;     // --heading
    const char* area_name;  // the name printed for the area; null when none is open
    // Each area's text is read and normalised ahead on a thread of its own
    // while the scan runs (when the thread can be had); set by the caller.
    bool read_ahead;
    // The threads the run lets the search use, the scan's among them: with
    // more than one, an area that several threads can read at once is read
    // ahead on several (at most MAX_READERS); set by the caller.
    size_t threads;
    ReadAhead* ahead;  // while an area is read ahead
};

// The failure init_search and scan_area return when memory ran out (the
// search buffer could not grow); the driver reports it as exhausted memory.
extern const char SEARCH_OUT_OF_MEMORY[];

// Makes a search for the run's settings and pattern that writes through
// sink, staging up to staging bytes before each hand-over (0: none). Returns
// null, or the regex library's error text, or SEARCH_OUT_OF_MEMORY when
// memory runs out; the search then holds nothing.
const char* init_search(Search* search, const RunSettings* settings, const SearchPattern* pattern,
                        const OutputSink* sink, size_t staging);

void release_search(Search* search);

// Prepares the search for an area named name (null: none), whose text then
// comes through the search's message source once it is opened.
void start_area(Search* search, const char* name);

// Searches the whole text of the area (or of no area: then nothing) and
// stores the number of selected lines in *selected. Returns null, or the
// failure that made the scan stop: the automaton's error text ("Memory
// exhausted") or SEARCH_OUT_OF_MEMORY; the lines selected until then
// have been written.
const char* scan_area(Search* search, uint64_t* selected);

// For a thread that opens and closes files of its own (the message files of
// *.MSG areas) while others do the same: gives the thread a copy of the
// process's file table, so that its opens and closes do not queue on the one
// lock of a shared table. The thread must close every file it opens and
// use no descriptor another thread opens after this call; descriptors open
// before it stay usable. When no copy can be had, the shared table serves.
void use_own_file_table();

// The most threads that read one area ahead at once.
constexpr size_t MAX_READERS = 8;

// Starts reading the open area of the search ahead, on a thread of its own,
// or in runs of its messages on several (see threads): the search's text
// source then hands out what those threads read, in the order of the walk,
// with the reader's events at the moments they come without them. False
// (nothing changed) when the threads or their room cannot be had.
bool start_read_ahead(Search* search);

// Ends the reading ahead: the thread is joined, the search reads its source
// itself again, and the source counts the failed messages of the text that
// was handed out, not those read beyond it.
void stop_read_ahead(Search* search);

// Output the driver adds to an area's: bytes, a number in decimal followed
// by separator (none when it is NUL), a diagnostic line; search_flush hands
// everything staged to the sink and asks it to flush.
void put_output(Search* search, const void* bytes, size_t length);
void put_decimal(Search* search, uint64_t value, char separator);
void put_diagnostic(Search* search, const char* line);
void search_flush(Search* search);

// Prints an area's name as the count and name lines of -c and -l begin,
// followed by separator unless it is 0; coloured under --color.
void print_area_label(Search* search, const char* name, char separator);

// ------------------------------------------------- line output, for the scan

// Prints the line at p (selected: ':' separators, else '-') with its
// prefixes; under suppress_lines only measures it. Returns its length, line
// feed included.
size_t print_line(Search* search, const unsigned char* p, uint64_t number, bool selected);

// Prints owed after-context lines from *from while some are owed and *from is
// before `to`, advancing *from and *number past each printed line.
void print_after_context(Search* search, const unsigned char** from, const unsigned char* to,
                         uint64_t* number);

// Prints the before-context of the run [run_start, run_end), the separator
// when due, and the run's lines as selected lines. number is the line number
// of run_start; returns the number of the line after the run.
uint64_t print_group(Search* search, const unsigned char* run_start, const unsigned char* run_end,
                     uint64_t number);

// Returns where the lines to keep for before-context begin when the buffer is
// refilled: limit moved back over at most before_context lines, never before
// last_output_end. carried is where the lines carried into this buffer end
// (those lines number output.kept_lines). Sets separator_pending when lines
// leave the buffer unprinted.
const unsigned char* keep_context(Search* search, const unsigned char* limit,
                                  const unsigned char* carried);
