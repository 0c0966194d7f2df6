// The two halves of the decoder, for its own files (and the reader's test
// of the needed text, which reads its tables): the single-byte table
// (charset_table.cpp) and the decoder that builds it (charset_decode.cpp).
#pragma once

#include "msgtext/charset.h"

#include <cstddef>
#include <cstdint>
#include <iconv.h>

// ----------------------------------------------------- charset_decode.cpp

// Whether an iconv charset name is UTF-8 (either spelling, any case).
bool is_utf8_name(const char* name);

// Returns the descriptor to its initial shift state (nothing for none).
void reset_state(iconv_t descriptor);

// Converts UTF-8 text [utf8, utf8 + length) into the target as one table
// entry; false when the target cannot hold it or it takes more than 4 bytes.
bool target_entry(const CharsetDecoder* decoder, const unsigned char* utf8, size_t length,
                  unsigned char entry[4], uint8_t* entry_length);

// The replacement character as a table entry.
void replacement_entry(const CharsetDecoder* decoder, unsigned char entry[4], uint8_t* entry_length);

// ------------------------------------------------------ charset_table.cpp

// Fills the table of a charset whose every byte, alone, is a whole character
// or one iconv refuses, through to_utf8 (an open descriptor from the
// charset into UTF-8); false for any other charset (a byte that starts a
// longer character, or one that only shifts state).
bool build_table(const CharsetDecoder* decoder, iconv_t to_utf8, DecoderCharset* charset);

// Decodes length bytes through the table into out, which holds 4 bytes for
// each; returns the bytes written.
size_t decode_by_table(const DecoderCharset* charset, const unsigned char* in, size_t length,
                       char* out);
