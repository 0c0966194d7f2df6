// The needed text in a message's charset. Decoding by a single-byte table
// turns each byte into one character, and the decoded text is those
// characters in the bytes' order, line feeds where the line feeds were; so
// when every character of the needed text comes from exactly one byte, the
// decoded text holds it where the normalised text holds those bytes, and
// nowhere else. A UTF-8 message decoded into UTF-8 keeps every well-formed
// character as it is (a byte that is not one becomes U+FFFD), so there the
// bytes are the text itself, unless it holds a U+FFFD.
#include "msgtext/needed_text.h"

#include "ascii.h"
#include "msgtext/charset_internal.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__) && !defined(MOORSIFT_NO_SIMD)
#include <emmintrin.h>
#define NEEDED_VECTORS 1
#else
#define NEEDED_VECTORS 0
#endif

namespace {

// The bytes of the UTF-8 character that lead begins; 0 for a byte that
// begins none.
size_t utf8_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead < 0xC2)
        return 0;
    return lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
}

bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the first whole UTF-8 character at text (length bytes), 0
// when it is none.
size_t whole_character(const unsigned char* text, size_t length)
{
    size_t n = utf8_length(text[0]);
    if (n == 0 || n > length)
        return 0;
    for (size_t i = 1; i < n; ++i) {
        if (!is_continuation(text[i]))
            return 0;
    }
    return n;
}

// The first run of whole characters of the UTF-8 bytes [text, text +
// length) that fits the room, after the bytes that continue a character
// begun before it: *start and the run's length.
size_t whole_characters(const unsigned char* text, size_t length, size_t* start)
{
    size_t i = 0;
    while (i < length && is_continuation(text[i]))
        ++i;
    *start = i;
    size_t end = i;
    while (end < length) {
        size_t n = whole_character(text + end, length - end);
        if (n == 0 || end + n - i > NEEDED_TEXT_ROOM)
            break;
        end += n;
    }
    return end - i;
}

// Every byte of the table becomes one whole character of the target: the
// decoded text is then a character per byte.
bool one_character_each(const CharsetDecoder* decoder, const DecoderCharset* charset)
{
    for (int b = 0; b < 256; ++b) {
        size_t length = charset->lengths[b];
        size_t expected = decoder->target_utf8 ? utf8_length(charset->bytes[b][0]) : 1;
        if (length == 0 || length != expected)
            return false;
    }
    return true;
}

// The byte that alone becomes the character [c, c + length): -1 when none
// does, -2 when more than one do.
int byte_of(const DecoderCharset* charset, const unsigned char* c, size_t length)
{
    int found = -1;
    for (int b = 0; b < 256; ++b) {
        if (charset->lengths[b] != length || std::memcmp(charset->bytes[b], c, length) != 0)
            continue;
        if (found >= 0)
            return -2;
        found = b;
    }
    return found;
}

// The needed text in the bytes of a single-byte charset.
NeededTest encode_by_table(NeededText* n, const CharsetDecoder* decoder,
                           const DecoderCharset* charset)
{
    if (!one_character_each(decoder, charset))
        return NeededTest::DECODE;
    size_t count = 0;
    for (size_t i = 0; i < n->length;) {
        const unsigned char* c = n->text + i;
        size_t length = decoder->target_utf8 ? utf8_length(*c) : 1;
        if (n->folded && is_ascii_letter(*c)) {
            // Either case of the letter may stand in the text: each must come
            // from the letter's own byte, which the case bit then lowers.
            const unsigned char lower = ascii_lower(*c);
            const auto upper = static_cast<unsigned char>(ascii_upper(static_cast<char>(*c)));
            if (byte_of(charset, &lower, 1) != lower || byte_of(charset, &upper, 1) != upper)
                return NeededTest::DECODE;
            n->encoded[count] = lower;
            n->case_bits[count] = 0x20;
        } else {
            int b = byte_of(charset, c, length);
            if (b == -1)
                return NeededTest::NEVER;
            if (b < 0)
                return NeededTest::DECODE;
            n->encoded[count] = static_cast<unsigned char>(b);
            n->case_bits[count] = 0;
        }
        ++count;
        i += length;
    }
    n->encoded_length = count;
    return NeededTest::SEARCH;
}

// The needed text as the bytes that hold it.
NeededTest encode_bytes(NeededText* n)
{
    for (size_t i = 0; i < n->length; ++i) {
        const unsigned char byte = n->text[i];
        const bool letter = n->folded && is_ascii_letter(byte);
        n->encoded[i] = letter ? ascii_lower(byte) : byte;
        n->case_bits[i] = letter ? 0x20 : 0;
    }
    n->encoded_length = n->length;
    return NeededTest::SEARCH;
}

// The needed text as it is: a UTF-8 message decoded into UTF-8. A U+FFFD
// in it may come from any byte that is no character.
NeededTest encode_as_is(NeededText* n)
{
    static constexpr unsigned char REPLACEMENT[] = {0xEF, 0xBF, 0xBD};
    if (std::search(n->text, n->text + n->length, REPLACEMENT, REPLACEMENT + 3) != n->text + n->length)
        return NeededTest::DECODE;
    return encode_bytes(n);
}

NeededTest test_for(NeededText* n, const CharsetDecoder* decoder, const DecoderCharset* charset)
{
    if (charset == nullptr || !charset->usable)
        return NeededTest::DECODE;
    if (charset->single_byte)
        return encode_by_table(n, decoder, charset);
    return is_utf8_name(charset->name) && decoder->target_utf8 ? encode_as_is(n) : NeededTest::DECODE;
}

bool encoded_at(const NeededText* n, const unsigned char* p)
{
    for (size_t j = 0; j < n->encoded_length; ++j) {
        if ((p[j] | n->case_bits[j]) != n->encoded[j])
            return false;
    }
    return true;
}

// Where the encoded text first occurs in [text, text + length), or length:
// its first and last bytes tested 16 places at a time, then every place
// where both fit.
size_t find_encoded(const NeededText* n, const unsigned char* text, size_t length)
{
    const size_t span = n->encoded_length;
    if (length < span)
        return length;
    if (span == 1 && n->case_bits[0] == 0) {
        const void* at = std::memchr(text, n->encoded[0], length);
        return at != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(at) - text) : length;
    }
    size_t i = 0;
#if NEEDED_VECTORS
    const size_t last = span - 1;
    const __m128i first_byte = _mm_set1_epi8(static_cast<char>(n->encoded[0]));
    const __m128i first_bit = _mm_set1_epi8(static_cast<char>(n->case_bits[0]));
    const __m128i last_byte = _mm_set1_epi8(static_cast<char>(n->encoded[last]));
    const __m128i last_bit = _mm_set1_epi8(static_cast<char>(n->case_bits[last]));
    for (; i + last + 16 <= length; i += 16) {
        __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i)), first_bit);
        __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + last)),
                                 last_bit);
        auto hits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first_byte), _mm_cmpeq_epi8(b, last_byte))));
        for (; hits != 0; hits &= hits - 1) {
            const size_t at = i + static_cast<size_t>(__builtin_ctz(hits));
            if (encoded_at(n, text + at))
                return at;
        }
    }
#endif
    for (; i + span <= length; ++i) {
        if (encoded_at(n, text + i))
            return i;
    }
    return length;
}

}  // namespace

void prepare_needed_text(NeededText* n, const ReaderOptions* options, const CharsetDecoder* decoder)
{
    *n = NeededText{};
    if (options == nullptr || options->needed_text == nullptr || decoder == nullptr)
        return;
    const auto* text = reinterpret_cast<const unsigned char*>(options->needed_text);
    size_t start = 0;
    size_t length = options->needed_length;
    if (decoder->target_utf8)
        length = whole_characters(text, length, &start);
    else if (length > NEEDED_TEXT_ROOM)
        length = NEEDED_TEXT_ROOM;
    // A line feed is never inside a line: such a text is not looked for.
    if (std::memchr(text + start, '\n', length) != nullptr)
        length = 0;
    std::memcpy(n->text, text + start, length);
    n->length = length;
    n->folded = options->needed_folded;
}

void prepare_raw_needed_text(NeededText* n, const ReaderOptions* options)
{
    *n = NeededText{};  // DECODE: nothing is looked for
    if (options == nullptr || options->needed_text == nullptr)
        return;
    const auto* text = reinterpret_cast<const unsigned char*>(options->needed_text);
    size_t length = options->needed_length;
    if (std::memchr(text, '\n', length) != nullptr || std::memchr(text, '^', length) != nullptr)
        return;
    const bool folded = options->needed_folded;
    size_t start = 0;
    while (start < length && (text[start] == 'A' || (folded && text[start] == 'a')))
        ++start;
    length = std::min(length - start, NEEDED_TEXT_ROOM);
    if (length == 0)
        return;
    std::memcpy(n->text, text + start, length);
    n->length = length;
    n->folded = folded;
    n->test = encode_bytes(n);
}

bool needed_text_applies(NeededText* n, const CharsetDecoder* decoder)
{
    if (n->length == 0)
        return false;
    const DecoderCharset* charset = decoder->current;
    if (charset != n->charset || charset == nullptr ||
        std::strcmp(charset->name, n->charset_name) != 0) {
        n->charset = charset;
        if (charset != nullptr)
            std::memcpy(n->charset_name, charset->name, sizeof n->charset_name);
        n->test = test_for(n, decoder, charset);
    }
    return n->test != NeededTest::DECODE;
}

size_t find_needed(const NeededText* n, const char* text, size_t length)
{
    if (n->test != NeededTest::SEARCH)
        return length;
    return find_encoded(n, reinterpret_cast<const unsigned char*>(text), length);
}
