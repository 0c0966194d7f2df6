// The staged output of a search, for the files of the search room: bytes
// gathered in the search's own room and handed to its sink in large writes.
#pragma once

#include "search/search.h"

#include <cstring>

// Hands everything staged to the sink, then bytes (when length > 0), staging
// them instead when they fit the room.
void put_through(StagedOutput* out, const void* bytes, size_t length);

inline void put_bytes(StagedOutput* out, const void* bytes, size_t length)
{
    if (length == 0)
        return;
    if (length <= out->room - out->used) {
        std::memcpy(out->staged + out->used, bytes, length);
        out->used += length;
        return;
    }
    put_through(out, bytes, length);
}

inline void put_byte(StagedOutput* out, char byte)
{
    put_bytes(out, &byte, 1);
}

// The SGR sequence that starts text in colour, and the one that ends it;
// nothing for an empty colour.
void put_colour_start(StagedOutput* out, const OutputColours& colours, const char* colour);
void put_colour_end(StagedOutput* out, const OutputColours& colours, const char* colour);

// Writes length bytes of text inside the SGR sequences of colour, or plain
// when colour is empty.
inline void put_coloured(StagedOutput* out, const OutputColours& colours, const char* colour,
                         const void* text, size_t length)
{
    put_colour_start(out, colours, colour);
    put_bytes(out, text, length);
    put_colour_end(out, colours, colour);
}

// The most bytes decimal_before writes.
constexpr size_t DECIMAL_ROOM = 20;

// Writes value in decimal just before end; returns where the digits begin.
char* decimal_before(char* end, uint64_t value);
