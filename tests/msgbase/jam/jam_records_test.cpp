// The JAM records, byte for byte, the CRC the format keys names with, and
// the conversions of dates, attributes and addresses.
#include "msgbase/jam/jam_store.h"
#include "support/msg_layer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Makes repeatable test bytes in which neighbours differ by 37 or 38 modulo 256, so two swapped
// neighbours show. For seed 1 the bytes start 101, 138, and byte 8 is (296 + 101 + 1) & 0xFF =
// 142.
std::vector<unsigned char> pattern_bytes(size_t size, unsigned seed)
{
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>((i * 37 + seed * 101 + (i >> 3)) & 0xFF);
    return bytes;
}

// decode then encode gives the same bytes back: no field is lost or moved.
template <typename Record, size_t Size>
void expect_round_trip(void (*decode)(const unsigned char*, Record*),
                       void (*encode)(const Record*, unsigned char*), const char* name)
{
    // A byte the encoder skips stays 0 in the output, which would go unnoticed where the pattern
    // is 0 too. The next seed shifts each byte by 101, so such a byte is not 0 in all patterns.
    for (unsigned seed = 0; seed < 4; ++seed) {
        std::vector<unsigned char> bytes = pattern_bytes(Size, seed);
        Record record;
        // The pattern is no valid record, so the decoders must take the bytes as they are, a wrong
        // signature included; judging them is left to the callers.
        decode(bytes.data(), &record);
        std::vector<unsigned char> again(Size, 0);
        encode(&record, again.data());
        EXPECT_EQ(again, bytes) << name << " seed " << seed;
    }
}

}  // namespace

TEST(JamRecords, EveryRecordRoundTrips)
{
    // The whole record size is compared, so bytes the store has no use for must also pass through
    // decode and encode unchanged. Otherwise rewriting a header would wipe what other software
    // keeps there.
    expect_round_trip<JamBaseHeader, JAM_BASE_HEADER_SIZE>(decode_jam_base_header,
                                                           encode_jam_base_header, "base header");
    expect_round_trip<JamMessageHeader, JAM_MESSAGE_HEADER_SIZE>(
        decode_jam_message_header, encode_jam_message_header, "message header");
    expect_round_trip<JamSubfieldHeader, JAM_SUBFIELD_HEADER_SIZE>(
        decode_jam_subfield_header, encode_jam_subfield_header, "subfield header");
    expect_round_trip<JamIndexRecord, JAM_INDEX_RECORD_SIZE>(decode_jam_index_record,
                                                             encode_jam_index_record, "index record");
    expect_round_trip<JamLastRead, JAM_LASTREAD_RECORD_SIZE>(decode_jam_lastread,
                                                             encode_jam_lastread, "lastread");
}

// The fields land where the format puts them: the worked example of a base
// with one message (a header record, its index record).
TEST(JamRecords, FieldsAtTheirOffsets)
{
    // A round trip cannot notice a field that decoder and encoder both misplace in the same way;
    // fixed bytes can. Numbers are stored low byte first: 0x47 is the subfield length 71, and 00
    // 10 5E 5F is 0x5F5E1000, the date 1600000000.
    const unsigned char record[JAM_MESSAGE_HEADER_SIZE] = {
        0x4A, 0x41, 0x4D, 0x00, 0x01, 0x00, 0x00, 0x00, 0x47, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0xE8, 0xA6, 0x56, 0x68, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x5E, 0x5F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x5E, 0x5F,
        0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x22, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
    JamMessageHeader header;
    decode_jam_message_header(record, &header);
    EXPECT_EQ(header.signature, JAM_SIGNATURE);
    EXPECT_EQ(header.revision, 1);
    EXPECT_EQ(header.subfield_length, 71u);
    EXPECT_EQ(header.msgid_crc, 0x6856A6E8u);
    EXPECT_EQ(header.reply_crc, JAM_NONE);
    EXPECT_EQ(header.date_written, 1600000000u);
    EXPECT_EQ(header.date_processed, 1600000000u);
    EXPECT_EQ(header.message_number, 1u);
    EXPECT_EQ(header.attribute, JAM_MSG_LOCAL | JAM_MSG_TYPEECHO);
    EXPECT_EQ(header.text_length, 34u);
    EXPECT_EQ(header.password_crc, JAM_NONE);
    // Ties the stored field to the CRC function: the MSGID value alone is hashed, 16 bytes without
    // a kludge name or a NUL.
    EXPECT_EQ(jam_crc("2:280/1 5f5e1000", 16), header.msgid_crc);

    const unsigned char slot[JAM_INDEX_RECORD_SIZE] = {0x22, 0x8E, 0xE7, 0xC4, 0x00, 0x04, 0x00, 0x00};
    JamIndexRecord index;
    decode_jam_index_record(slot, &index);
    EXPECT_EQ(index.user_crc, jam_crc("all", 3));
    // 00 04 00 00 is 0x400, or 1024.
    EXPECT_EQ(index.header_offset, 1024u);
}

TEST(JamRecords, CrcHasNoFinalComplementAndFoldsOnlyAsciiLetters)
{
    // CRC-32 as commonly published gives 0xCBF43926 for "123456789"; without the final complement
    // it is 0x340BC6D9. The register starts at all ones, so empty input returns 0xFFFFFFFF, the
    // same value as JAM_NONE.
    struct Case {
        std::string bytes;
        uint32_t crc;
    } cases[] = {
        {"", 0xFFFFFFFFu},
        {"123456789", 0x340BC6D9u},
        {"All", 0xC4E78E22u},
        {"all", 0xC4E78E22u},
        {"Sysop", 0x754FADB6u},
        {"2:5063/88 5241c4c9", 0xA0CC4A9Du},
    };
    for (const Case& c : cases)
        EXPECT_EQ(jam_crc(c.bytes.data(), c.bytes.size()), c.crc) << c.bytes;
    // Bytes above 127 are not folded: an upper-case Cyrillic letter of CP866
    // keys differently from its lower-case form.
    EXPECT_NE(jam_crc("\x80", 1), jam_crc("\xA0", 1));
}

// A time of 0 stands for no date and gives an empty text. The packed form starts in 1980, so one
// second earlier packs to zeros while the text still shows the date. In the last check month 15
// becomes 12, day 0 becomes 1, and a time of 0xFFFF, which is 31:63:62, becomes 23:59:58.
TEST(JamConvert, DatesBetweenSecondsAndThePackedForm)
{
    struct Case {
        // Unsigned on purpose: the row for the year 2100 holds 4102444800, more than a signed
        // 32-bit number can.
        uint32_t seconds;
        PackedDateTime packed;
        const char* text;
    } cases[] = {
        {0, {0, 0}, ""},
        {315532800, packed_date(1, 1, 1980, 0, 0, 0), "01 Jan 80  00:00:00"},
        {951782400 + 86399, packed_date(29, 2, 2000, 23, 59, 58), "29 Feb 00  23:59:59"},
        {1600000000, packed_date(13, 9, 2020, 12, 26, 40), "13 Sep 20  12:26:40"},
        {4102444800u, packed_date(1, 1, 2100, 0, 0, 0), "01 Jan 00  00:00:00"},
        {315532799, {0, 0}, "31 Dec 79  23:59:59"},  // before the packed form's first year
    };
    for (const Case& c : cases) {
        PackedDateTime packed = jam_packed_date(c.seconds);
        EXPECT_EQ(packed.date, c.packed.date) << c.seconds;
        EXPECT_EQ(packed.time, c.packed.time) << c.seconds;
        // The text takes exactly 20 bytes, 19 characters and the NUL.
        char text[20];
        jam_date_text(c.seconds, text, sizeof text);
        EXPECT_STREQ(text, c.text);
        // Rows that pack to zeros have lost their time and cannot be converted back.
        if (c.packed.date != 0) {
            // The packed form drops the odd second: 951868799 comes back as 951868798.
            EXPECT_EQ(jam_seconds(c.packed), c.seconds - c.seconds % 2) << c.seconds;
        }
    }
    EXPECT_EQ(jam_seconds({0, 0x1234}), 0u);  // no date
    // Fields out of range are brought into range, not wrapped.
    EXPECT_EQ(jam_seconds({static_cast<uint16_t>((20 << 9) | (15 << 5) | 0), 0xFFFF}),
              jam_seconds(packed_date(1, 12, 2000, 23, 59, 58)));
}

TEST(JamConvert, AttributesMapWhereBothHaveTheBit)
{
    // *.MSG bits: private, crash, received, sent, file attached, in transit,
    // orphan, kill/sent, local, hold, file request, receipt request.
    const uint32_t msg_bits = 0x0001 | 0x0002 | 0x0004 | 0x0008 | 0x0010 | 0x0020 | 0x0040 |
                              0x0080 | 0x0100 | 0x0200 | 0x0800 | 0x1000;
    const uint32_t jam_bits = JAM_MSG_PRIVATE | JAM_MSG_CRASH | JAM_MSG_READ | JAM_MSG_SENT |
                              JAM_MSG_FILEATTACH | JAM_MSG_INTRANSIT | JAM_MSG_ORPHAN |
                              JAM_MSG_KILLSENT | JAM_MSG_LOCAL | JAM_MSG_HOLD | JAM_MSG_FILEREQUEST |
                              JAM_MSG_RECEIPTREQ;
    // The first two checks convert the whole set at once, so they would pass even if one direction
    // had two of its bits crossed; the loop at the end finds that.
    EXPECT_EQ(jam_attributes_of(msg_bits), jam_bits);
    EXPECT_EQ(jam_msg_attributes(jam_bits), msg_bits);
    EXPECT_EQ(jam_mapped_bits(), jam_bits);
    // Bits with no counterpart are dropped either way.
    EXPECT_EQ(jam_msg_attributes(JAM_MSG_DIRECT | JAM_MSG_TYPEECHO | JAM_MSG_DELETED | 0x04000000), 0u);
    EXPECT_EQ(jam_attributes_of(0x0400 | 0x2000 | 0x4000 | 0x8000 | 0x10000), 0u);
    // Takes each of the 32 bits through both conversions; the loop ends when the shift pushes the
    // last bit out and leaves 0. A mapped bit must return as itself: JAM_MSG_LOCAL becomes 0x0100
    // and then JAM_MSG_LOCAL again. An unmapped one must give 0.
    for (uint32_t bit = 1; bit != 0; bit <<= 1)
        EXPECT_EQ(jam_attributes_of(jam_msg_attributes(bit)), bit & jam_bits) << bit;
}

// Zone and point may be left out and become 0, a domain is dropped, and spaces around the address
// are ignored. A number that is too large or has other characters behind it fails the whole
// address; nothing is wrapped or half accepted.
TEST(JamConvert, Addresses)
{
    struct Case {
        const char* text;
        bool parsed;
        NetAddress address;
        // Not always the input again: a missing zone is written out as "0:", and a point of 0 is
        // left off. Null marks the rows that do not parse.
        const char* formatted;
    } cases[] = {
        {"2:5020/1042", true, {2, 5020, 1042, 0}, "2:5020/1042"},
        {"2:5020/1042.5", true, {2, 5020, 1042, 5}, "2:5020/1042.5"},
        {"2:5020/1042.5@fidonet", true, {2, 5020, 1042, 5}, "2:5020/1042.5"},
        {" 5030/7 ", true, {0, 5030, 7, 0}, "0:5030/7"},
        {"2:5020", false, {0, 0, 0, 0}, nullptr},
        {"2:70000/1", false, {0, 0, 0, 0}, nullptr},
        {"user@host", false, {0, 0, 0, 0}, nullptr},
        {"2:5020/1x", false, {0, 0, 0, 0}, nullptr},
        {"", false, {0, 0, 0, 0}, nullptr},
    };
    for (const Case& c : cases) {
        // Left unset on purpose of the comparison below, which also runs for the rows that fail:
        // the parser must store zeros in the address even when it returns false.
        NetAddress address;
        EXPECT_EQ(jam_parse_address(c.text, std::strlen(c.text), &address), c.parsed) << c.text;
        EXPECT_EQ(describe_header(make_header("", "", "", address)),
                  describe_header(make_header("", "", "", c.address)))
            << c.text;
        if (c.formatted != nullptr) {
            char text[32];
            // The returned length bounds the string, so the check does not depend on a NUL behind
            // the text.
            size_t length = jam_format_address(c.address, text);
            EXPECT_EQ(std::string(text, length), c.formatted);
        }
    }
}
