// *.MSG header conversion: the stored header to the layer's record and back,
// the date texts and their scans, and the address lines that carry zones and
// points.
#include "msgbase/file_services.h"
#include "msgbase/msg/msg_store.h"
#include "support/msg_fixture.h"
#include "support/msg_layer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Tests compare dates through this text so that a failure prints readable values. The date word
// holds the year since 1980 in its top seven bits, then four bits of month and five of day. The
// time word holds five bits of hour, six of minute and five of halved seconds. Nothing is range
// checked, so hour 31 or second 62 is shown as it stands.
std::string show(PackedDateTime d)
{
    char text[64];
    std::snprintf(text, sizeof text, "%u-%02u-%02u %02u:%02u:%02u", 1980 + (d.date >> 9),
                  (d.date >> 5) & 15u, d.date & 31u, d.time >> 11u, (d.time >> 5) & 63u,
                  (d.time & 31u) * 2);
    return text;
}

// The point is printed even when it is 0, so expected texts need the full form, as in
// "7:100/200.0".
std::string show(const NetAddress& a)
{
    return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node) + "." +
           std::to_string(a.point);
}

// The stored header that the fixture builder writes for a description.
MsgFileHeader stored_from(const MsgDescription& description)
{
    std::string bytes = stored_header_bytes(description);
    MsgFileHeader stored;
    decode_msg_file_header(reinterpret_cast<const unsigned char*>(bytes.data()), &stored);
    return stored;
}

// The 190 bytes that header_to_stored makes of a header.
std::string stored_bytes_of(const MessageHeader& header)
{
    MsgFileHeader stored;
    header_to_stored(&header, &stored);
    unsigned char bytes[MSG_STORED_HEADER_SIZE];
    encode_msg_file_header(&stored, bytes);
    // The length is passed because the header contains zero bytes; building the string from the
    // pointer alone would stop at the first of them.
    return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

}  // namespace

TEST(MsgHeader, DateTextsAndTheirScans)
{
    // A text that cannot be scanned gives this date: day 1, month 1, year offset 0, which packs to
    // 0x0021 with a time of 0.
    const PackedDateTime default_date = packed_date(1, 1, 1980, 0, 0, 0);
    struct Case {
        std::string text;
        PackedDateTime date;
    };
    // Day numbers keep five bits: 99999 is 3124 * 32 + 31, so it becomes 31, and -1 has all bits
    // set, so it is 31 as well. Years up to 2107 fit the seven-bit offset (127). The 108 expected
    // for 2108 is the low seven bits of 2108 - 80 = 2028, and it shows as 2088.
    const Case cases[] = {
        {"12 Mar 93  14:05:07", packed_date(12, 3, 1993, 14, 5, 6)},  // seconds are kept halved
        {"12 Mar 93 14:05", packed_date(12, 3, 1993, 14, 5, 0)},
        {"Fri 12 Mar 93 14:05", packed_date(12, 3, 1993, 14, 5, 0)},  // a weekday first
        {"03/12/93 14:05:07", packed_date(12, 3, 1993, 14, 5, 6)},    // month first
        {"12 MAR 93 14:05:07", packed_date(12, 3, 1993, 14, 5, 6)},
        {"12 mar 93 14:05:07", packed_date(12, 3, 1993, 14, 5, 6)},
        {"1 March 93 14:05:07", packed_date(1, 1, 1993, 14, 5, 6)},  // no month name: January
        {"12 Xyz 93 14:05:07", packed_date(12, 1, 1993, 14, 5, 6)},
        {"5 Dec 5 1:02:03", packed_date(5, 12, 2005, 1, 2, 2)},  // two-digit years: 1980 to 2079
        {"05 Mar 26  10:00:00", packed_date(5, 3, 2026, 10, 0, 0)},
        {"1 Jan 79 0:0:0", packed_date(1, 1, 2079, 0, 0, 0)},
        {"1 Jan 80 0:0:0", packed_date(1, 1, 1980, 0, 0, 0)},
        {"1 Jan 1993 00:00:00", packed_date(1, 1, 1993, 0, 0, 0)},
        {"1 Jan 2107 00:00:00", packed_date(1, 1, 2107, 0, 0, 0)},
        {"1 Jan 2108 00:00:00", {static_cast<uint16_t>(1 | (1 << 5) | (108 << 9)), 0}},  // low bits
        {"+1 Jan 93 0:0:0", packed_date(1, 1, 1993, 0, 0, 0)},
        {"99999 Feb 93 1:2:4", packed_date(31, 2, 1993, 1, 2, 4)},     // numbers keep their low bits
        {"-1 Feb 93 1:2:4", packed_date(31, 2, 1993, 1, 2, 4)},
        {"12 Mar 93 14:", default_date},
        {"12 Mar", default_date},
        {"nonsense", default_date},
        {"12/03", default_date},
    };
    for (const Case& c : cases) {
        // The zeroed buffer supplies the closing NUL. The copy below has no bounds check, so a
        // case text may have at most DATE_TEXT_SIZE - 1 characters.
        char text[DATE_TEXT_SIZE] = {};
        std::memcpy(text, c.text.data(), c.text.size());
        // No case expects this value, so a scan that returns without setting the date fails the
        // comparison.
        PackedDateTime date = {0xFFFF, 0xFFFF};
        parse_date_text(text, &date);
        EXPECT_EQ(show(date), show(c.date)) << c.text;
        EXPECT_EQ(std::string(text), c.text);  // only an empty text is changed
    }
}

// The field is read as 20 bytes whether or not it holds a NUL.
TEST(MsgHeader, ADateTextWithoutItsNulIsReadWithinItsField)
{
    for (const char* text : {"12 Mar 93  14:05:07x", "99999999999999999999", "12 Mar 93 14:05:07  "}) {
        // A heap block of exactly the field's size lets a memory checker such as AddressSanitizer
        // report a read past the end. The literal itself would hide one, because a NUL follows its
        // 20 characters.
        std::unique_ptr<char[]> field(new char[DATE_TEXT_SIZE]);
        std::memcpy(field.get(), text, DATE_TEXT_SIZE);
        PackedDateTime date;
        parse_date_text(field.get(), &date);
        // Twenty digits run together have no month or time to scan, so the default date is
        // expected. The other two texts hold a full date, and the "x" or the blanks after the
        // seconds do not spoil it.
        if (text[0] == '9') {
            EXPECT_EQ(show(date), show(packed_date(1, 1, 1980, 0, 0, 0)));
        } else {
            EXPECT_EQ(show(date), show(packed_date(12, 3, 1993, 14, 5, 6))) << text;
        }
    }
}

TEST(MsgHeader, AnEmptyDateTextGetsTheCurrentTime)
{
    char text[DATE_TEXT_SIZE] = {};
    PackedDateTime date;
    // An empty text has two effects: the date returned is the default one, while the text buffer
    // itself is filled with the current time. The second parse further down then reads that filled
    // text.
    parse_date_text(text, &date);
    EXPECT_EQ(show(date), show(packed_date(1, 1, 1980, 0, 0, 0)));
    std::string filled(text);
    // There is one space before the time here, hence 18 characters. The texts that
    // header_to_stored makes have two spaces and are 19 long.
    ASSERT_EQ(filled.size(), 18u) << filled;  // "05 Mar 93 14:07:09"
    for (size_t digit : {0u, 1u, 7u, 8u, 10u, 11u, 13u, 14u, 16u, 17u})
        EXPECT_TRUE(filled[digit] >= '0' && filled[digit] <= '9') << filled;
    EXPECT_EQ(filled.substr(2, 1) + filled.substr(6, 1) + filled.substr(9, 1), "   ");
    EXPECT_EQ(filled.substr(12, 1) + filled.substr(15, 1), "::");
    // Only the day is compared, since the clock may have moved on by some seconds since the text
    // was filled.
    PackedDateTime now = current_packed_time();
    parse_date_text(text, &date);
    EXPECT_EQ(date.date, now.date) << filled;  // the same day, unless midnight passed
}

TEST(MsgHeader, WhichPackedDatesAreValid)
{
    struct Case {
        PackedDateTime date;
        bool valid;
    };
    // Five bits can hold hours up to 31 and six bits minutes up to 63, so 24 and 60 can turn up in
    // a packed time and must be refused. The year limit lies between 2030 and 2031.
    const Case cases[] = {
        {packed_date(12, 3, 1993, 14, 5, 6), true},
        {packed_date(0, 3, 1993, 14, 5, 6), false},   // no day
        {packed_date(1, 0, 2030, 23, 59, 62), true},  // month and seconds are not looked at
        {packed_date(1, 1, 2031, 0, 0, 0), false},
        {packed_date(1, 1, 1990, 24, 0, 0), false},
        {packed_date(1, 1, 1990, 0, 60, 0), false},
        {{0, 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(packed_date_valid(c.date), c.valid) << show(c.date);
}

TEST(MsgHeader, StoredToHeader)
{
    // Both addresses below take their zone from this default, as the description gives none.
    DefaultZone zone(7);
    const PackedDateTime written = packed_date(12, 3, 1993, 14, 5, 6);
    const PackedDateTime arrived = packed_date(13, 3, 1993, 1, 2, 4);
    // The sender and subject are longer than their fields of 36 and 72 bytes, so they come out as
    // 35 and 71 characters plus a NUL. The cost is 65535 - 5 = 65530, the 16-bit complement of the
    // 5 in times_read, and this pairing is what marks that 5 as a point.
    MsgDescription d = {.from = std::string(40, 'F'), .to = "To", .subject = std::string(80, 'S'),
                        .date_text = "not a date", .times_read = 5, .destination_node = 200,
                        .origin_node = 9, .cost = 65530, .origin_net = 250, .destination_net = 100,
                        .written_date = written.date, .written_time = written.time,
                        .arrived_date = arrived.date, .arrived_time = arrived.time,
                        .reply_to = 65535, .attribute = 0x8181, .next_reply = 42};
    MsgFileHeader stored = stored_from(d);
    MessageHeader h;
    // The filler makes untouched fields visible: replies 1 to 9 and spare_field have no source in
    // the stored header and must be set to 0 by the conversion.
    std::memset(&h, 0x5A, sizeof h);
    stored_to_header(&stored, &h);
    EXPECT_EQ(std::string(h.sender), std::string(35, 'F'));
    EXPECT_EQ(std::string(h.recipient), "To");
    EXPECT_EQ(std::string(h.subject), std::string(71, 'S'));
    EXPECT_EQ(show(h.origin), "7:250/9.5");  // times read 5, cost its complement: point 5
    EXPECT_EQ(show(h.destination), "7:100/200.0");
    EXPECT_EQ(show(h.written_at), show(written));  // valid packed dates are kept
    EXPECT_EQ(show(h.arrived_at), show(arrived));
    EXPECT_EQ(std::string(h.text_date), "not a date");
    EXPECT_EQ(h.reply_to, 65535u);
    EXPECT_EQ(h.replies[0], 42u);
    for (int i = 1; i < 10; ++i)
        EXPECT_EQ(h.replies[i], 0u);
    EXPECT_EQ(h.attributes, 0x8181u);
    EXPECT_EQ(h.spare_field, 0);

    d.cost = 0;  // not the complement: no point
    stored = stored_from(d);
    // The same header is used again with point 5 still in it, so the conversion has to write the 0
    // and not just skip the point.
    stored_to_header(&stored, &h);
    EXPECT_EQ(h.origin.point, 0);

    // Fields that fill their whole width lose their last byte.
    std::string bytes = stored_header_bytes({.date_text = ""});
    // The encoded bytes are overwritten directly to get fields without a NUL: the sender's 36
    // bytes at offset 0, and the date text's 20 bytes at 144, which is 36 + 36 + 72.
    std::memset(bytes.data(), 'N', 36);
    std::memset(bytes.data() + 144, '9', 20);
    decode_msg_file_header(reinterpret_cast<const unsigned char*>(bytes.data()), &stored);
    stored_to_header(&stored, &h);
    EXPECT_EQ(std::string(h.sender), std::string(35, 'N'));
    EXPECT_EQ(std::string(h.text_date), std::string(19, '9'));
    EXPECT_EQ(show(h.written_at), show(packed_date(1, 1, 1980, 0, 0, 0)));
}

TEST(MsgHeader, InvalidPackedDatesAreParsedFromTheText)
{
    // Each packed date fails for another reason. The written date 0 has day 0; the arrival date
    // 0x21 is a proper 1 January 1980, but its hour is 24. Both then fall back to the one date
    // text.
    MsgFileHeader stored = stored_from({.date_text = "12 Mar 93  14:05:07", .written_date = 0,
                                        .arrived_date = 0x21, .arrived_time = 24 << 11});
    MessageHeader h;
    stored_to_header(&stored, &h);
    EXPECT_EQ(show(h.written_at), show(packed_date(12, 3, 1993, 14, 5, 6)));
    EXPECT_EQ(show(h.arrived_at), show(packed_date(12, 3, 1993, 14, 5, 6)));

    // An empty text: written is the default date, the text becomes the
    // current time, and the arrival date is parsed from that.
    stored = stored_from({.date_text = ""});
    stored_to_header(&stored, &h);
    EXPECT_EQ(show(h.written_at), show(packed_date(1, 1, 1980, 0, 0, 0)));
    EXPECT_EQ(std::strlen(h.text_date), 18u);
    // The conversion also writes the generated text into the stored header it is given, so its
    // input does not stay unchanged when the date text is empty.
    EXPECT_EQ(std::string(stored.date_text), std::string(h.text_date));
    EXPECT_TRUE(packed_date_valid(h.arrived_at)) << show(h.arrived_at);
}

TEST(MsgHeader, HeaderToStored)
{
    DefaultZone zone(1);
    MessageHeader h = {};
    std::memset(h.sender, 'F', sizeof h.sender);  // no NUL: cut to 35
    std::strcpy(h.recipient, "To");
    std::strcpy(h.subject, "Subject");
    // Only the origin's point is stored: 3 goes to times_read and 65535 - 3 = 0xFFFC to cost. The
    // zones and the destination's point 7 do not appear in the expected bytes; write_address_lines
    // puts such parts into text lines.
    h.origin = {2, 250, 9, 3};
    h.destination = {1, 100, 200, 7};
    h.written_at = packed_date(12, 3, 1993, 14, 5, 6);
    h.arrived_at = {0x1234, 0x5678};
    h.reply_to = 0x12345;  // low 16 bits
    h.replies[0] = 0x10042;
    h.replies[1] = 9;  // not stored
    h.attributes = 0x10101;
    h.spare_field = 77;
    // All 190 bytes are compared, and stored_bytes_of passes an uninitialised MsgFileHeader, so
    // header_to_stored has to set every field itself. Wide values lose their upper half: 0x12345
    // is stored as 0x2345 and 0x10042 as 0x0042.
    EXPECT_EQ(stored_bytes_of(h),
              stored_header_bytes({.from = std::string(35, 'F'), .to = "To", .subject = "Subject",
                                   .date_text = "12 Mar 93  14:05:06", .times_read = 3,
                                   .destination_node = 200, .origin_node = 9, .cost = 0xFFFC,
                                   .origin_net = 250, .destination_net = 100,
                                   .written_date = h.written_at.date, .written_time = h.written_at.time,
                                   .arrived_date = 0x1234, .arrived_time = 0x5678, .reply_to = 0x2345,
                                   .attribute = 0x0101, .next_reply = 0x0042}));

    // The date text, when none is given, is made from the written date.
    struct Case {
        PackedDateTime written;
        std::string text_date;
        std::string stored;
    };
    // Day 0 is written as 01 and a month outside 1 to 12 as Jan, but hours and minutes are not
    // corrected. With all bits set the fields are day 31, month 15, year 1980 + 127 = 2107, hour
    // 31, minute 63 and second 31 * 2 = 62, which gives the last text.
    const Case cases[] = {
        {packed_date(12, 3, 1993, 14, 5, 6), "", "12 Mar 93  14:05:06"},
        {packed_date(12, 3, 1993, 14, 5, 6), "given", "given"},
        {packed_date(12, 3, 1993, 14, 5, 6), std::string(20, 'T'), std::string(19, 'T')},
        {packed_date(0, 0, 1980, 0, 0, 0), "", "01 Jan 80  00:00:00"},
        {packed_date(9, 13, 2000, 1, 2, 4), "", "09 Jan 00  01:02:04"},  // no month 13: January
        {packed_date(9, 15, 2000, 1, 2, 4), "", "09 Jan 00  01:02:04"},
        {packed_date(9, 12, 2107, 1, 2, 4), "", "09 Dec 07  01:02:04"},
        {{0xFFFF, 0xFFFF}, "", "31 Jan 07  31:63:62"},
    };
    for (const Case& c : cases) {
        h.written_at = c.written;
        // The header is shared by all cases. Text left over from the case before would count as a
        // given date text and keep the written date from being used.
        std::memset(h.text_date, 0, sizeof h.text_date);
        std::memcpy(h.text_date, c.text_date.data(), c.text_date.size());
        MsgFileHeader stored;
        header_to_stored(&h, &stored);
        // The length is bounded so that a field without a NUL fails the test and is not read past
        // its end.
        EXPECT_EQ(std::string(stored.date_text, strnlen(stored.date_text, DATE_TEXT_SIZE)), c.stored);
        EXPECT_EQ(stored.date_text[DATE_TEXT_SIZE - 1], '\0');
    }
}

TEST(MsgHeader, NetAddresses)
{
    struct Case {
        std::string text;
        std::string address;  // from 99:99/99.99
    };
    // Parts missing from the text keep their earlier value, and the scan ends at a space. Numbers
    // keep 16 bits: 70000 - 65536 = 4464, and -1 becomes 65535. A dot with no digits after it sets
    // the point to 0, and a text without digits sets the node to 0.
    const Case cases[] = {
        {"2:250/9.3", "2:250/9.3"},
        {"250/9", "99:250/9.99"},
        {"9", "99:99/9.99"},
        {".5", "99:99/99.5"},
        {"1:2/3.", "1:2/3.0"},
        {"2:", "2:99/99.99"},
        {"2::250/9", "2:250/9.99"},
        {"2:250/9 1:100/200", "2:250/9.99"},
        {"70000:1/2", "4464:1/2.99"},
        {"-1:1/2", "65535:1/2.99"},
        {"", "99:99/99.99"},
        {"x", "99:99/0.99"},
    };
    for (const Case& c : cases) {
        NetAddress a = {99, 99, 99, 99};
        parse_net_address(c.text.c_str(), &a.zone, &a.net, &a.node, &a.point);
        EXPECT_EQ(show(a), c.address) << c.text;
    }
    NetAddress a = {99, 99, 99, 99};
    // A null pointer means the caller does not want that part. It is still scanned, so the parts
    // after it land in the right place.
    parse_net_address("2:250/9.3", nullptr, &a.net, nullptr, &a.point);
    EXPECT_EQ(show(a), "99:250/99.3");
}

TEST(MsgHeader, TakingAndRemovingKludges)
{
    const char* control = "\x01INTL 1:2/3 4:5/6\x01MSGID: x\x01INTL 7:7/7 7:7/7";
    // Of two INTL lines the first is returned, without its leading byte 1 and ending before the
    // next one. The result is allocated and the caller must release it with mb_free.
    char* line = take_kludge(control, "INTL");
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "INTL 1:2/3 4:5/6");
    mb_free(line);
    EXPECT_EQ(take_kludge("\x01MSGID: INTL\x01INTL 1:1/1 1:1/1", "INTL"), nullptr);  // first is inside a line
    EXPECT_EQ(take_kludge("INTL 1:1/1 1:1/1", "INTL"), nullptr);
    EXPECT_EQ(take_kludge("\x01MSGID: x", "INTL"), nullptr);

    struct Case {
        std::string control;
        std::string left;
    };
    // The literals are split after \x01 because F is a hex digit and would otherwise become part
    // of the escape. The first row loses both FMPT lines. In the second the name first occurs
    // inside another line, and the real FMPT line after it is kept too.
    const Case cases[] = {
        {"\x01" "FMPT 1\x01MSGID: x\x01" "FMPT 2", "\x01MSGID: x"},
        {"\x01MSGID: FMPT\x01" "FMPT 1", "\x01MSGID: FMPT"},
        {"\x01" "FMPT", ""},
        {"FMPT 1", "FMPT 1"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.control;
        remove_kludge(text.data(), "FMPT");
        // The removal shortens the text in place while the string object keeps its old size, so
        // only the part up to the NUL is compared.
        EXPECT_EQ(std::string(text.c_str()), c.left) << c.control;
    }
}

TEST(MsgHeader, AddressKludgesCompleteTheHeader)
{
    DefaultZone zone(1);
    struct Case {
        NetAddress destination, origin;  // as the stored header gives them
        std::string control;
        std::string destination_after, origin_after, control_after;
    };
    // INTL names the destination first, then the origin. It is applied only when it fits the
    // stored net and node; otherwise it stays in the control text. FMPT sets the origin's point
    // and outranks a point in INTL, so 5 replaces 4. TOPT sets the destination's point, where
    // 70001 keeps 70001 - 65536 = 4465. Lines that were used are removed, even those without a
    // value.
    const Case cases[] = {
        {{1, 250, 1, 0}, {1, 250, 9, 0}, "\x01INTL 2:250/1 2:250/9\x01MSGID: y",
         "2:250/1.0", "2:250/9.0", "\x01MSGID: y"},
        {{1, 250, 2, 0}, {1, 250, 9, 0}, "\x01INTL 2:250/1 2:250/9\x01MSGID: y",  // not ours
         "1:250/2.0", "1:250/9.0", "\x01INTL 2:250/1 2:250/9\x01MSGID: y"},
        {{1, 1, 2, 0}, {1, 3, 4, 0}, "\x01" "FMPT 3\x01TOPT 7", "1:1/2.7", "1:3/4.3", ""},
        {{1, 250, 1, 0}, {1, 250, 9, 0}, "\x01MSGID: INTL 2:250/1 2:250/9\x01INTL 2:250/1 2:250/9",
         "1:250/1.0", "1:250/9.0", "\x01MSGID: INTL 2:250/1 2:250/9\x01INTL 2:250/1 2:250/9"},
        {{1, 250, 1, 0}, {1, 250, 9, 0}, "\x01INTL 2:250/1 2:250/9.4\x01" "FMPT 5",
         "2:250/1.0", "2:250/9.5", ""},
        {{1, 250, 1, 0}, {1, 250, 9, 0}, "\x01INTL", "1:250/1.0", "1:250/9.0", ""},
        {{1, 250, 1, 0}, {1, 250, 9, 0}, "\x01INTL 2:250/1", "2:250/1.0", "1:250/9.0", ""},
        {{1, 5, 6, 0}, {1, 7, 8, 0}, "\x01" "FMPT\x01TOPT 70001", "1:5/6.4465", "1:7/8.0", ""},
        {{1, 5, 6, 0}, {1, 7, 8, 0}, "", "1:5/6.0", "1:7/8.0", ""},
    };
    for (const Case& c : cases) {
        MessageHeader h = {};
        h.destination = c.destination;
        h.origin = c.origin;
        std::string control = c.control;
        EXPECT_TRUE(apply_address_kludges(control.data(), &h));
        EXPECT_EQ(show(h.destination), c.destination_after) << c.control;
        EXPECT_EQ(show(h.origin), c.origin_after) << c.control;
        EXPECT_EQ(std::string(control.c_str()), c.control_after) << c.control;
    }
}

TEST(MsgHeader, RunningOutOfMemoryLeavesHeaderAndControlTextAlone)
{
    // The control text has three address lines, and allocations 1, 2 and 3 fail in turn. A failure
    // at the last one must still leave everything unchanged, so no line may be applied or removed
    // before all of them have been taken.
    for (uint64_t failing = 1; failing <= 3; ++failing) {
        MessageHeader h = {};
        h.destination = {1, 250, 1, 0};
        h.origin = {1, 250, 9, 0};
        const std::string given = "\x01INTL 2:250/1 2:250/9\x01" "FMPT 1\x01TOPT 2";
        std::string control = given;
        set_fault_injection(failing, 0);
        bool applied = apply_address_kludges(control.data(), &h);
        set_fault_injection(0, 0);
        EXPECT_FALSE(applied);
        EXPECT_EQ(std::string(control.c_str()), given);
        EXPECT_EQ(show(h.destination) + " " + show(h.origin), "1:250/1.0 1:250/9.0");
    }
}

TEST(MsgHeader, AddressLinesForAHeader)
{
    DefaultZone zone(1);
    struct Case {
        NetAddress origin, destination;
        std::string lines;
    };
    // INTL is written when either zone differs from the default zone 1, and FMPT or TOPT when the
    // point in question is not 0. The last row has the longest numbers: 42 + 12 + 12 = 66
    // characters, which ADDRESS_LINES_SIZE must have room for.
    const Case cases[] = {
        {{2, 250, 9, 3}, {1, 100, 200, 0}, "\x01INTL 1:100/200 2:250/9\r\x01" "FMPT 3\r"},
        {{1, 250, 9, 0}, {1, 100, 200, 0}, ""},
        {{1, 250, 9, 0}, {1, 100, 200, 7}, "\x01TOPT 7\r"},
        {{1, 250, 9, 0}, {3, 100, 200, 0}, "\x01INTL 3:100/200 1:250/9\r"},
        {{65535, 65535, 65535, 65535}, {65535, 65535, 65535, 65535},
         "\x01INTL 65535:65535/65535 65535:65535/65535\r\x01" "FMPT 65535\r\x01TOPT 65535\r"},
    };
    for (const Case& c : cases) {
        MessageHeader h = {};
        h.origin = c.origin;
        h.destination = c.destination;
        char lines[ADDRESS_LINES_SIZE];
        uint32_t length = write_address_lines(&h, lines);
        // The returned length decides how much is compared, so it must count exactly the bytes of
        // the lines, and 0 when none are needed.
        EXPECT_EQ(std::string(lines, length), c.lines);
    }
}

TEST(MsgHeader, ControlTextToStoredLines)
{
    struct Case {
        std::string control;
        size_t size;
        std::string lines;
    };
    // Each byte 1 starts a line and each line ends with a carriage return. A line starting with
    // "AREA:" loses its byte 1, but "AREA" without the colon keeps it. The size limits the input,
    // not the result: 3 bytes of control text give 4 bytes of output.
    const Case cases[] = {
        {"\x01" "AREA:X\x01MSGID: y", 100, "AREA:X\r\x01MSGID: y\r"},
        {"\x01MSGID: 1:2/3 4\x01PID: Z", 100, "\x01MSGID: 1:2/3 4\r\x01PID: Z\r"},
        {"", 100, ""},
        {"no byte 1", 100, ""},
        {"\x01K\x01", 100, "\x01K\r"},  // a last byte 1 with nothing after it
        {"\x01\x01K", 100, "\x01\r\x01K\r"},
        {"\x01" "ABCDEF", 3, "\x01" "AB\r"},  // no further than the size given
        {"\x01" "AREA", 100, "\x01" "AREA\r"},
    };
    for (const Case& c : cases) {
        // A size of 100 is larger than any of these texts, so there the conversion ends at the
        // NUL. The returned text is allocated, and each round has to free it.
        char* lines = control_to_lines(c.control.c_str(), c.size);
        ASSERT_NE(lines, nullptr);
        EXPECT_EQ(std::string(lines), c.lines) << c.control;
        mb_free(lines);
    }
}
