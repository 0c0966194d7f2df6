// The line search engine: the growable search buffer fed by the message text
// source, the scan that finds selected lines, and the output of those lines
// with their prefixes and context.
//
// What the room offers: the run settings and run state that the driver fills
// before the first area and the engine only reads (the records live here so
// that calls run one way, driver to search); the compiled matchers; the
// search buffer; scan_area; and the line output procedures the scan uses.
//
// Everything here is program-wide and lives until the program ends. Exhausted
// memory in the search buffer ends the program through fatal_error; the
// scan returns the automaton's failure to the driver.
#pragma once

#include "automaton/automaton.h"
#include "search/backref_verifier.h"

#include <regex.h>

#include <cstddef>
#include <cstdint>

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
    bool prefilter_literal_set;  // ... and it is the literal set, search_literals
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
};

extern RunSettings run_settings;

// What the run knows about the area being searched.
struct RunState {
    const char* area_name;  // the area argument as typed; null when no area is open
    bool error_seen;        // some failure was reported: the exit status is 2
};

extern RunState run_state;

// ---------------------------------------------------------- the matchers

// The automaton compiled from the (wrapped) pattern; finds candidate lines.
// Each scan builds its states and tables in a cache of its own.
extern Automaton search_automaton;

// The regex library's record compiled from the unwrapped pattern; verifies
// the lines whose match involved a back-reference. Its fastmap is computed
// at set-up, so that a search only reads it.
extern re_pattern_buffer search_regex;

// Set when search_regex was compiled from the pattern regrouped, as the
// pattern set-up gives the library a long list of simple words (a tree of
// groups, which it compiles in far less memory than the chain): the record's
// groups are none of the user's, and the line output asks for no registers,
// which would only make the library track those groups.
extern bool search_regex_regrouped;

// The back-reference verifier's program for the same pattern; empty (code
// null) when the verifier declined it. Where it decides a line, the library
// is not asked.
extern BackrefProgram search_backref;

// --------------------------------------------------------- search buffer

// The one text buffer of the run: allocated by buffer_init, grown by
// buffer_fill, never freed. After every fill capacity > length, so the byte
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

extern SearchBuffer search_buffer;

// Allocates the buffer at its initial size.
void buffer_init();

// Empties the buffer before an area.
void buffer_reset();

// Keeps the last `keep` bytes of the contents (moved to the front), grows the
// buffer when they leave less than read_size free, and appends the next piece
// of the area's text. Returns the number of new bytes (a supplied final line
// feed counts as 1), or 0 when the area's text is exhausted.
size_t buffer_fill(size_t keep);

// ------------------------------------------------------------ match bounds

// A matched part of a line: its offset from the line start and its length.
struct MatchPart {
    size_t start;
    size_t length;
};

// The first match of the regex library's pattern in the line [line, line +
// length) (no line feed) that starts at or after `from` and meets -w and -x:
// under -x only a match of the whole line counts; under -w the match must
// not touch a word byte (an ASCII letter or digit, or '_') on either side,
// and a shorter match at the same start is taken when only the longer one's
// end touches one. The match found is the leftmost and, at its start, the
// longest that meets the conditions; it may be empty (never under -w).
// False when there is none.
bool find_match_part(const unsigned char* line, size_t length, size_t from, MatchPart* part);

// ------------------------------------------------------------- the scan

// Searches the whole text of the open area (or of no area: then nothing) and
// stores the number of selected lines in *selected. Returns null, or the
// automaton's error text ("Memory exhausted") when the scan had to stop; the
// lines selected until then have been printed.
const char* scan_area(uint64_t* selected);

// ------------------------------------------------------------ line output

// Output state shared by the scan and the line output.
struct OutputState {
    const unsigned char* last_output_end;  // just past the last line printed (or measured)
    bool separator_pending;  // lines left the buffer unprinted: the next group needs a separator
    bool first_group;        // no group has been printed in the whole run yet
    uint64_t pending_after;  // after-context lines still owed
    uint64_t kept_lines;     // lines that keep_context carried into the current buffer
};

extern OutputState output_state;

// Prints the line at p (selected: ':' separators, else '-') with its
// prefixes; under suppress_lines only measures it. Returns its length, line
// feed included.
size_t print_line(const unsigned char* p, uint64_t number, bool selected);

// Prints owed after-context lines from *from while some are owed and *from is
// before `to`, advancing *from and *number past each printed line.
void print_after_context(const unsigned char** from, const unsigned char* to, uint64_t* number);

// Prints the before-context of the run [run_start, run_end), the separator
// when due, and the run's lines as selected lines. number is the line number
// of run_start; returns the number of the line after the run.
uint64_t print_group(const unsigned char* run_start, const unsigned char* run_end, uint64_t number);

// Prints an area's name as the count and name lines of -c and -l begin,
// followed by separator unless it is 0; coloured under --color.
void print_area_label(const char* name, char separator);

// Returns where the lines to keep for before-context begin when the buffer is
// refilled: limit moved back over at most before_context lines, never before
// last_output_end. carried is where the lines carried into this buffer end
// (those lines number output_state.kept_lines). Sets separator_pending when
// lines leave the buffer unprinted.
const unsigned char* keep_context(const unsigned char* limit, const unsigned char* carried);
