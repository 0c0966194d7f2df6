// The message text source: turns one message area into the stream of lines
// that the search engine reads, the way a file would be read.
//
// The reader opens an area through the message base layer, walks its
// messages from the highest number down, reports the start of every message
// to its events (with the message's heading when asked), reads each
// message's text in raw pieces, normalises every piece (transport tail cut,
// control bytes shown as ^A, wrapped at 79 columns), decodes it from the
// message's charset when its options say so, and hands the result out. It
// prints nothing on standard output.
#pragma once

#include "msgbase/msgbase.h"
#include "msgtext/charset.h"

#include <cstddef>
#include <cstdint>

// How the reader treats the text beyond normalising it; all zero: as it is
// stored, byte for byte. The strings are the caller's and outlive the reads.
struct ReaderOptions {
    // The charset (an iconv name) into which every message's text is
    // decoded after the wrap; null: the text is not decoded.
    const char* decode_into;
    // With decode_into: the charset of every message; null: the one its
    // control text names (CHRS, CHARSET or CODEPAGE), else default_charset.
    const char* fixed_charset;
    const char* default_charset;  // null: CP437
    // Every message start carries the message's heading.
    bool headings;
    // Bytes that every line the caller can select holds once normalised and
    // decoded (ASCII letters in either case when needed_folded), as the
    // caller's search is sure of; null: none. With decode_into, a message of
    // one piece whose normalised text cannot hold them in its charset is not
    // decoded: it is handed out as the line feeds of its lines alone when
    // needed_lines (they keep their count), else as no text at all, since
    // none of its lines would be selected. Without decode_into and without
    // needed_lines, a message of one piece whose raw text cannot hold them
    // is not normalised, and gives no text. So the caller asks this only
    // when it prints no line but selected ones and counts no bytes.
    const char* needed_text = nullptr;
    size_t needed_length = 0;
    bool needed_folded = false;
    bool needed_lines = false;
};

// Room for a header text field of `field` bytes once decoded, with its NUL.
constexpr size_t heading_field_room(size_t field)
{
    return decoded_size_bound(field) + 1;
}

// Who wrote a message, to whom, what about and when: its header's fields,
// the texts decoded as its text is (or as stored when it is not decoded),
// each ended by a NUL and free of control bytes.
struct MessageHeading {
    char sender[heading_field_room(sizeof MessageHeader{}.sender)];
    char recipient[heading_field_room(sizeof MessageHeader{}.recipient)];
    char subject[heading_field_room(sizeof MessageHeader{}.subject)];
    char text_date[sizeof MessageHeader{}.text_date];  // ASCII as stored
    NetAddress origin;
    PackedDateTime written_at;
};

// What the reader tells of a message it starts.
struct MessageStart {
    uint32_t number;
    uint32_t length;  // its raw text length
    // Its heading when the source's options ask for headings, else null;
    // valid during the event only.
    const MessageHeading* heading;
};

// What the reader tells whoever reads through it; every member may be null.
struct ReaderEvents {
    // A message is started, during the read_message_text call that hands out
    // its first byte and after every byte of the message before it: the
    // moment its header line belongs in the output.
    void (*message_started)(void* context, const MessageStart* start);
    // A diagnostic line (ending with a line feed); null: written on standard
    // error.
    void (*diagnostic)(void* context, const char* line);
    void* context;
};

struct ReaderWork;
struct MessageDecoding;

// One reader: the area it walks and its position there. Each search has its
// own, so that areas can be read side by side; all zero (with the events
// and options set) before the first open, and released by
// release_message_source after the last close.
struct MessageSource {
    char* area_path;  // the area argument without its '$'; owned, freed at close
    AreaHandle* area;
    uint32_t next_message;  // being read or to be read next; 0: none left
    uint32_t read_offset;   // next raw byte of the current message's text; 0: not started
    uint32_t text_length;   // the current message's text length

    // Messages that exist but could not be read; the run's exit status is 2
    // when this is not 0 after an area. It adds up over the areas read.
    uint64_t failed_messages;

    ReaderEvents events;
    ReaderWork* work;  // the reader's room from open to close; heap
    const ReaderOptions* options = nullptr;  // the caller's; null: the text as it is stored
    // What the options ask of every message (the decoder, its tables): made
    // by the first open that needs it and kept for the areas after; heap.
    MessageDecoding* decoding = nullptr;
    // The walk ends once it has passed below this number (0: at the end of
    // the area); set for a run (start_message_run).
    uint32_t last_message = 0;
    uint16_t area_kind = 0;  // as given to open_message_source
    bool own_area = false;   // a run source with a handle of its own on the area
};

// Opens the area at path (as its store names it: a *.MSG directory, a Squish
// or JAM base's path without extension) as an area of the given kind
// (AREA_KIND_MSG, AREA_KIND_SQUISH or AREA_KIND_JAM), read as the source's
// options say. 0, or -1 after reporting a diagnostic; errno then names the
// cause of the failure (EINVAL: a charset of the options that iconv cannot
// convert).
int open_message_source(MessageSource* source, const char* path, uint16_t kind);

// Writes the next bytes of the area's text (decoded, when the options say
// so) into buffer, at most size bytes, and returns how many; 0 only when the
// area has no more text (or none is open). No terminator is written.
size_t read_message_text(MessageSource* source, char* buffer, size_t size);

// Closes the area and the layer: 0, or -1 after a diagnostic.
int close_message_source(MessageSource* source);

// Frees what the source keeps from one area to the next (after its last
// close).
void release_message_source(MessageSource* source);

// ------------------------------------------------------- runs of a walk
//
// The walk of an area whose store lets several threads read it at once can
// be read in runs, stretches of consecutive messages, each by a run source
// of its own, on threads of their own: a run source reads the area that
// another source has open, with its own room and decoder, and hands out
// exactly what that source would for the same messages, the header lines
// and diagnostics included, since nothing of the reader's but the position
// passes from one message to the next.

// True when the area that source has open may be read in runs side by side:
// a *.MSG area through its own handle, a Squish or JAM base through one
// handle per run source (each with its read windows).
bool walk_reads_side_by_side(const MessageSource* source);

// True when a walk of source's area opens a file of its own for every
// message (a *.MSG area).
bool walk_opens_files(const MessageSource* source);

// The number the walk of source's area reaches count messages below number
// (a number the area lists, or the source's first): number itself for
// count 0; 0 when fewer than count are left below it.
uint32_t walk_below(const MessageSource* source, uint32_t number, size_t count);

// Makes run (all zero, with its events set) a run source of the area that
// whole has open, read with whole's options; whole must stay open, and must
// not be read meanwhile, until close_run_source. A base that keeps read
// windows in its handle is opened once more for the run. 0, or -1 with errno
// ENOMEM, EINVAL (a charset the decoder cannot convert) or the cause of a
// failed open (ESTALE: the base holds other messages now); nothing is
// reported.
int open_run_source(MessageSource* run, const MessageSource* whole);

// Positions the run source at the run of the walk from message number first
// (where the walk would start a message) down to last: its reads then hand
// out those messages and end.
void start_message_run(MessageSource* run, uint32_t first, uint32_t last);

// Frees what open_run_source made; whole's area stays open.
void close_run_source(MessageSource* run);

// ----------------------------------------------------------- normalisation

// Every message is read in raw pieces of this many bytes of its text (the
// last one shorter), whatever room the caller offers, so the wrap restarts
// at the same places whatever the buffer does.
constexpr size_t RAW_PIECE_SIZE = 8192;

// A message of more than one piece and up to this many bytes of text is read
// into memory whole, once; a longer one is read through once to find its
// transport tail, then again piece by piece.
constexpr size_t WHOLE_MESSAGE_ROOM = 8 * RAW_PIECE_SIZE;

// Lines are wrapped to this many columns (plus the space after the last word).
constexpr size_t WRAP_WIDTH = 79;

// The most bytes normalisation writes for a raw piece of length bytes whose
// text holds controls bytes 1: every byte is written once (a byte 1 as two),
// a line broken at the width and the line after it together take at least
// 79 of those bytes, and one line feed may end the text.
constexpr size_t normalised_size_bound(size_t length, size_t controls)
{
    return length + controls + (length + controls) / 32 + 2;
}

// The most bytes normalise_raw_piece writes for a raw piece of length bytes,
// any of which may be a byte 1.
constexpr size_t normalised_size_bound(size_t length)
{
    return normalised_size_bound(length, length);
}

// A room of this many bytes takes whatever one call of read_message_text can
// hand out: offered it, every call hands out the whole text of one piece,
// decoded or not (with the line feed that may end its message), and the
// events of the messages started on the way come before it, as with any
// room.
constexpr size_t WHOLE_PIECE_ROOM = decoded_size_bound(normalised_size_bound(RAW_PIECE_SIZE)) + 1;

// The scratch room normalise_raw_piece needs for a raw piece of length bytes.
constexpr size_t normalise_scratch_size(size_t length)
{
    return 2 * length;
}

// What normalise_raw_piece made of a raw piece.
struct PieceLines {
    size_t text_length;  // bytes of the piece before its first NUL (all of them when none)
    size_t length;       // bytes of lines written
};

// Turns one raw piece of message text (length bytes, as read) into search
// lines, in one pass: the text ends at the piece's first NUL; with cut_tail
// (a piece that holds the whole message) the transport tail at its end (the
// path line and a final block of seen-by lines) is cut; every byte 1 becomes
// "^A", and the text is broken at every CR and wrapped at WRAP_WIDTH columns
// into lines that each end with a line feed. The line feed of the last line
// is left off when the piece is not the message's last (neither last_piece
// nor a NUL says so) and its text does not end with CR, so the next piece
// continues that line.
//
// Writes at most normalised_size_bound(length, bytes 1 of the text) bytes to
// out; scratch must hold normalise_scratch_size(length) bytes. Allocates
// nothing and cannot fail.
//
// The pass runs in the widest vectors the processor has (AVX2, else SSE2, the
// baseline); BASELINE makes it use the baseline, so that tests on any
// machine see both.
enum class VectorWidth { WIDEST, BASELINE };
PieceLines normalise_raw_piece(const char* raw, size_t length, bool last_piece, bool cut_tail,
                               char* scratch, char* out, VectorWidth width = VectorWidth::WIDEST);

// normalise_raw_piece of a piece that holds a whole message (its tail cut);
// the length of the lines.
size_t normalise_piece(const char* raw, size_t length, bool last_piece, char* scratch, char* out);

// ----------------------------------------------------------- the tail

// The start of the transport tail of a message text held whole (length
// bytes, its first NUL already cut): the last path line (the CR before it
// and everything after it) and, before that or before the end, the seen-by
// lines that end the text; length when it has no tail. controls is 0 only
// when the text surely holds no byte 1, and so no path line (a count of
// them, or any other number when they were not counted).
size_t transport_tail_start(const char* text, size_t length, size_t controls);

// The same for a text that is looked at piece by piece, front to back, in
// constant room: what the pieces seen so far tell of the tail.
struct TailFinder {
    bool have_cr;
    bool last_line_seen_by;  // the line that the last CR seen begins is a seen-by line
    uint64_t run_start;      // the first of the seen-by lines that run up to that CR, or the CR
    bool have_path;
    uint64_t path_tail;  // where the tail begins if the last path line seen is the last
};

// A piece may leave this many bytes that the finder has not looked at yet;
// the caller puts them in front of the next piece.
constexpr size_t TAIL_HELD_BYTES = 8;

void start_tail_finder(TailFinder* finder);

// Looks at the bytes [0, length), which are the text from offset on and hold
// controls bytes 1 (as text_before_nul counts them: with none, there is no
// path mark to look for); returns how many of them it has looked at. The
// rest (at most TAIL_HELD_BYTES, a line whose first bytes do not yet tell
// what it is) must come again at the front of the next call. With last, the
// text ends at length and every byte is looked at.
size_t look_for_tail(TailFinder* finder, const char* bytes, size_t length, size_t controls,
                     uint64_t offset, bool last);

// The start of the tail of the text of length bytes that has been looked at
// whole: transport_tail_start of the whole text.
uint64_t tail_finder_result(const TailFinder* finder, uint64_t length);

// The length of the raw text before its first NUL (length when there is
// none), and in *controls the number of bytes 1 in it: one pass.
size_t text_before_nul(const char* raw, size_t length, size_t* controls);
