// The decoder: message text from the charset its message names into the
// target charset, through iconv. A single-byte charset is decoded through a
// 256-entry table that iconv itself fills once (what each byte becomes), so
// that a piece costs one look-up per byte; any other charset goes through
// iconv line by line, into UTF-8 and, for a target that is not UTF-8, from
// there into the target (by way of UTF-32, which refuses what is no
// character). Every byte iconv refuses becomes one replacement
// character, and a line feed is never handed to iconv: it is written as it
// is, so the lines keep their breaks whatever the charset does.
#include "msgtext/charset.h"
#include "msgtext/charset_internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>


namespace {

constexpr unsigned char UTF8_REPLACEMENT[] = {0xEF, 0xBF, 0xBD};  // U+FFFD

iconv_t no_descriptor()
{
    return reinterpret_cast<iconv_t>(static_cast<intptr_t>(-1));
}

bool is_open(iconv_t descriptor)
{
    return descriptor != no_descriptor();
}

// A name handed to iconv as it is must be a plain name: no "//" suffix that
// would make iconv drop or transliterate what it cannot convert.
bool is_plain_name(const char* name)
{
    for (const char* c = name; *c != '\0'; ++c) {
        bool allowed = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') ||
                       (*c >= '0' && *c <= '9') || *c == '-' || *c == '_' || *c == '.' || *c == ':';
        if (!allowed)
            return false;
    }
    return *name != '\0';
}

// The name to give iconv for a charset name: its alias, or the name itself
// when it is plain; false otherwise.
bool resolve_name(const char* name, char resolved[CHARSET_NAME_SIZE])
{
    const char* alias = iconv_charset_name(name);
    const char* chosen = alias != nullptr ? alias : name;
    if (alias == nullptr && !is_plain_name(name))
        return false;
    size_t length = std::strlen(chosen);
    if (length >= CHARSET_NAME_SIZE)
        return false;
    std::memcpy(resolved, chosen, length + 1);
    return true;
}

}  // namespace

bool is_utf8_name(const char* name)
{
    return strcasecmp(name, "UTF-8") == 0 || strcasecmp(name, "UTF8") == 0;
}

void reset_state(iconv_t descriptor)
{
    if (is_open(descriptor))
        iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
}

// Converts UTF-8 text [utf8, utf8 + length) into the target as one table
// entry; false when the target cannot hold it or it takes more than 4 bytes.
bool target_entry(const CharsetDecoder* decoder, const unsigned char* utf8, size_t length,
                  unsigned char entry[4], uint8_t* entry_length)
{
    if (decoder->target_utf8) {
        if (length > 4)
            return false;
        std::memcpy(entry, utf8, length);
        *entry_length = static_cast<uint8_t>(length);
        return true;
    }
    char in_bytes[16];
    char out_bytes[16];
    std::memcpy(in_bytes, utf8, length);
    char* in = in_bytes;
    char* out = out_bytes;
    size_t in_left = length;
    size_t out_left = sizeof out_bytes;
    reset_state(decoder->from_utf8);
    if (iconv(decoder->from_utf8, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1) ||
        iconv(decoder->from_utf8, nullptr, nullptr, &out, &out_left) == static_cast<size_t>(-1))
        return false;
    auto produced = static_cast<size_t>(out - out_bytes);
    if (produced == 0 || produced > 4)
        return false;
    std::memcpy(entry, out_bytes, produced);
    *entry_length = static_cast<uint8_t>(produced);
    return true;
}

void replacement_entry(const CharsetDecoder* decoder, unsigned char entry[4], uint8_t* entry_length)
{
    std::memcpy(entry, decoder->replacement, decoder->replacement_length);
    *entry_length = decoder->replacement_length;
}

namespace {

void release_charset(DecoderCharset* charset)
{
    if (is_open(charset->to_utf8))
        iconv_close(charset->to_utf8);
    charset->to_utf8 = no_descriptor();
    charset->name[0] = '\0';
}

// Opens the charset iconv knows as name into the free slot charset. A name
// iconv cannot decode gives an unusable slot (so it is not tried again);
// false only when memory runs out.
bool open_charset(CharsetDecoder* decoder, DecoderCharset* charset, const char* name)
{
    std::memcpy(charset->name, name, std::strlen(name) + 1);
    charset->usable = false;
    charset->single_byte = false;
    charset->to_utf8 = no_descriptor();
    charset->last_used = ++decoder->uses;
    iconv_t to_utf8 = iconv_open("UTF-8", name);
    if (!is_open(to_utf8)) {
        if (errno == ENOMEM) {
            charset->name[0] = '\0';
            return false;
        }
        return true;
    }
    charset->usable = true;
    charset->single_byte = build_table(decoder, to_utf8, charset);
    iconv_close(to_utf8);
    if (charset->single_byte)
        return true;
    // A multi-byte charset is read into UTF-32 first: glibc's UTF-8 to UTF-8
    // passes forms beyond U+10FFFF (and the old five-byte ones) unchanged,
    // its UTF-32 refuses them.
    charset->to_utf8 = iconv_open("UTF-32LE", name);
    if (!is_open(charset->to_utf8)) {
        charset->usable = false;
        if (errno == ENOMEM) {
            charset->name[0] = '\0';
            return false;
        }
    }
    return true;
}

// The slot that holds name, opening it in a free slot or in the least
// recently used one (never the default's) when none does; null when memory
// runs out.
DecoderCharset* find_charset(CharsetDecoder* decoder, const char* name)
{
    DecoderCharset* chosen = nullptr;
    for (DecoderCharset& charset : decoder->charsets) {
        if (charset.name[0] != '\0' && strcasecmp(charset.name, name) == 0) {
            charset.last_used = ++decoder->uses;
            return &charset;
        }
        if (&charset == decoder->fallback)
            continue;
        if (chosen == nullptr || charset.name[0] == '\0' ||
            (chosen->name[0] != '\0' && charset.last_used < chosen->last_used))
            chosen = &charset;
    }
    release_charset(chosen);
    return open_charset(decoder, chosen, name) ? chosen : nullptr;
}

// Makes *buffer hold at least size bytes; false when memory runs out.
bool ensure_room(char** buffer, size_t* buffer_size, size_t size)
{
    if (*buffer_size >= size)
        return true;
    auto* grown = static_cast<char*>(std::realloc(*buffer, size));
    if (grown == nullptr)
        return false;
    *buffer = grown;
    *buffer_size = size;
    return true;
}


// Where one iconv step writes.
struct Output {
    char* at;
    size_t room;
};

bool put_bytes(Output* out, const void* bytes, size_t length)
{
    if (out->room < length)
        return false;
    std::memcpy(out->at, bytes, length);
    out->at += length;
    out->room -= length;
    return true;
}

enum class Step { DONE, CARRY, NO_ROOM };

// Code points of one step, as UTF-32LE.
constexpr size_t UTF32_CHUNK = 256;

struct Utf32Chunk {
    char bytes[4 * UTF32_CHUNK];
    char* at;
    size_t room;
};

// The chunk's code points into UTF-8 (iconv's own encoding of them); the
// chunk is empty again after. A line feed that a charset makes of other
// bytes (EBCDIC code pages have one elsewhere) becomes U+FFFD: only the
// line feeds of the normalised text may end lines.
bool flush_chunk(iconv_t utf32_to_utf8, Utf32Chunk* chunk, Output* out)
{
    char* in = chunk->bytes;
    size_t left = static_cast<size_t>(chunk->at - chunk->bytes);
    for (size_t at = 0; at + 4 <= left; at += 4) {
        unsigned char* unit = reinterpret_cast<unsigned char*>(in + at);
        if (unit[0] == '\n' && unit[1] == 0 && unit[2] == 0 && unit[3] == 0) {
            unit[0] = 0xFD;
            unit[1] = 0xFF;
        }
    }
    chunk->at = chunk->bytes;
    chunk->room = sizeof chunk->bytes;
    return iconv(utf32_to_utf8, &in, &left, &out->at, &out->room) != static_cast<size_t>(-1);
}

// Converts the bytes of one line (no line feed among them) into UTF-8,
// through UTF-32. A byte iconv refuses becomes U+FFFD; an unfinished
// character at the end does too when final, and is otherwise left in *in /
// *left for the caller.
Step line_to_utf8(const CharsetDecoder* decoder, char** in, size_t* left, bool final, Output* out)
{
    Utf32Chunk chunk;
    chunk.at = chunk.bytes;
    chunk.room = sizeof chunk.bytes;
    Step step = Step::DONE;
    while (*left > 0) {
        if (iconv(decoder->current->to_utf8, in, left, &chunk.at, &chunk.room) !=
            static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            if (!flush_chunk(decoder->utf32_to_utf8, &chunk, out))
                return Step::NO_ROOM;
            continue;
        }
        if (errno == EINVAL && !final && *left <= DECODER_CARRY_MAX) {
            step = Step::CARRY;
            break;
        }
        if (chunk.room < 4 && !flush_chunk(decoder->utf32_to_utf8, &chunk, out))
            return Step::NO_ROOM;
        const unsigned char replacement[4] = {0xFD, 0xFF, 0x00, 0x00};  // U+FFFD
        std::memcpy(chunk.at, replacement, 4);
        chunk.at += 4;
        chunk.room -= 4;
        ++*in;
        --*left;
    }
    if (!flush_chunk(decoder->utf32_to_utf8, &chunk, out))
        return Step::NO_ROOM;
    return step;
}

// The bytes of a UTF-8 character from its lead byte (iconv wrote it, so it
// is well formed).
size_t utf8_length(unsigned char lead)
{
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// UTF-8 text (iconv's own) into a target that is not UTF-8; a character the
// target cannot hold becomes its replacement. Line feeds pass as they are.
Step utf8_to_target(const CharsetDecoder* decoder, char* in, size_t left, Output* out)
{
    while (left > 0) {
        char* line_feed = static_cast<char*>(std::memchr(in, '\n', left));
        size_t line = line_feed != nullptr ? size_t(line_feed - in) : left;
        left -= line;
        while (line > 0) {
            if (iconv(decoder->from_utf8, &in, &line, &out->at, &out->room) !=
                static_cast<size_t>(-1))
                break;
            if (errno == E2BIG)
                return Step::NO_ROOM;
            size_t skip = utf8_length(static_cast<unsigned char>(*in));
            skip = skip < line ? skip : line;
            if (!put_bytes(out, decoder->replacement, decoder->replacement_length))
                return Step::NO_ROOM;
            in += skip;
            line -= skip;
        }
        if (line_feed != nullptr) {
            if (!put_bytes(out, "\n", 1))
                return Step::NO_ROOM;
            in = line_feed + 1;
            --left;
        }
    }
    return Step::DONE;
}

// A piece of a multi-byte charset into UTF-8, line by line, keeping an
// unfinished character at its end in the carry unless message_end.
Step piece_to_utf8(CharsetDecoder* decoder, char* in, size_t left, bool message_end, Output* out)
{
    while (left > 0) {
        char* line_feed = static_cast<char*>(std::memchr(in, '\n', left));
        size_t line = line_feed != nullptr ? size_t(line_feed - in) : left;
        left -= line;
        bool final = line_feed != nullptr || message_end;
        Step step = line_to_utf8(decoder, &in, &line, final, out);
        if (step == Step::NO_ROOM)
            return step;
        if (step == Step::CARRY) {
            std::memcpy(decoder->carry, in, line);
            decoder->carry_length = line;
            return Step::DONE;
        }
        if (line_feed != nullptr) {
            if (!put_bytes(out, "\n", 1))
                return Step::NO_ROOM;
            in = line_feed + 1;
            --left;
        }
    }
    return Step::DONE;
}

ptrdiff_t decode_multibyte(CharsetDecoder* decoder, const char* in, size_t length,
                           bool message_end, char* out, size_t out_size)
{
    size_t total = decoder->carry_length + length;
    if (!ensure_room(&decoder->joined, &decoder->joined_size, total + 1))
        return DECODER_NO_MEMORY;
    std::memcpy(decoder->joined, decoder->carry, decoder->carry_length);
    if (length > 0)
        std::memcpy(decoder->joined + decoder->carry_length, in, length);
    decoder->carry_length = 0;

    Output direct = {out, out_size};
    if (decoder->target_utf8) {
        if (piece_to_utf8(decoder, decoder->joined, total, message_end, &direct) != Step::DONE)
            return DECODER_NO_ROOM;
        return direct.at - out;
    }
    if (!ensure_room(&decoder->staging, &decoder->staging_size, decoded_size_bound(total)))
        return DECODER_NO_MEMORY;
    Output staged = {decoder->staging, decoder->staging_size};
    if (piece_to_utf8(decoder, decoder->joined, total, message_end, &staged) != Step::DONE ||
        utf8_to_target(decoder, decoder->staging, size_t(staged.at - decoder->staging), &direct) !=
            Step::DONE)
        return DECODER_NO_ROOM;
    return direct.at - out;
}

// U+FFFD in the target, or "?" when the target has no such character.
void choose_replacement(CharsetDecoder* decoder)
{
    if (!target_entry(decoder, UTF8_REPLACEMENT, sizeof UTF8_REPLACEMENT, decoder->replacement,
                      &decoder->replacement_length)) {
        decoder->replacement[0] = '?';
        decoder->replacement_length = 1;
    }
}

void clear_decoder(CharsetDecoder* decoder)
{
    std::memset(decoder, 0, sizeof *decoder);
    decoder->from_utf8 = no_descriptor();
    decoder->utf32_to_utf8 = no_descriptor();
    for (DecoderCharset& charset : decoder->charsets)
        charset.to_utf8 = no_descriptor();
}

}  // namespace

int open_decoder(CharsetDecoder* decoder, const char* target, const char* default_charset)
{
    clear_decoder(decoder);
    if (target == nullptr)
        target = "UTF-8";
    if (default_charset == nullptr)
        default_charset = "CP437";
    if (!is_plain_name(target) || std::strlen(target) >= CHARSET_NAME_SIZE)
        return DECODER_UNKNOWN_CHARSET;
    std::memcpy(decoder->target, target, std::strlen(target) + 1);
    decoder->target_utf8 = is_utf8_name(target);
    if (!decoder->target_utf8) {
        decoder->from_utf8 = iconv_open(target, "UTF-8");
        if (!is_open(decoder->from_utf8))
            return errno == ENOMEM ? DECODER_NO_MEMORY : DECODER_UNKNOWN_CHARSET;
    }
    choose_replacement(decoder);
    decoder->utf32_to_utf8 = iconv_open("UTF-8", "UTF-32LE");
    if (!is_open(decoder->utf32_to_utf8)) {
        close_decoder(decoder);
        return DECODER_NO_MEMORY;
    }

    char name[CHARSET_NAME_SIZE];
    int result = DECODER_UNKNOWN_CHARSET;
    if (resolve_name(default_charset, name)) {
        DecoderCharset* fallback = find_charset(decoder, name);
        if (fallback == nullptr)
            result = DECODER_NO_MEMORY;
        else if (fallback->usable)
            result = DECODER_OK;
        decoder->fallback = fallback;
        decoder->current = fallback;
    }
    if (result != DECODER_OK)
        close_decoder(decoder);
    return result;
}

void close_decoder(CharsetDecoder* decoder)
{
    for (DecoderCharset& charset : decoder->charsets)
        release_charset(&charset);
    if (is_open(decoder->from_utf8))
        iconv_close(decoder->from_utf8);
    if (is_open(decoder->utf32_to_utf8))
        iconv_close(decoder->utf32_to_utf8);
    std::free(decoder->joined);
    std::free(decoder->staging);
    clear_decoder(decoder);
}

namespace {

// The charset a message that names name is decoded in, and whether memory
// ran out on the way (the default is then taken).
DecoderCharset* charset_for_name(CharsetDecoder* decoder, const char* name, int* result)
{
    DecoderCharset* chosen = nullptr;
    char resolved[CHARSET_NAME_SIZE];
    if (name != nullptr && names_ibm_pc(name) && is_dos_code_page(decoder->fallback->name)) {
        chosen = decoder->fallback;
    } else if (name != nullptr && resolve_name(name, resolved)) {
        chosen = find_charset(decoder, resolved);
        if (chosen == nullptr)
            *result = DECODER_NO_MEMORY;
    }
    if (chosen == nullptr || !chosen->usable)
        chosen = decoder->fallback;
    return chosen;
}

}  // namespace

int decoder_start_message(CharsetDecoder* decoder, const char* name)
{
    decoder->carry_length = 0;
    int result = DECODER_OK;
    DecoderCharset* chosen = decoder->fallback;
    if (name != nullptr && *name != '\0') {
        // Only this call opens or replaces slots, so what the same name came
        // to last time is still where it was.
        if (decoder->last_chosen != nullptr && std::strcmp(name, decoder->last_name) == 0) {
            chosen = decoder->last_chosen;
        } else {
            chosen = charset_for_name(decoder, name, &result);
            size_t length = strnlen(name, CHARSET_NAME_SIZE);
            bool keep = result == DECODER_OK && length < CHARSET_NAME_SIZE;
            decoder->last_chosen = keep ? chosen : nullptr;
            if (keep)
                std::memcpy(decoder->last_name, name, length + 1);
        }
    }
    chosen->last_used = ++decoder->uses;
    decoder->current = chosen;
    reset_state(chosen->to_utf8);
    reset_state(decoder->from_utf8);
    return result;
}

ptrdiff_t decode_text(CharsetDecoder* decoder, const char* in, size_t length, bool message_end,
                      char* out, size_t out_size)
{
    const DecoderCharset* charset = decoder->current;
    if (!charset->single_byte)
        return decode_multibyte(decoder, in, length, message_end, out, out_size);
    // The table writes 4 bytes for every byte and moves on by the entry's
    // length, so it needs the whole bound.
    if (out_size < 4 * length)
        return DECODER_NO_ROOM;
    return static_cast<ptrdiff_t>(
        decode_by_table(charset, reinterpret_cast<const unsigned char*>(in), length, out));
}
