// Charset decoding: the charset a control text names, every FidoNet name
// decoding as it should, bytes that do not decode, line breaks, pieces that
// end inside a character, targets that are not UTF-8 and names iconv lacks.
#include "msgtext/charset.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

const std::string FFFD = "\xEF\xBF\xBD";

// A decoder that closes itself.
struct Decoder {
    CharsetDecoder decoder{};
    int opened;

    explicit Decoder(const char* target = nullptr, const char* fallback = nullptr)
        : opened(open_decoder(&decoder, target, fallback))
    {
    }
    ~Decoder()
    {
        if (opened == DECODER_OK)
            close_decoder(&decoder);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Decodes one piece with exactly the bound's room, so that a write past
    // it is caught by the sanitizer.
    std::string piece(const std::string& in, bool message_end = true)
    {
        std::vector<char> out(decoded_size_bound(in.size()));
        ptrdiff_t n = decode_text(&decoder, in.data(), in.size(), message_end, out.data(), out.size());
        EXPECT_GE(n, 0) << in;
        return n < 0 ? std::string() : std::string(out.data(), size_t(n));
    }

    std::string message(const char* charset, const std::string& in)
    {
        EXPECT_EQ(decoder_start_message(&decoder, charset), DECODER_OK);
        return piece(in);
    }
};

std::string charset_of(const std::string& control)
{
    // The exact bytes, without a terminator past them.
    std::vector<char> bytes(control.begin(), control.end());
    char name[CHARSET_NAME_SIZE];
    return control_charset(bytes.data(), bytes.size(), name) ? std::string(name) : "(none)";
}

TEST(ControlCharset, FindsTheNamedCharset)
{
    const struct {
        std::string control;
        std::string name;
    } cases[] = {
        {"\x01MSGID: 2:5020/1042 4f8dc814\x01" "CHRS: CP866 2\x01TID: hpt 1.4", "CP866"},
        {"\x01" "CHRS: CP866 2", "CP866"},
        {"\x01" "chrs: koi8-r 2", "koi8-r"},
        {"\x01" "CHRS:IBMPC 2", "IBMPC"},
        {"\x01" "CHRS: \t+7_FIDO\t2", "+7_FIDO"},
        {"\x01" "CHARSET: LATIN-1 2", "LATIN-1"},
        {"\x01" "CODEPAGE: 866", "CP866"},
        {"\x01" "CODEPAGE: 1251\x01PID: x", "CP1251"},
        // CHRS wins over an older CODEPAGE line wherever they stand.
        {"\x01" "CODEPAGE: 866\x01" "CHRS: UTF-8 4", "UTF-8"},
        {"\x01" "CHRS: CP437 2\x01" "CHRS: CP866 2", "CP437"},
        // An empty CHRS leaves the CODEPAGE line to decide.
        {"\x01" "CHRS: \x01" "CODEPAGE: 437", "CP437"},
        {"\x01" "CHRS:", "(none)"},
        // A NUL ends the control text.
        {"\x01" "CHRS: CP866 2\0\x01" "CHRS: KOI8-R 2"s, "CP866"},
        {"\0\x01" "CHRS: KOI8-R 2"s, "(none)"},
        // A name cut by the end of the bytes is what is there.
        {"\x01" "CHRS: CP8", "CP8"},
        {"\x01" "CHRS: CP866\r", "CP866"},
        {"CHRS: CP866 2", "(none)"},
        {"\x01XCHRS: CP866 2", "(none)"},
        {"\x01" "CHRSX: CP866 2", "(none)"},
        {"\x01" "CODEPAGE: 86x", "(none)"},
        {"\x01" "CODEPAGE: 123456", "(none)"},
        {"\x01" "CHRS: " + std::string(CHARSET_NAME_SIZE, 'X') + " 2", "(none)"},
        {"", "(none)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(charset_of(c.control), c.name) << c.control;
}

// Each FidoNet name (in the letter case messages use) with bytes that tell
// its charset from the others.
TEST(Decoder, EveryNameDecodes)
{
    const struct {
        const char* charset;
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {"CP866", "\x8f\xe0\xa8\xa2\xa5\xe2", "Привет"},
        {"IBM866", "\x8f\xe0\xa8\xa2\xa5\xe2", "Привет"},
        {"+7_FIDO", "\xaf\xe0\xa8\xa2\xa5\xe2 \xf1", "привет ё"},
        {"+7", "\x8f\xe0\xa8\xa2\xa5\xe2", "Привет"},
        {"alt", "\x8f\xe0\xa8\xa2\xa5\xe2", "Привет"},
        {"IBMPC", "\x81\xb0", "ü░"},
        {"CP437", "\x81\xe0", "üα"},
        {"CP850", "\xd1\x8e", "ÐÄ"},
        {"CP852", "\x8f\xa4", "ĆĄ"},
        {"CP1251", "\xcf\xf0\xe8\xe2\xe5\xf2", "Привет"},
        {"KOI8-R", "\xf0\xd2\xc9\xd7\xc5\xd4", "Привет"},
        {"KOI8-U", "\xa4\xb4", "єЄ"},
        {"LATIN-1", "caf\xe9", "café"},
        {"ISO-8859-1", "\xe0\xff", "àÿ"},
        {"ASCII", "plain text", "plain text"},
        {"UTF-8", "привет", "привет"},
        {"MAC", "\x8e", "é"},
        // Names iconv knows that no FidoNet program writes pass as they are.
        {"ISO-8859-7", "\xe1", "α"},
    };
    // One decoder for all: more charsets than it keeps open at once.
    Decoder d;
    ASSERT_EQ(d.opened, DECODER_OK);
    for (int round = 0; round < 2; ++round)
        for (const auto& c : cases)
            EXPECT_EQ(d.message(c.charset, c.bytes), c.utf8) << c.charset;
}

// What cannot be decoded becomes one U+FFFD per byte, never nothing; an
// unknown or unplain name falls back to the default charset.
TEST(Decoder, UndecodableBytesAndUnknownNames)
{
    const struct {
        const char* charset;
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {"CP1251", "a\x98z", "a" + FFFD + "z"},   // 0x98 is undefined in CP1251
        {"CP1252", "\x81\x8d", FFFD + FFFD},
        {"ASCII", "\x80!", FFFD + "!"},
        {"UTF-8", "\xc3\x28", FFFD + "("},        // a lead byte without its continuation
        {"UTF-8", "\xff\xfe", FFFD + FFFD},
        {"UTF-8", "\xc0\xaf", FFFD + FFFD},       // overlong
        {"UTF-8", "\xed\xa0\x80", FFFD + FFFD + FFFD},  // a surrogate
        {"UTF-8", "\xe2\x82", FFFD + FFFD},       // cut at the message's end
        // Beyond U+10FFFF, and an old five-byte form: iconv's UTF-8 to UTF-8
        // alone would pass both.
        {"UTF-8", "\xf4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},
        {"UTF-8", "\xfa\xbc\xb7\xad\xac.", FFFD + FFFD + FFFD + FFFD + FFFD + "."},
        {"UTF-8", "ok\xd0", "ok" + FFFD},
        // The default (CP437 here) for what iconv cannot decode.
        {"NO-SUCH-CHARSET", "\x81", "ü"},
        {"UTF-8//IGNORE", "\x81", "ü"},
        {"", "\x81", "ü"},
        {nullptr, "\x81", "ü"},
    };
    Decoder d;
    ASSERT_EQ(d.opened, DECODER_OK);
    for (const auto& c : cases)
        EXPECT_EQ(d.message(c.charset, c.bytes), c.utf8) << (c.charset ? c.charset : "null");
}

TEST(Decoder, DefaultCharsetAndTargetMustBeKnown)
{
    EXPECT_EQ(Decoder(nullptr, "NO-SUCH-CHARSET").opened, DECODER_UNKNOWN_CHARSET);
    EXPECT_EQ(Decoder(nullptr, "CP866//IGNORE").opened, DECODER_UNKNOWN_CHARSET);
    EXPECT_EQ(Decoder("NO-SUCH-CHARSET").opened, DECODER_UNKNOWN_CHARSET);

    Decoder koi8(nullptr, "koi8-r");
    ASSERT_EQ(koi8.opened, DECODER_OK);
    EXPECT_EQ(koi8.message(nullptr, "\xf0\xd2\xc9\xd7\xc5\xd4"), "Привет");
}

// IBMPC names no code page of its own: with a DOS code page for the
// default it is that one (Russian editors write it for CP866), with any
// other default CP437.
TEST(Decoder, IbmPcIsTheDefaultDosCodePage)
{
    const struct {
        const char* fallback;
        const char* charset;
        std::string utf8;
    } cases[] = {
        {"CP866", "IBMPC", "Пр"},
        {"+7_FIDO", "ibmpc", "Пр"},
        {"866", "IBMPC", "Пр"},
        {"CP850", "IBMPC", "ÅÓ"},
        {"CP437", "IBMPC", "Åα"},
        {"KOI8-R", "IBMPC", "Åα"},
        {"LATIN-1", "IBMPC", "Åα"},
        {"UTF-8", "IBMPC", "Åα"},
        // A message that names its code page keeps it.
        {"CP866", "CP437", "Åα"},
    };
    for (const auto& c : cases) {
        Decoder d(nullptr, c.fallback);
        ASSERT_EQ(d.opened, DECODER_OK) << c.fallback;
        EXPECT_EQ(d.message(c.charset, "\x8f\xe0"), c.utf8) << c.fallback << " " << c.charset;
    }
}

// Line feeds stay where they are, whatever the charset makes of the bytes
// around them: a character is never completed across one.
TEST(Decoder, LineBreaksStay)
{
    Decoder d;
    ASSERT_EQ(d.opened, DECODER_OK);
    EXPECT_EQ(d.message("CP866", "\x8f\xe0\xa8\xa2\xa5\xe2\n\nline\n\x8f\n"), "Привет\n\nline\nП\n");
    EXPECT_EQ(d.message("UTF-8", "\xd0\n\xb0\n"), FFFD + "\n" + FFFD + "\n");
    EXPECT_EQ(d.message("UTF-8", "да\nнет\n\n"), "да\nнет\n\n");
    // Mixed lines of one CP866 message: ASCII, Cyrillic, pseudographics.
    EXPECT_EQ(d.message("CP866", " AB> \xad\xa5\xe2\n\xc9\xcd\xbb\nplain\n"), " AB> нет\n╔═╗\nplain\n");
    // An EBCDIC code page has its line feed at 0x25 (and NEL at 0x15): a
    // message that names one must not make lines of its own. By the table
    // (single-byte) and through iconv (a multi-byte EBCDIC set).
    EXPECT_EQ(d.message("CP037", "\x81\x25\x82\n"), "a" + FFFD + "b\n");
    EXPECT_EQ(d.message("IBM930", "\x25\n"), FFFD + "\n");
}

// A piece that ends inside a character leaves it for the next piece of the
// same message; at the message's end it is undecodable.
TEST(Decoder, CharacterAcrossPieces)
{
    Decoder d;
    ASSERT_EQ(d.opened, DECODER_OK);
    ASSERT_EQ(decoder_start_message(&d.decoder, "UTF-8"), DECODER_OK);
    std::string text = "при";  // d0 bf d1 80 d0 b8
    EXPECT_EQ(d.piece(text.substr(0, 3), false), "п");
    EXPECT_EQ(d.piece("", false), "");
    EXPECT_EQ(d.piece(text.substr(3), true), "ри");

    ASSERT_EQ(decoder_start_message(&d.decoder, "UTF-8"), DECODER_OK);
    EXPECT_EQ(d.piece("\xe2\x82", false), "");
    EXPECT_EQ(d.piece("", true), FFFD + FFFD);
    // The next message starts clean.
    EXPECT_EQ(d.message("UTF-8", "\xac"), FFFD);
}

// Into a target that is not UTF-8: what it cannot hold becomes '?', one for
// each character (or undecodable byte).
TEST(Decoder, TargetOtherThanUtf8)
{
    Decoder d("KOI8-R", "CP866");
    ASSERT_EQ(d.opened, DECODER_OK);
    EXPECT_EQ(d.message(nullptr, "\x8f\xe0\xa8\xa2\xa5\xe2\n"), "\xf0\xd2\xc9\xd7\xc5\xd4\n");
    EXPECT_EQ(d.message("CP437", "a\xe0z"), "a?z");          // α
    EXPECT_EQ(d.message("UTF-8", "\xce\xb1-\xe2\x82\xac-\xff-да\n"), "?-?-?-\xc4\xc1\n");
    EXPECT_EQ(d.message("CP1251", "\x98"), "?");
}

// Long pieces of single-byte charsets, where most blocks of 16 bytes are
// decoded 16 at a time and some hold bytes that go one by one: the same as
// iconv gives byte by byte, in a room of exactly the bound.
TEST(Decoder, LongPiecesDecodeAsIconvDoesByteByByte)
{
    for (const char* charset : {"CP866", "CP1251", "ISO-8859-1", "KOI8-R", "CP437"}) {
        iconv_t reference = iconv_open("UTF-8", charset);
        ASSERT_NE(reference, reinterpret_cast<iconv_t>(-1)) << charset;
        std::string bytes[256];
        for (int b = 0; b < 256; ++b) {
            char in = static_cast<char>(b);
            char out[8];
            char* from = &in;
            char* to = out;
            size_t left = 1;
            size_t room = sizeof out;
            iconv(reference, nullptr, nullptr, nullptr, nullptr);
            bool ok = iconv(reference, &from, &left, &to, &room) != static_cast<size_t>(-1);
            bytes[b] = ok && to > out && (b == '\n' || std::string(out, to) != "\n") ? std::string(out, to) : FFFD;
        }
        iconv_close(reference);
        Decoder d(nullptr, charset);
        ASSERT_EQ(d.opened, DECODER_OK) << charset;
        uint32_t state = 9;
        for (size_t length : {size_t(15), size_t(16), size_t(17), size_t(1000), size_t(4099)}) {
            std::string in;
            std::string expected;
            while (in.size() < length) {
                state = state * 1103515245u + 12345u;
                // Mostly letters of the upper half and ASCII; now and then
                // any byte at all.
                int b = (state >> 24) % 16 == 0 ? int(state >> 8) & 0xff
                        : (state >> 20) % 2 == 0 ? 0x80 + int(state >> 9) % 0x30
                                                 : 'a' + int(state >> 10) % 26;
                in += static_cast<char>(b);
                expected += bytes[b];
            }
            EXPECT_EQ(d.message(nullptr, in), expected) << charset << " " << length;
        }
    }
}

// A room smaller than the bound is refused, never overrun.
TEST(Decoder, RoomTooSmall)
{
    Decoder d;
    ASSERT_EQ(d.opened, DECODER_OK);
    const std::string cyrillic = "\x8f\xe0\xa8\xa2\xa5\xe2";
    std::vector<char> out(5);
    ASSERT_EQ(decoder_start_message(&d.decoder, "CP866"), DECODER_OK);
    EXPECT_EQ(decode_text(&d.decoder, cyrillic.data(), cyrillic.size(), true, out.data(), out.size()),
              DECODER_NO_ROOM);
    ASSERT_EQ(decoder_start_message(&d.decoder, "UTF-8"), DECODER_OK);
    const std::string utf8 = "привет";
    EXPECT_EQ(decode_text(&d.decoder, utf8.data(), utf8.size(), true, out.data(), out.size()),
              DECODER_NO_ROOM);
}

}  // namespace
