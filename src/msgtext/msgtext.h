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
};

extern MessageSource message_source;

// Opens the area named by path as typed ('$' first: a Squish base). 0, or -1
// after printing a diagnostic; errno then names the cause of the failure.
int open_message_source(const char* path);

// Writes the next bytes of the area's text into buffer, at most size bytes,
// and returns how many; 0 only when the area has no more text. No terminator
// is written.
size_t read_message_text(char* buffer, size_t size);

// Closes the area and the layer: 0, or -1 after a diagnostic.
int close_message_source();
