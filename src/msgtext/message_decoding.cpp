// The reader's work at a message start for its options: the charset the
// control text names, the decoder started for it, and the heading made of the
// header's fields, decoded as the text will be.
#include "msgtext/message_decoding.h"

#include "msgbase/file_services.h"

#include <cerrno>
#include <cstring>

namespace {

// A header text field as the heading shows it: up to its NUL (or its size),
// control bytes blanked, decoded when the text is.
void heading_field(CharsetDecoder* decoder, const char* field, size_t size, char* out,
                   size_t room)
{
    char text[sizeof MessageHeader{}.subject];
    size_t most = size < sizeof text ? size : sizeof text;
    size_t length = strnlen(field, most < room ? most : room - 1);
    for (size_t i = 0; i < length; ++i) {
        auto byte = static_cast<unsigned char>(field[i]);
        text[i] = byte < 32 ? ' ' : field[i];
    }
    ptrdiff_t written = static_cast<ptrdiff_t>(length);
    if (decoder == nullptr)
        std::memcpy(out, text, length);
    else
        written = decode_text(decoder, text, length, true, out, room - 1);
    out[written > 0 ? written : 0] = '\0';
}

void fill_heading(MessageDecoding* d, const MessageHeader& header)
{
    MessageHeading& h = d->heading;
    heading_field(d->decoder, header.sender, sizeof header.sender, h.sender, sizeof h.sender);
    heading_field(d->decoder, header.recipient, sizeof header.recipient, h.recipient,
                  sizeof h.recipient);
    heading_field(d->decoder, header.subject, sizeof header.subject, h.subject, sizeof h.subject);
    heading_field(nullptr, header.text_date, sizeof header.text_date, h.text_date,
                  sizeof h.text_date);
    h.origin = header.origin;
    h.written_at = header.written_at;
}

// Reads the header (when headings are asked) and the front of the control
// text (when its charset is) of the message; false after a failed read, with
// what was not read left zero.
bool read_message_start(MessageDecoding* d, AreaHandle* area, MessageHandle* message,
                        MessageHeader* header, size_t* control_size)
{
    const bool want_header = d->options->headings;
    const bool want_control = d->decoder != nullptr && d->options->fixed_charset == nullptr;
    bool read = true;
    uint32_t size = 0;
    if (want_control) {
        uint32_t length = area->ops->control_length(message);
        if (length == MB_ALL_ONES) {
            read = false;
            length = 0;
        }
        size = length < CONTROL_TEXT_ROOM ? length : static_cast<uint32_t>(CONTROL_TEXT_ROOM);
        // A short read leaves the rest as zeros, which end the kludges.
        std::memset(d->control, 0, size + 1);
    }
    if (want_header || size > 0) {
        uint32_t got = area->ops->read_message(message, want_header ? header : nullptr, 0, 0,
                                               nullptr, size, size > 0 ? d->control : nullptr);
        if (got == MB_ALL_ONES) {
            read = false;
            *header = MessageHeader{};
            std::memset(d->control, 0, size + 1);
        }
    }
    *control_size = size;
    return read;
}

}  // namespace

int open_message_decoding(MessageDecoding* d, const ReaderOptions* options)
{
    *d = MessageDecoding{};
    d->options = options;
    if (options == nullptr || options->decode_into == nullptr)
        return 0;
    d->decoder = static_cast<CharsetDecoder*>(mb_alloc(sizeof(CharsetDecoder)));
    d->control = static_cast<char*>(mb_alloc(CONTROL_TEXT_ROOM + 1));
    if (d->decoder == nullptr || d->control == nullptr) {
        mb_free(d->decoder);
        mb_free(d->control);
        *d = MessageDecoding{};
        errno = ENOMEM;
        return -1;
    }
    const char* charset = options->fixed_charset != nullptr ? options->fixed_charset
                                                            : options->default_charset;
    int result = open_decoder(d->decoder, options->decode_into, charset);
    if (result != DECODER_OK) {
        mb_free(d->decoder);
        mb_free(d->control);
        *d = MessageDecoding{};
        errno = result == DECODER_NO_MEMORY ? ENOMEM : EINVAL;
        return -1;
    }
    prepare_needed_text(&d->needed, options, d->decoder);
    return 0;
}

void close_message_decoding(MessageDecoding* d)
{
    if (d->decoder != nullptr)
        close_decoder(d->decoder);
    mb_free(d->decoder);
    mb_free(d->control);
    *d = MessageDecoding{};
}

bool start_message_decoding(MessageDecoding* d, AreaHandle* area, MessageHandle* message)
{
    MessageHeader header{};
    size_t control_size = 0;
    bool read = read_message_start(d, area, message, &header, &control_size);
    char name[CHARSET_NAME_SIZE] = "";
    if (control_size > 0)
        control_charset(d->control, control_size, name);
    const char* charset = name[0] != '\0' ? name : nullptr;
    // Without memory for a charset the decoder keeps to the default one.
    if (d->decoder != nullptr)
        (void)decoder_start_message(d->decoder, charset);
    if (d->options->headings) {
        fill_heading(d, header);
        // The text starts afresh, whatever the fields left in the decoder.
        if (d->decoder != nullptr)
            (void)decoder_start_message(d->decoder, charset);
    }
    return read;
}
