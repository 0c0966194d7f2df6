// Writing JAM messages: a new base, new messages, replacements that keep
// what the layer cannot express, text added later, and writes to an open
// message. The files are checked byte by byte where the format fixes them.
#include "msgbase/msgbase.h"
#include "support/area_walk.h"
#include "support/area_write.h"
#include "support/jam_base_test.h"
#include "support/jam_fixture.h"
#include "support/msg_layer.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace jam_ids;
using namespace jam_offsets;

class JamWrite : public JamBaseTest {
protected:
    std::string header_file() const { return jam_header_name(base); }
    std::string index_file() const { return jam_index_name(base); }
    uint32_t slot_crc(uint32_t i) const { return file_u32(index_file(), SLOT * i); }
    uint32_t slot_header(uint32_t i) const { return file_u32(index_file(), SLOT * i + HEADER_OFFSET); }
    uint32_t base_field(uint64_t at) const { return file_u32(header_file(), at); }
};

const std::string CONTROL =
    "\x01MSGID: 2:5020/1042.5 4f8dc814\x01REPLY: 2:5030/7 00000002\x01PID: Lantern 1.20"
    "\x01" "CHRS: CP866 2\x01TZUTC: 0300\x01" "FLAGS DIR XYZ\x01SEEN-BY: 5020/1042 1043"
    "\x01PATH: 5020/1042";

// What a header written to JAM reads back as: the attribute bits JAM has,
// even seconds, the date text made from the date, one reply.
MessageHeader as_read_back(MessageHeader header)
{
    header.attributes &= 0x0001 | 0x0002 | 0x0004 | 0x0008 | 0x0010 | 0x0020 | 0x0040 | 0x0080 |
                         0x0100 | 0x0200 | 0x0800 | 0x1000;
    for (int i = 1; i < 10; ++i)
        header.replies[i] = 0;
    header.spare_field = 0;
    return header;
}

}  // namespace

TEST_F(JamWrite, NewBaseAndMessagesAsTheFormatLaysThemOut)
{
    area = open_area(base.c_str(), AREA_CREATE, AREA_KIND_JAM);
    ASSERT_NE(area, nullptr);
    for (const char* extension : {".jhr", ".jdt", ".jdx", ".jlr"})
        EXPECT_TRUE(std::filesystem::exists(base + extension)) << extension;
    EXPECT_EQ(std::filesystem::file_size(header_file()), 1024u);
    EXPECT_EQ(read_file(header_file()).substr(0, 4), std::string("JAM\0", 4));
    EXPECT_EQ(base_field(16), 0xFFFFFFFFu);  // no password
    EXPECT_EQ(base_field(BASE_MSG_NUM), 1u);
    EXPECT_EQ(area->highest_message, 0u);

    MessageHeader header = test_header("Ilse Vaher", "Tarmo Kask", "Modem");
    header.written_at = packed_date(3, 3, 2021, 22, 10, 40);
    ASSERT_EQ(write_whole(area, 0, "Hello\rWorld\r", CONTROL, &header), 0);
    ASSERT_EQ(write_whole(area, 0, "Second\r", "", nullptr), 0);
    EXPECT_EQ(area->highest_message, 2u);
    EXPECT_EQ(area->message_count, 2u);
    EXPECT_EQ(area->current_message, 2u);

    // On disk: counted, changed twice, records and texts back to back, the
    // slots keyed with the CRC of the receiver's name.
    EXPECT_EQ(base_field(ACTIVE_MSGS), 2u);
    EXPECT_EQ(base_field(MOD_COUNTER), 2u);
    EXPECT_EQ(slot_header(0), 1024u);
    EXPECT_EQ(slot_crc(0), jam_fixture_crc("tarmo kask"));
    EXPECT_EQ(slot_crc(1), jam_fixture_crc(""));
    EXPECT_EQ(file_u32(header_file(), 1024 + MSGID_CRC), jam_fixture_crc("2:5020/1042.5 4f8dc814"));
    EXPECT_EQ(file_u32(header_file(), 1024 + MESSAGE_NUMBER), 1u);
    EXPECT_EQ(read_file(jam_text_name(base)), "Hello\rWorld\rSecond\r");
    EXPECT_EQ(file_u32(header_file(), slot_header(1) + TEXT_OFFSET), 12u);
    EXPECT_EQ(slot_header(1), 1024 + FIXED_SIZE + file_u32(header_file(), 1024 + SUBFIELD_LENGTH));
    EXPECT_EQ(std::filesystem::file_size(header_file()),
              slot_header(1) + FIXED_SIZE + file_u32(header_file(), slot_header(1) + SUBFIELD_LENGTH));

    reopen();
    ReadBack back = read_whole(area, 1);
    EXPECT_EQ(back.text, "Hello\rWorld\r");
    EXPECT_EQ(back.control, CONTROL + std::string(1, '\0'));
    MessageHeader expected = as_read_back(header);
    std::string("03 Mar 21  22:10:40").copy(expected.text_date, sizeof expected.text_date);
    EXPECT_EQ(describe_header(back.header), describe_header(expected));
    EXPECT_EQ(read_whole(area, 2).text, "Second\r");
}

TEST_F(JamWrite, AddressLinesCompleteTheAddressesAndAreNotStored)
{
    open_base(JamFixture{});
    MessageHeader header = make_header("A", "B", "C", {0, 5020, 1042, 0}, {0, 0, 0, 0});
    ASSERT_EQ(write_whole(area, 0, "x\r",
                          "\x01INTL 1:2/3 2:5020/1042\x01" "FMPT 5\x01TOPT 7\x01MSGID: 2:5020/1042.5 1",
                          &header),
              0);
    ReadBack back = read_whole(area, 1);
    EXPECT_EQ(back.control, std::string("\x01MSGID: 2:5020/1042.5 1\0", 24));
    NetAddress origin = back.header.origin, destination = back.header.destination;
    EXPECT_EQ(describe_header(make_header("", "", "", origin, destination)),
              describe_header(make_header("", "", "", {2, 5020, 1042, 5}, {1, 2, 3, 7})));
}

// A replacement gets a new record and text at the ends of the files; the
// old record is marked deleted and keeps no text; the count stays; what
// the layer cannot express stays with the message.
TEST_F(JamWrite, ReplacementKeepsWhatTheLayerCannotExpress)
{
    JamFixtureMessage m = jam_fixture_message("old text\r", std::string(50, 'N'), "All", "Topic");
    m.subfields.push_back({OADDRESS, "2:5020/1042.5@fidonet"});
    m.subfields.push_back({DADDRESS, "2:5020/1"});
    m.subfields.push_back({DADDRESS, "2:5020/2"});
    m.subfields.push_back({MSGID, "2:5020/1042.5 1"});
    m.subfields.push_back({TRACE, "20240101120000 2:5020/1042"});
    m.subfields.push_back({ENCLOSEDFILE, "C:\\FILES\\NODELIST.ZIP"});
    m.subfields.push_back({9999, "someone's own", 7});
    m.attribute = 0x04000000 | 0x01000000 | 0x00000100;  // undefined, echomail, crash
    m.attribute2 = 0x1234;
    m.reserved_word = 0x55;
    m.times_read = 3;
    m.cost = 9;
    m.date_written = 1600000001;
    m.date_received = 1600000500;
    m.reply_next = 2;
    JamFixture fixture;
    fixture.messages = {m, jam_fixture_message("two\r")};
    fixture.reserved = "\xC7 private";
    fixture.mod_counter = 41;
    open_base(fixture);
    std::string old_header = read_file(header_file()).substr(layout.headers[0], FIXED_SIZE);

    // Read back and written back unchanged: every subfield and field stays.
    ReadBack back = read_whole(area, 1);
    std::string control = back.control.substr(0, back.control.size() - 1);
    ASSERT_EQ(write_whole(area, 1, "new text\r", control, &back.header), 0);
    uint32_t record = slot_header(0);
    EXPECT_EQ(record, layout.header_file_size);
    std::string now = read_file(header_file());
    std::string old_fixed = now.substr(layout.headers[0], FIXED_SIZE);
    std::string new_record = now.substr(record);
    std::string old_record = now.substr(layout.headers[0] + FIXED_SIZE,
                                        file_u32(header_file(), layout.headers[0] + SUBFIELD_LENGTH));
    EXPECT_EQ(new_record.substr(FIXED_SIZE), old_record);
    // The fixed part differs in the text's place and nothing else.
    EXPECT_EQ(new_record.substr(0, TEXT_OFFSET), old_header.substr(0, TEXT_OFFSET));
    EXPECT_EQ(new_record.substr(TEXT_LENGTH + 4, FIXED_SIZE - TEXT_LENGTH - 4),
              old_header.substr(TEXT_LENGTH + 4));
    EXPECT_EQ(file_u32(header_file(), record + TEXT_OFFSET), 13u);  // after both texts
    EXPECT_EQ(file_u32(header_file(), layout.headers[0] + ATTRIBUTE), m.attribute | JAM_DELETED_BIT);
    EXPECT_EQ(file_u32(header_file(), layout.headers[0] + TEXT_LENGTH), 0u);
    EXPECT_EQ(old_fixed.substr(0, ATTRIBUTE), old_header.substr(0, ATTRIBUTE));
    EXPECT_EQ(base_field(ACTIVE_MSGS), 2u);
    EXPECT_EQ(base_field(MOD_COUNTER), 42u);
    EXPECT_EQ(now.substr(RESERVED, 9), "\xC7 private");
    EXPECT_EQ(text_of(1), "new text\r");

    // A changed header: the names and addresses it changed are new, the
    // rest stays.
    MessageHeader changed = back.header;
    std::string("Somebody else").copy(changed.sender, sizeof changed.sender);
    changed.sender[13] = '\0';
    changed.destination = {2, 5030, 7, 0};
    changed.attributes = 0x0001;  // private, no longer crash
    ASSERT_EQ(write_whole(area, 1, "third\r", "", &changed), 0);
    ReadBack third = read_whole(area, 1);
    EXPECT_EQ(std::string(third.header.sender), "Somebody else");
    EXPECT_EQ(third.control, std::string(1, '\0'));
    EXPECT_EQ(third.header.attributes, 0x0001u);
    uint32_t attribute = file_u32(header_file(), slot_header(0) + ATTRIBUTE);
    EXPECT_EQ(attribute, 0x04000000u | 0x01000000u | 0x00000004u);
    std::string subfields = read_file(header_file()).substr(slot_header(0) + FIXED_SIZE);
    EXPECT_NE(subfields.find("2:5020/1042.5@fidonet"), std::string::npos);
    EXPECT_NE(subfields.find("2:5030/7"), std::string::npos);
    EXPECT_EQ(subfields.find("2:5020/2"), std::string::npos);
    EXPECT_NE(subfields.find("someone's own"), std::string::npos);
    EXPECT_NE(subfields.find("NODELIST.ZIP"), std::string::npos);
    EXPECT_NE(subfields.find("20240101120000"), std::string::npos);
    EXPECT_EQ(subfields.find("2:5020/1042.5 1"), std::string::npos);  // the MSGID went with the control text
    EXPECT_EQ(text_of(2), "two\r");
}

TEST_F(JamWrite, NumbersOfNewMessagesAndGapsFilled)
{
    JamFixture fixture = jam_fixture_of_texts({"500", "gap", "502"});
    fixture.base_msg_num = 500;
    fixture.messages[1].empty_slot = true;
    open_base(fixture);
    EXPECT_EQ(write_whole(area, 0, "503"), 0);
    EXPECT_EQ(area->highest_message, 503u);
    EXPECT_EQ(write_whole(area, 501, "501"), 0);  // the gap gets its message
    EXPECT_EQ(write_whole(area, 504, "504"), 0);  // the next number is a new message
    EXPECT_EQ(write_whole(area, 506, "506"), -2);  // beyond the next: no such message
    EXPECT_EQ(msgbase_error, MB_ERR_NOT_FOUND);
    EXPECT_EQ(write_whole(area, 499, "499"), -2);
    EXPECT_EQ(area->message_count, 5u);
    EXPECT_EQ(base_field(ACTIVE_MSGS), 5u);
    EXPECT_EQ(walk_summary(walk_area(area)).substr(0, 39), "504 504\n503 503\n502 502\n501 501\n500 500");
}

// Text written after the first write goes where the first write reserved
// room for it, also when another handle wrote a message in between.
TEST_F(JamWrite, TextAddedLaterFillsTheRoomReserved)
{
    open_base(jam_fixture_of_texts({"one\r"}));
    MessageHandle* message = area->ops->open_message(area, MODE_CREATE, 0);
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(area->ops->write_message(message, 0, nullptr, "first ", 6, 20, 0, nullptr), 0);
    EXPECT_EQ(area->ops->text_length(message), 20u);

    AreaHandle* other = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_JAM);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(write_whole(other, 0, "from the other\r"), 0);
    EXPECT_EQ(other->ops->close_area(other), 0);

    ASSERT_EQ(area->ops->write_message(message, 1, nullptr, "second part\r and more", 21, 0, 0, nullptr), 0);
    EXPECT_EQ(area->ops->close_message(message), 0);
    EXPECT_EQ(text_of(2), "first second part\r a");
    EXPECT_EQ(text_of(3), "from the other\r");
    EXPECT_EQ(base_field(MOD_COUNTER), 3u);
}

// A message opened to be changed: a header gives it a new record that keeps
// its control subfields; text is written in place, within its text.
TEST_F(JamWrite, OpenMessageChangedInPlace)
{
    JamFixtureMessage m = jam_fixture_message("abcdef\r");
    m.subfields.push_back({MSGID, "1:2/3 4"});
    JamFixture fixture;
    fixture.messages = {m};
    open_base(fixture);
    MessageHandle* message = area->ops->open_message(area, MODE_UPDATE, 1);
    ASSERT_NE(message, nullptr);
    MessageHeader header = make_header("New sender", "All", "Subject");
    ASSERT_EQ(area->ops->write_message(message, 0, &header, "XYZ", 3, 3, 0, nullptr), 0);
    ASSERT_EQ(area->ops->write_message(message, 0, nullptr, "0123456789", 10, 10, 0, nullptr), 0);
    EXPECT_EQ(area->ops->close_message(message), 0);
    ReadBack back = read_whole(area, 1);
    EXPECT_EQ(back.text, "0123456");
    EXPECT_EQ(back.control, std::string("\x01MSGID: 1:2/3 4\0", 16));
    EXPECT_EQ(std::string(back.header.sender), "New sender");
    EXPECT_EQ(base_field(ACTIVE_MSGS), 1u);
    EXPECT_EQ(file_u32(header_file(), layout.headers[0] + ATTRIBUTE), JAM_DELETED_BIT);
}

// A base whose files have upper-case extensions gets its missing text file
// in upper case too; a base made anew has them in lower case.
TEST_F(JamWrite, FilesMadeLaterTakeTheCaseOfTheHeaderFile)
{
    JamFixture fixture;
    fixture.upper_case = true;
    fixture.text_file = false;
    write_jam_base(base, fixture);
    area = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_JAM);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(write_whole(area, 0, "text\r"), 0);
    EXPECT_TRUE(std::filesystem::exists(base + ".JDT"));
    EXPECT_FALSE(std::filesystem::exists(base + ".jdt"));
    EXPECT_EQ(text_of(1), "text\r");
    EXPECT_EQ(area->ops->close_area(area), 0);

    area = open_area(dir.file("fresh").c_str(), AREA_OPEN_OR_CREATE, AREA_KIND_JAM);
    ASSERT_NE(area, nullptr);
    for (const char* extension : {".jhr", ".jdt", ".jdx", ".jlr"})
        EXPECT_TRUE(std::filesystem::exists(dir.file("fresh") + extension)) << extension;
}

// A base made anew because its header file is gone keeps the texts it finds
// (only its index, which named the lost headers, is emptied); an explicit
// create empties everything.
TEST_F(JamWrite, NewBaseOverLeftoverFiles)
{
    write_jam_base(base, jam_fixture_of_texts({"lost text\r"}));
    std::filesystem::remove(header_file());
    area = open_area(base.c_str(), AREA_OPEN_OR_CREATE, AREA_KIND_JAM);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->highest_message, 0u);
    EXPECT_EQ(std::filesystem::file_size(index_file()), 0u);
    ASSERT_EQ(write_whole(area, 0, "new\r"), 0);
    EXPECT_EQ(read_file(jam_text_name(base)), "lost text\rnew\r");
    EXPECT_EQ(text_of(1), "new\r");
    EXPECT_EQ(area->ops->close_area(area), 0);

    area = open_area(base.c_str(), AREA_CREATE, AREA_KIND_JAM);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(std::filesystem::file_size(jam_text_name(base)), 0u);
    EXPECT_EQ(std::filesystem::file_size(header_file()), 1024u);
}
