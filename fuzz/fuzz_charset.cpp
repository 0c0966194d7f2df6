// The charset of a control text and the decoding of message text, on
// arbitrary bytes. The first byte chooses the target (UTF-8 or KOI8-R) and
// where the text is cut into two pieces of one message; the rest is a
// control text, a NUL, and the text. The output room is exactly the bound.
//
// What every output must be: within its bound, with as many line feeds as
// the text, and, into UTF-8, valid UTF-8. And a stretch of the output, as
// the needed text of a reader (its ASCII letters in upper case when folded),
// is never said to be missing from the text it came from.
#include "support.h"

#include "msgtext/charset.h"
#include "msgtext/needed_text.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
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

// The line `index` (from 0) of [text, text + length): its offset and length.
std::pair<size_t, size_t> line_at(const char* text, size_t length, size_t index)
{
    size_t start = 0;
    for (; index > 0 && start < length; --index) {
        const auto* feed = static_cast<const char*>(std::memchr(text + start, '\n', length - start));
        start = feed != nullptr ? size_t(feed - text) + 1 : length;
    }
    const auto* feed = static_cast<const char*>(std::memchr(text + start, '\n', length - start));
    return {start, (feed != nullptr ? size_t(feed - text) : length) - start};
}

// A stretch of the decoded text, chosen by the input, as the needed text:
// the line of the text that it was decoded from must be found to hold it.
void check_needed_text(const CharsetDecoder* decoder, const char* text, size_t length,
                       const std::vector<char>& decoded, uint8_t choice, size_t size)
{
    const size_t start = decoded.empty() ? 0 : (size_t{choice} * 131 + size) % decoded.size();
    const size_t span = std::min(decoded.size() - start, 1 + size % 13);
    std::string needed(decoded.data() + start, span);
    const bool folded = (choice & 0x40) != 0;
    for (char& c : needed) {
        if (folded && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    ReaderOptions options = {"UTF-8", nullptr, nullptr, false};
    options.needed_text = needed.c_str();
    options.needed_length = needed.size();
    options.needed_folded = folded;
    NeededText test;
    prepare_needed_text(&test, &options, decoder);
    if (!needed_text_applies(&test, decoder))
        return;
    // Decoding keeps the line feeds: the stretch lies in the same line of both.
    const size_t index = line_feeds(decoded.data(), start);
    const auto [line, line_length] = line_at(text, length, index);
    FUZZ_CHECK(find_needed(&test, text + line, line_length) < line_length);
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
    check_needed_text(&decoder, text, text_length, decoded, data[0], size);
    close_decoder(&decoder);
    return 0;
}
