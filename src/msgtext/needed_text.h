// The reader's test of a message against the text every selected line
// holds (ReaderOptions::needed_text): the needed text put into the bytes of
// the message's charset, and looked for in the message's normalised text
// before it is decoded, so that only the lines that may hold it are
// decoded; or, for text that is not decoded, looked for in the raw bytes
// before they are normalised. Private to the message text source.
#pragma once

#include "msgtext/msgtext.h"

#include <cstddef>
#include <cstdint>

// The most bytes of the needed text that are looked for; a longer one is cut.
constexpr size_t NEEDED_TEXT_ROOM = 64;

// What the needed text means in one charset.
enum class NeededTest : uint8_t {
    DECODE,  // nothing sure: every message is decoded
    NEVER,   // no text in the charset decodes into it: no message holds it
    SEARCH,  // a message holds it only where its bytes hold `encoded`
};

struct NeededText {
    // The options' needed text cut to whole characters of the target
    // charset; length 0: messages are always decoded.
    unsigned char text[NEEDED_TEXT_ROOM];
    size_t length;
    bool folded;

    // The charset looked at last (its slot and its name, as slots are
    // reused), and what the needed text is in its bytes: a byte for each
    // character, with case_bits 0x20 where an ASCII letter matches in either
    // case (or-ed into a text byte, it lowers exactly that letter's cases).
    const DecoderCharset* charset;
    char charset_name[CHARSET_NAME_SIZE];
    NeededTest test;
    unsigned char encoded[NEEDED_TEXT_ROOM];
    unsigned char case_bits[NEEDED_TEXT_ROOM];
    size_t encoded_length;
};

// Takes the needed text of options for text decoded by decoder (after
// open_decoder); none asked, or none left once cut to whole characters,
// makes the test always decode.
void prepare_needed_text(NeededText* needed, const ReaderOptions* options,
                         const CharsetDecoder* decoder);

// Takes the needed text of options for text that is not decoded, to be
// looked for in a message's raw bytes before they are normalised (the test
// is SEARCH, or DECODE when nothing can be looked for). Normalising keeps
// the raw bytes of the text in their order, cuts off its end, and adds only
// line feeds and the "^A" a byte 1 becomes: so a text with no line feed and
// no "^" that the normalised text holds, and that does not begin with the
// "A" of a "^A", is held by the raw bytes too. The needed text is taken
// without the letters A (either case when folded) it begins with; one with a
// line feed or a "^" is not looked for.
void prepare_raw_needed_text(NeededText* needed, const ReaderOptions* options);

// Whether the needed text can be looked for in the normalised text of a
// message in the decoder's current charset: false when nothing is sure
// there (or no needed text was asked for), and the message must be decoded
// as it is.
bool needed_text_applies(NeededText* needed, const CharsetDecoder* decoder);

// Where the normalised text [text, text + length) of a message in the
// charset that needed_text_applies accepted first holds what decodes into
// the needed text: the offset of the place, or length when it holds it
// nowhere. The decoded text holds the needed text only within the lines that
// hold such a place. For prepare_raw_needed_text's test, text is the raw
// text and the place is where it holds the needed text. Reads no byte
// outside the text.
size_t find_needed(const NeededText* needed, const char* text, size_t length);
