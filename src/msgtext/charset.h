// Charset decoding of message text: the charset a message names in its
// control text, and a decoder that turns normalised lines in that charset
// into the reader's charset (UTF-8, or the charset of a locale that is not
// UTF-8) with the C library's iconv.
//
// One CharsetDecoder serves one search: the caller owns it, opens it once,
// starts it at every message and closes it at the end. Nothing here prints,
// reads a file or touches the process's locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iconv.h>

// ------------------------------------------------------------ charset names

// Room for a charset name as a message writes it, or as iconv takes it, with
// its terminating NUL. Longer names are no charset of ours.
constexpr size_t CHARSET_NAME_SIZE = 32;

// The charset that a message's control text names: the first
// "\x01CHRS: NAME LEVEL" (or "\x01CHARSET: NAME LEVEL") line, else the first
// "\x01CODEPAGE: NNN" line, which gives "CPNNN". control holds length bytes
// of kludge lines each introduced by byte 1, as the stores hand them out; a
// NUL ends it early. Kludge names are matched in any letter case. Copies the
// name into name and returns true; false when no such line holds a usable
// name (name is then empty).
bool control_charset(const char* control, size_t length, char name[CHARSET_NAME_SIZE]);

// The name iconv knows for a charset name as FidoNet software writes it
// ("+7_FIDO", "IBMPC", "LATIN-1", ...; any letter case), or null when the
// name is not one of those. A name that is not listed may still be one iconv
// knows (open_decoder and decoder_start_message try it as it is).
const char* iconv_charset_name(const char* name);

// Whether name (any letter case) is IBMPC, FidoNet's name for "the code page
// of an IBM PC", which many editors write whatever the code page was (CP866
// texts of Russian echoes among them).
bool names_ibm_pc(const char* name);

// Whether an iconv charset name is a DOS code page (CP437, CP850, CP866,
// IBM866, 866, ...).
bool is_dos_code_page(const char* iconv_name);

// ----------------------------------------------------------------- decoding

enum : int {
    DECODER_OK = 0,
    DECODER_UNKNOWN_CHARSET = -1,  // iconv cannot convert from or to this name
    DECODER_NO_MEMORY = -2,
    DECODER_NO_ROOM = -3,  // the output did not fit in the room given
};

// A charset the decoder has opened. A single-byte charset is decoded through
// a table of what each byte becomes, built once through iconv; any other
// through an iconv descriptor.
struct DecoderCharset {
    char name[CHARSET_NAME_SIZE];  // as iconv took it; empty: the slot is free
    bool usable;                   // false: iconv cannot decode it (kept so it is not retried)
    bool single_byte;
    iconv_t to_utf8;     // multi-byte charsets: source -> UTF-32LE; else (iconv_t)-1
    uint8_t lengths[256];         // single-byte: bytes each byte becomes, 1..4
    unsigned char bytes[256][4];  // single-byte: those bytes, in the target charset
    // The same, packed for the decoding loop: the bytes in the low 32 bits
    // (first byte lowest), their count from bit 32 on.
    uint64_t packed[256];
    // For the vector loop, by a byte's high nibble: NIBBLE_ONE (every byte
    // becomes itself), NIBBLE_TWO (every byte becomes two: lead, then the
    // byte plus delta) or NIBBLE_OTHER. vector_ready: ASCII becomes itself
    // and some nibble is NIBBLE_TWO (CP866, CP1251 and Latin-1 into UTF-8).
    alignas(16) uint8_t nibble_kind[16];
    alignas(16) uint8_t nibble_lead[16];
    alignas(16) uint8_t nibble_delta[16];
    bool vector_ready;
    uint64_t last_used;
};

// The charsets a decoder keeps open at once; a base that names more sees the
// least recently used one closed and opened again when it returns.
constexpr size_t DECODER_CHARSETS = 8;

// Bytes of an unfinished multi-byte character that a piece may leave for the
// next piece of the same message; more are no character.
constexpr size_t DECODER_CARRY_MAX = 8;

struct CharsetDecoder {
    char target[CHARSET_NAME_SIZE];  // iconv name of the output charset
    bool target_utf8;
    iconv_t from_utf8;  // UTF-8 -> target when the target is not UTF-8; else (iconv_t)-1
    iconv_t utf32_to_utf8;  // the second step of a multi-byte charset
    unsigned char replacement[4];  // U+FFFD in the target, or "?" where it has none
    uint8_t replacement_length;
    DecoderCharset charsets[DECODER_CHARSETS];
    DecoderCharset* fallback;  // the default charset: messages without a usable name
    DecoderCharset* current;   // the charset of the message being decoded
    // The name the last message gave and what it came to: the messages of a
    // base mostly name the same charset.
    char last_name[CHARSET_NAME_SIZE];
    DecoderCharset* last_chosen;
    uint64_t uses;
    // The end of the previous piece when it stopped inside a character.
    unsigned char carry[DECODER_CARRY_MAX];
    size_t carry_length;
    // Multi-byte charsets only, both grown to the largest piece seen and
    // owned: the carry joined to the next piece, and the UTF-8 text between
    // the two iconv steps when the target is not UTF-8.
    char* joined;
    size_t joined_size;
    char* staging;
    size_t staging_size;
};

// The most bytes decode_text writes for a piece of length bytes: 4 for each
// byte of the piece and of the carry. (A byte of a single-byte charset
// becomes at most 3 bytes of UTF-8; 4 leaves room for the targets and
// charsets in which a character takes 4.)
constexpr size_t decoded_size_bound(size_t length)
{
    return 4 * (length + DECODER_CARRY_MAX);
}

// Prepares decoder (whatever it held) to decode into target (an iconv
// charset name such as nl_langinfo(CODESET) gives; null: UTF-8), with
// default_charset (a FidoNet or iconv name; null: CP437) for the messages
// that name no charset or one iconv cannot decode. Returns DECODER_OK, or
// DECODER_UNKNOWN_CHARSET when iconv cannot convert into target or from the
// default, or DECODER_NO_MEMORY; the decoder then holds nothing to close.
int open_decoder(CharsetDecoder* decoder, const char* target, const char* default_charset);

// Closes every descriptor and frees what the decoder owns.
void close_decoder(CharsetDecoder* decoder);

// Starts a message written in the charset name (as its control text names
// it; null or empty: none): a FidoNet name, or any name iconv can decode;
// anything else falls back to the default charset. IBMPC means the default
// charset when that is a DOS code page, else CP437. Resets the shift state
// and drops the carry of an earlier message. Returns DECODER_OK, or
// DECODER_NO_MEMORY (the decoder then keeps decoding in the default).
int decoder_start_message(CharsetDecoder* decoder, const char* name);

// Decodes one piece of a message's normalised text (lines that end with a
// line feed; the last one may be unfinished) into out, which must hold
// decoded_size_bound(length) bytes. Every line feed stays a line feed, at
// its place among the lines; a byte that does not decode becomes one
// replacement character. An unfinished character at the end is kept for the
// next piece, unless message_end says this is the message's last one.
// Returns the number of bytes written, or DECODER_NO_ROOM / DECODER_NO_MEMORY.
ptrdiff_t decode_text(CharsetDecoder* decoder, const char* in, size_t length, bool message_end,
                      char* out, size_t out_size);
