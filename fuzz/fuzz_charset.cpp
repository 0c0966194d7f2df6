// The charset of a control text and the decoding of message text, on
// arbitrary bytes. The first byte chooses the target (UTF-8 or KOI8-R) and
// where the text is cut into two pieces of one message; the rest is a
// control text, a NUL, and the text. The output room is exactly the bound.
//
// What every output must be: within its bound, with as many line feeds as
// the text, and, into UTF-8, valid UTF-8.
#include "support.h"

#include "msgtext/charset.h"

#include <cstring>
#include <iconv.h>
#include <vector>

namespace {

size_t line_feeds(const char* text, size_t length)
{
    size_t count = 0;
    for (size_t i = 0; i < length; ++i)
        count += text[i] == '\n' ? 1 : 0;
    return count;
}

bool valid_utf8(const char* text, size_t length)
{
    iconv_t check = iconv_open("UTF-16LE", "UTF-8");
    std::vector<char> out(2 * length + 2);
    char* in = const_cast<char*>(text);
    char* at = out.data();
    size_t room = out.size();
    bool valid = iconv(check, &in, &length, &at, &room) != static_cast<size_t>(-1);
    iconv_close(check);
    return valid;
}

// Decodes one piece and checks what must hold of its output.
size_t decode_piece(CharsetDecoder* decoder, const char* text, size_t length, bool end,
                    std::vector<char>* decoded)
{
    std::vector<char> out(decoded_size_bound(length));
    ptrdiff_t n = decode_text(decoder, text, length, end, out.data(), out.size());
    FUZZ_CHECK(n >= 0 && size_t(n) <= out.size());
    decoded->insert(decoded->end(), out.data(), out.data() + n);
    return line_feeds(text, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    bool utf8 = (data[0] & 0x80) == 0;
    const char* rest = reinterpret_cast<const char*>(data + 1);
    size_t length = size - 1;
    const char* nul = static_cast<const char*>(std::memchr(rest, '\0', length));
    size_t control_length = nul != nullptr ? size_t(nul - rest) : 0;
    const char* text = nul != nullptr ? nul + 1 : rest;
    size_t text_length = length - size_t(text - rest);

    char name[CHARSET_NAME_SIZE];
    bool named = control_charset(rest, control_length, name);
    FUZZ_CHECK(!named || std::strlen(name) < CHARSET_NAME_SIZE);

    CharsetDecoder decoder{};
    FUZZ_CHECK(open_decoder(&decoder, utf8 ? "UTF-8" : "KOI8-R", "CP437") == DECODER_OK);
    FUZZ_CHECK(decoder_start_message(&decoder, named ? name : nullptr) == DECODER_OK);
    size_t cut = text_length == 0 ? 0 : (data[0] & 0x7F) % (text_length + 1);
    std::vector<char> decoded;
    size_t feeds = decode_piece(&decoder, text, cut, false, &decoded);
    feeds += decode_piece(&decoder, text + cut, text_length - cut, true, &decoded);
    FUZZ_CHECK(line_feeds(decoded.data(), decoded.size()) == feeds);
    if (utf8)
        FUZZ_CHECK(valid_utf8(decoded.data(), decoded.size()));
    close_decoder(&decoder);
    return 0;
}
