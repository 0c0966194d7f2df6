// What the reader does for its options at every message: the control text
// read for the charset it names, the header read for the heading, the
// decoder started, and each normalised piece decoded. Private to the
// message text source.
#pragma once

#include "msgtext/msgtext.h"
#include "msgtext/needed_text.h"

#include <cstddef>

// The control text a message start reads: kludges are a few hundred bytes,
// and a charset kludge stands among the first of them; a longer control
// text is looked at as far as this.
constexpr size_t CONTROL_TEXT_ROOM = 16384;

// The reader's decoding and heading work for one source, kept from one area
// to the next (the decoder's tables are made once). Owns its heap blocks.
struct MessageDecoding {
    const ReaderOptions* options;
    CharsetDecoder* decoder;  // null: the text is not decoded
    char* control;            // CONTROL_TEXT_ROOM + 1 bytes, with decoding by the control text
    MessageHeading heading;   // of the message started last, with headings
    NeededText needed;        // the options' needed text, with decoding
};

// Prepares decoding for options (null, or none asked: nothing to do). 0, or
// -1 with errno ENOMEM, or EINVAL for a charset iconv cannot convert; the
// record then holds nothing.
int open_message_decoding(MessageDecoding* decoding, const ReaderOptions* options);

void close_message_decoding(MessageDecoding* decoding);

// Starts the message: reads the control text when its charset is wanted,
// the header when headings are, starts the decoder and fills the heading.
// False when a read failed: the message is then decoded in the default
// charset and its heading holds what could be read (zeros for the header),
// and the caller reports it.
bool start_message_decoding(MessageDecoding* decoding, AreaHandle* area, MessageHandle* message);

// The heading of the message started last, or null when none is asked for.
inline const MessageHeading* decoded_heading(const MessageDecoding* decoding)
{
    return decoding->options != nullptr && decoding->options->headings ? &decoding->heading : nullptr;
}
