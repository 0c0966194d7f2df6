// The message text source: turns one message area into the stream of lines
// that the search engine reads, the way a file would be read.
//
// The reader opens an area through the message base layer, walks its
// messages from the highest number down, prints a header line on standard
// output for every message it starts, reads each message's text in raw
// pieces, normalises every piece (transport tail cut, control bytes shown as
// ^A, wrapped at 79 columns) and hands the result out.
#pragma once

#include "msgbase/msgbase.h"

#include <cstddef>
#include <cstdint>

// The reader's position; one program-wide instance, all zero at start.
struct MessageSource {
    char* area_path;  // the area argument without its '$'; owned, freed at close
    AreaHandle* area;
    uint32_t next_message;  // being read or to be read next; 0: none left
    uint32_t read_offset;   // next raw byte of the current message's text; 0: not started
    uint32_t text_length;   // the current message's text length

    // Messages that exist but could not be read; the run's exit status is 2
    // when this is not 0 after an area.
    uint64_t failed_messages;

    // Set before the first area when standard output must stay empty (-q):
    // no header line is printed.
    bool header_lines_off;
};

extern MessageSource message_source;

// Opens the area at path (as its store names it: a *.MSG directory, a Squish
// or JAM base's path without extension) as an area of the given kind
// (AREA_KIND_MSG, AREA_KIND_SQUISH or AREA_KIND_JAM). 0, or -1 after printing
// a diagnostic; errno then names the cause of the failure.
int open_message_source(const char* path, uint16_t kind);

// Writes the next bytes of the area's text into buffer, at most size bytes,
// and returns how many; 0 only when the area has no more text. No terminator
// is written.
size_t read_message_text(char* buffer, size_t size);

// Closes the area and the layer: 0, or -1 after a diagnostic.
int close_message_source();

// ----------------------------------------------------------- normalisation

// Every message is read in raw pieces of this many bytes of its text (the
// last one shorter), whatever room the caller offers, so the wrap restarts
// at the same places whatever the buffer does.
constexpr size_t RAW_PIECE_SIZE = 8192;

// Lines are wrapped to this many columns (plus the space after the last word).
constexpr size_t WRAP_WIDTH = 79;

// The most bytes normalisation writes for a raw piece of length bytes that
// holds controls bytes 1: every rendered byte can end a line.
constexpr size_t normalised_size_bound(size_t length, size_t controls)
{
    return 2 * (length + controls) + 1;
}

// The most bytes normalise_piece writes for a raw piece of length bytes, any
// of which may be a byte 1.
constexpr size_t normalised_size_bound(size_t length)
{
    return normalised_size_bound(length, length);
}

// The scratch room normalise_piece needs for a raw piece of length bytes.
constexpr size_t normalise_scratch_size(size_t length)
{
    return 2 * length;
}

// Turns one raw piece of message text (length bytes, every byte text; the
// reader stops a piece at a NUL) into search lines: the transport tail at its
// end (the path line and a final block of seen-by lines) is cut, every byte 1
// becomes "^A", and the text is broken at every CR and wrapped at WRAP_WIDTH
// columns into lines that each end with a line feed. The line feed of the
// last line is left off when the piece is not the message's last and its raw
// text does not end with CR, so the next piece continues that line.
//
// Writes at most normalised_size_bound(length) bytes to out and returns their
// count; scratch must hold normalise_scratch_size(length) bytes. Allocates
// nothing and cannot fail.
size_t normalise_piece(const char* raw, size_t length, bool last_piece, char* scratch, char* out);

// normalise_piece for a caller that knows how many bytes 1 the raw piece
// holds (controls, as text_before_nul counts them); it writes at most
// normalised_size_bound(length, controls) bytes.
size_t normalise_counted_piece(const char* raw, size_t length, size_t controls, bool last_piece,
                               char* scratch, char* out);

// The length of the raw text before its first NUL (length when there is
// none), and in *controls the number of bytes 1 in it: one pass.
size_t text_before_nul(const char* raw, size_t length, size_t* controls);
