// *.MSG writing: round trips through the layer, the numbers of new messages,
// replacing, what a write stores, killing, the high-water mark and the uids.
#include "msgbase/file_services.h"
#include "msgbase/msg/msg_store.h"
#include "support/area_walk.h"
#include "support/msg_fixture.h"
#include "support/msg_layer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

struct Area : MsgTestArea {
    // Looks for the name exactly as spelled; where the file system tells case apart, 7.msg is not
    // found when only 7.MSG is there.
    bool has(const std::string& name) const { return fs::exists(dir.file(name)); }
};

// The high-water message's text with its NUL, as it is written.
std::string notice()
{
    // The explicit length takes in the terminating NUL, which a string built from the pointer
    // alone would lose.
    return std::string(HIGH_WATER_NOTICE, std::strlen(HIGH_WATER_NOTICE) + 1);
}

MessageHeader dated(MessageHeader header, const char* text_date)
{
    header.written_at = packed_date(12, 3, 1993, 14, 5, 6);
    header.arrived_at = packed_date(13, 3, 1993, 8, 0, 0);
    // strncpy fills the rest of the field with zeros, so no earlier bytes remain behind a shorter
    // date.
    std::strncpy(header.text_date, text_date, sizeof header.text_date);
    return header;
}

}  // namespace

TEST(MsgWrite, WhatIsWrittenThroughTheLayerReadsBack)
{
    DefaultZone zone(1);
    MessageHeader plain = dated(make_header("Sender Name", "All", "Hello", {1, 250, 9, 0}, {1, 100, 200, 0}),
                                "12 Mar 93  14:05:06");
    plain.attributes = 0x0181;
    plain.reply_to = 17;
    plain.replies[0] = 23;
    MessageHeader zones = dated(make_header("A", "B", "Between zones", {2, 250, 9, 3}, {3, 100, 200, 7}),
                                "12 Mar 93  14:05:06");
    MessageHeader point = dated(make_header("A", "B", "From a point", {1, 250, 9, 4}, {1, 250, 1, 0}),
                                "12 Mar 93  14:05:06");
    // Names of 35 characters and a subject of 71 leave just the byte for the NUL in the *.MSG
    // fields of 36 and 72 bytes. The numbers are at or next to the top of 16 bits, where a signed
    // or narrower step on the way would show.
    MessageHeader widest = make_header(std::string(35, 'F'), std::string(35, 'T'), std::string(71, 'S'),
                                       {1, 65535, 65535, 65535}, {1, 65535, 65534, 0});
    widest.written_at = packed_date(31, 12, 2030, 23, 59, 58);
    widest.arrived_at = widest.written_at;
    // The date has 19 characters; the twentieth byte copied is its NUL.
    std::memcpy(widest.text_date, "31 Dec 30  23:59:58", 20);
    widest.attributes = 0xFFFF;
    widest.reply_to = 65535;
    widest.replies[0] = 65535;

    std::string long_text;
    while (long_text.size() < 70000)  // more than 16 bits of length
        long_text += "A line of the long message, number " + std::to_string(long_text.size()) + "\r";
    struct Case {
        const char* what;
        MessageHeader header;
        std::string control;
        std::string text;
    };
    // The s suffix on the first text keeps its final NUL as part of the string, so the round trip
    // must return that byte too. The last text passes 65535 bytes, which a 16-bit length could not
    // hold.
    const Case cases[] = {
        {"plain", plain, "", "Line one\rLine two\r\0"s},
        {"zones and points", zones, "\x01MSGID: 2:250/9.3 cafe\x01PID: t", "Hi\r"},
        {"a point", point, "\x01" "AREA:ECHO\x01MSGID: 1:250/9.4 1", "Echo\r"},
        {"widest fields", widest, "\x01K", "x"},
        {"no text", plain, "", ""},
        {"long", zones, "\x01" "AREA:TEST\x01MSGID: x", long_text},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // Each case has a directory of its own, so the message is number 1 every time.
        ASSERT_EQ(create_message_in(dir.path(), AREA_KIND_MSG, 0, &c.header, c.control, c.text), 1u)
            << c.what << " " << msgbase_error;
        AreaHandle* area = open_area(dir.path().c_str(), AREA_OPEN_EXISTING, AREA_KIND_MSG);
        ASSERT_NE(area, nullptr);
        ReadMessage back = read_message_back(area, 1);
        ASSERT_TRUE(back.read) << c.what;
        // Both headers are turned into text first, so a mismatch prints as something readable.
        EXPECT_EQ(describe_header(back.header), describe_header(c.header)) << c.what;
        EXPECT_EQ(back.control, c.control) << c.what;
        EXPECT_EQ(back.text, c.text) << c.what;
        // The program's reader, in pieces, finds the same text.
        std::vector<WalkedMessage> walk = walk_area(area);
        ASSERT_EQ(walk.size(), 1u);
        EXPECT_EQ(walk[0].text, c.text) << c.what;
        EXPECT_EQ(msg_close_area(area), 0);
    }
}

// A header read twice through one handle gets its addresses both times,
// though the first read took the address lines out of the control text.
TEST(MsgWrite, AddressesSurviveASecondHeaderRead)
{
    DefaultZone zone(1);
    TempDir dir;
    MessageHeader zones = make_header("A", "B", "S", {2, 250, 9, 3}, {3, 100, 200, 7});
    ASSERT_EQ(create_message_in(dir.path(), AREA_KIND_MSG, 0, &zones, "\x01MSGID: x", "Hi\r"), 1u);
    AreaHandle* area = open_area(dir.path().c_str(), AREA_OPEN_EXISTING, AREA_KIND_MSG);
    MessageHandle* m = msg_open_message(area, MODE_READ, 1);
    // Before any header is read, the control text still holds the address lines: INTL with the
    // destination before the origin, then FMPT and TOPT with the points 3 and 7. The length counts
    // the closing NUL.
    const char* separated = "\x01INTL 3:100/200 2:250/9\x01" "FMPT 3\x01TOPT 7\x01MSGID: x";
    EXPECT_EQ(msg_control_length(m), std::strlen(separated) + 1);
    for (int read = 0; read < 2; ++read) {
        MessageHeader h;
        char control[64];
        ASSERT_EQ(msg_read_message(m, &h, 0, 0, nullptr, sizeof control, control), 0u);
        // Zone and point are checked in one number: 2 and 3 give 203 for the origin, 3 and 7 give
        // 307 for the destination.
        EXPECT_EQ(h.origin.zone * 100 + h.origin.point, 203) << read;
        EXPECT_EQ(h.destination.zone * 100 + h.destination.point, 307) << read;
        EXPECT_STREQ(control, "\x01MSGID: x");
        // Nine characters of MSGID line, with its \x01, and the NUL. The address lines are gone
        // after the first read, and the second must not shorten the text again.
        EXPECT_EQ(msg_control_length(m), 10u);
    }
    msg_close_message(m);
    msg_close_area(area);
}

TEST(MsgWrite, NewMessagesAreNumberedAboveTheHighest)
{
    struct Case {
        const char* what;
        std::vector<std::string> before;
        uint16_t kind;
        std::vector<std::pair<std::string, size_t>> made_after_open;  // size 0: a whole message
        uint32_t number;
        std::vector<unsigned> listed;
    };
    const uint16_t MSG = AREA_KIND_MSG;
    const uint16_t RESERVED = AREA_KIND_MSG | AREA_RESERVE_FIRST;
    // With 1 and 5 listed the next number is 6. If a 6.msg has appeared, the directory is listed
    // again and 7 follows. A 6.msg of only 10 bytes is not listed, yet its number is not used
    // either. An 8.msg goes unnoticed, because 6 is free and nothing is listed again.
    const Case cases[] = {
        {"empty", {}, MSG, {}, 1, {1}},
        {"empty, 1 reserved", {}, RESERVED, {}, 2, {2}},
        {"1 reserved, another program made 2.msg", {}, RESERVED, {{"2.msg", 0}}, 3, {2, 3}},
        {"1 reserved, 3 there", {"1.msg", "2.msg", "3.msg"}, RESERVED, {}, 4, {1, 2, 3, 4}},
        {"another program made 6.msg", {"1.msg", "5.msg"}, MSG, {{"6.msg", 0}}, 7, {1, 5, 6, 7}},
        {"another program made 6.MSG", {"1.msg", "5.msg"}, MSG, {{"6.MSG", 0}}, 7, {1, 5, 6, 7}},
        {"a 6.msg still being written", {"1.msg", "5.msg"}, MSG, {{"6.msg", 10}}, 7, {1, 5, 7}},
        {"6.msg and 7.mSg made", {"5.msg"}, MSG, {{"6.msg", 0}, {"7.mSg", 0}}, 8, {5, 6, 7, 8}},
        {"only the next number is looked for", {"1.msg", "5.msg"}, MSG, {{"8.msg", 0}}, 6, {1, 5, 6}},
    };
    for (const Case& c : cases) {
        Area a;
        for (const std::string& name : c.before)
            a.write(name, {.body = name});
        // The order matters: files written before the open are in the first listing, those written
        // after it are unknown to the area until the create comes upon them.
        a.open(c.kind);
        for (const auto& [name, size] : c.made_after_open) {
            if (size == 0)
                a.write(name, {.body = name});
            else
                write_file(a.dir.file(name), std::string(size, 'x'));
        }
        MessageHandle* m = msg_open_message(a.area, MODE_CREATE, 0);
        ASSERT_NE(m, nullptr) << c.what;
        std::string name = std::to_string(c.number) + ".msg";
        EXPECT_EQ(a.area->current_message, c.number) << c.what;
        EXPECT_EQ(a.area->highest_message, c.number) << c.what;
        EXPECT_TRUE(a.has(name)) << c.what;  // there, empty, from the open on
        EXPECT_EQ(read_file(a.dir.file(name)), "") << c.what;
        EXPECT_EQ(listed_numbers(a.area), c.listed) << c.what;
        // The new message counts as soon as it is opened, before anything has been written to it.
        EXPECT_EQ(a.area->message_count, c.listed.size()) << c.what;
        EXPECT_EQ(msg_close_message(m), 0);
    }
}

TEST(MsgWrite, NoNumberAbove65535IsMade)
{
    Area a;
    a.write("65535.msg", {.body = "top"});
    a.write("3.msg", {.body = "three"});
    a.open();
    // 65535 is taken, so there is no next number, and the free ones below it are not used instead.
    EXPECT_EQ(msg_open_message(a.area, MODE_CREATE, 0), nullptr);
    EXPECT_EQ(msgbase_error, MB_ERR_NOT_FOUND);
    // Cut to 16 bits, 65536 + 3 would be 3, a message that exists. The check of 3.msg below shows
    // that it was not emptied or replaced.
    for (uint32_t number : {65536u, 65536u + 3, 0xFFFFFFFCu}) {
        EXPECT_EQ(msg_open_message(a.area, MODE_CREATE, number), nullptr) << number;
        EXPECT_EQ(msgbase_error, MB_ERR_NOT_FOUND);
    }
    EXPECT_EQ(read_file(a.dir.file("3.msg")), msg_file_bytes({.body = "three"}));
    EXPECT_EQ(listed_numbers(a.area), (std::vector<unsigned>{3, 65535}));
    // The limit itself is a valid number: message 65535 can still be replaced when it is asked for
    // by number.
    EXPECT_EQ(create_message(a.area, 65535, nullptr, "", "new top"), 65535u);
}

TEST(MsgWrite, ReplacingAMessageKeepsTheListInOrder)
{
    Area a;
    a.write("1.msg", {.body = "one"});
    a.write("5.msg", {.body = "five"});
    a.write("7.MSG", {.body = "seven"});
    a.open();
    const MessageHeader header = make_header("A", "B", "S");
    struct Step {
        uint32_t number;
        std::vector<unsigned> listed;
    };
    // The steps build on one another, each list being the state after its step, so their order
    // cannot be changed.
    const Step steps[] = {
        {3, {1, 3, 5, 7}},     // inserted between
        {9, {1, 3, 5, 7, 9}},  // appended, and the new highest
        {5, {1, 3, 5, 7, 9}},  // already there
        {7, {1, 3, 5, 7, 9}},  // through the file the store reads for 7
    };
    for (const Step& s : steps) {
        EXPECT_EQ(create_message(a.area, s.number, &header, "", "new " + std::to_string(s.number)), s.number);
        EXPECT_EQ(listed_numbers(a.area), s.listed) << s.number;
        EXPECT_EQ(a.area->message_count, s.listed.size());
    }
    EXPECT_EQ(a.area->highest_message, 9u);
    // Message 7 was written into 7.MSG. A second file differing only in case would leave two files
    // for one number.
    EXPECT_FALSE(a.has("7.msg"));
    // Only message 1 ends in a NUL: it still has the bytes the fixture wrote, while the
    // replacements hold just the text they were given. The gaps show as error 5.
    const std::string expected =
        "9 new 9\n8 error 5\n7 new 7\n6 error 5\n5 new 5\n4 error 5\n3 new 3\n2 error 5\n1 one\0"s;
    EXPECT_EQ(walk_summary(walk_area(a.area)), expected);
    a.close();
    // The first walk used the list kept in memory; after reopening, the same result must come from
    // the directory.
    a.open();
    EXPECT_EQ(walk_summary(walk_area(a.area)), expected);
}

TEST(MsgWrite, WhatAWriteStores)
{
    DefaultZone zone(1);
    Area a;
    a.open();
    MessageHeader h = make_header("A", "B", "S", {2, 250, 9, 3}, {1, 100, 200, 0});
    std::strcpy(h.text_date, "12 Mar 93  14:05:06");
    // The stored header takes net and node but is given no zones here. Those go into the address
    // lines: INTL has 1:100/200 before 2:250/9, and FMPT has the origin's point 3. The
    // destination's point is 0, so there is no TOPT line.
    const std::string stored = stored_header_bytes(
        {.from = "A", .to = "B", .subject = "S", .date_text = "12 Mar 93  14:05:06", .times_read = 3,
         .destination_node = 200, .origin_node = 9, .cost = 0xFFFC, .origin_net = 250,
         .destination_net = 100});
    const std::string address_lines = "\x01INTL 1:100/200 2:250/9\r\x01" "FMPT 3\r";
    const std::string control = "\x01" "AREA:X\x01MSGID: y";

    MessageHandle* m = msg_open_message(a.area, MODE_CREATE, 0);
    ASSERT_EQ(msg_write_message(m, 0, &h, "Hi\r", 3, 3, static_cast<uint32_t>(control.size() + 1),
                                control.c_str()),
              0);
    // In the file each control line ends in a carriage return, and the AREA line has lost its \x01
    // while MSGID keeps it.
    EXPECT_EQ(read_file(a.dir.file("1.msg")), stored + address_lines + "AREA:X\r\x01MSGID: y\rHi\r");
    // Written again with a header: the address lines are not written twice,
    // and control lines and text go after them.
    ASSERT_EQ(msg_write_message(m, 0, &h, "Bye\r", 4, 4, 10, "\x01MSGID: z"), 0);
    // The header takes 190 bytes; the 14 after the address lines are the MSGID line with its
    // return, 10, and the text, 4. The first write put 20 bytes there, so the comparison stops
    // after the new ones.
    EXPECT_EQ(read_file(a.dir.file("1.msg")).substr(0, 190 + address_lines.size() + 14),
              stored + address_lines + "\x01MSGID: z\rBye\r");
    // Text alone goes after the address lines; with append, at the end.
    ASSERT_EQ(msg_write_message(m, 0, nullptr, "Text", 4, 4, 0, nullptr), 0);
    ASSERT_EQ(msg_write_message(m, 1, nullptr, " more", 5, 5, 0, nullptr), 0);
    std::string file = read_file(a.dir.file("1.msg"));
    EXPECT_EQ(file.substr(0, 190 + address_lines.size() + 4), stored + address_lines + "Text");
    EXPECT_EQ(file.substr(file.size() - 5), " more");
    // What the handle reads afterwards is what is in the file now.
    char text[64] = {};
    // The count is all that follows the header and address lines, including what earlier, longer
    // writes left there. At most 25 bytes can be there, so the zeroed buffer still ends in a NUL.
    EXPECT_EQ(msg_read_message(m, nullptr, 0, sizeof text, text, 0, nullptr),
              file.size() - 190 - address_lines.size());
    EXPECT_EQ(std::string(text).substr(0, 4), "Text");
    msg_close_message(m);
}

TEST(MsgWrite, KillingMessages)
{
    Area a;
    for (const char* name : {"1.msg", "3.MSG", "5.msg", "6.msg"})
        a.write(name, {.body = name});
    a.open();
    struct Step {
        uint32_t number;
        int result;
        uint32_t highest;
        std::vector<unsigned> listed;
    };
    // Each step starts from the list the one before it left. 65536 + 1 is tried while message 1 is
    // listed, so a number cut to 16 bits would delete it.
    const Step steps[] = {
        {6, 0, 5, {1, 3, 5}},             // the highest: the previous listed number follows
        {2, -1, 5, {1, 3, 5}},            // not listed
        {65536 + 1, -1, 5, {1, 3, 5}},    // not the message of its low 16 bits
        {3, 0, 5, {1, 5}},                // a gap below the highest; 3.MSG is deleted
        {3, -1, 5, {1, 5}},
        {5, 0, 1, {1}},
        {1, 0, 0, {}},                    // the only message
    };
    for (const Step& s : steps) {
        // Set to an error beforehand, so that a successful kill is seen to clear it and a failed
        // one to set its own.
        msgbase_error = MB_ERR_IO;
        EXPECT_EQ(msg_kill_message(a.area, s.number), s.result) << s.number;
        EXPECT_EQ(msgbase_error, s.result == 0 ? MB_ERR_NONE : MB_ERR_NOT_FOUND) << s.number;
        EXPECT_EQ(a.area->highest_message, s.highest) << s.number;
        EXPECT_EQ(listed_numbers(a.area), s.listed) << s.number;
        EXPECT_EQ(a.area->message_count, s.listed.size());
    }
    EXPECT_TRUE(fs::is_empty(a.dir.path()));

    a.write("2.msg", {});
    // Closing and opening again gets 2.msg into the list, so that the kill below fails at the
    // missing file and not at an unlisted number.
    a.close();
    a.open();
    fs::remove(a.dir.file("2.msg"));  // gone behind the store's back
    EXPECT_EQ(msg_kill_message(a.area, 2), -1);
    EXPECT_EQ(msgbase_error, MB_ERR_NOT_FOUND);
    // A kill that fails takes nothing off the list.
    EXPECT_EQ(listed_numbers(a.area), std::vector<unsigned>{2});
}

TEST(MsgWrite, TheHighWaterMarkIsKeptInMessageOne)
{
    Area a;
    for (unsigned n = 2; n <= 9; ++n)
        a.write(std::to_string(n) + ".msg", {.body = "text"});
    a.open();
    MessageHandle* five = msg_open_message(a.area, MODE_READ, 5);
    msg_close_message(five);
    EXPECT_EQ(msg_get_high_water(a.area), 0u);  // no message 1
    // Asking for the mark while there is no message 1 gives 0, but the field keeps its all-ones
    // value and is not set to that 0.
    EXPECT_EQ(a.area->high_water, MB_ALL_ONES);
    // The new mark is held in the area until the close, which creates message 1 for it; closing is
    // therefore part of saving it.
    EXPECT_EQ(msg_set_high_water(a.area, 9), 0);
    EXPECT_EQ(msg_get_high_water(a.area), 9u);
    EXPECT_FALSE(a.has("1.msg"));  // written when the area is closed
    a.close();

    a.open();
    EXPECT_EQ(a.area->highest_message, 9u);
    ReadMessage one = read_message_back(a.area, 1);
    ASSERT_TRUE(one.read);
    EXPECT_STREQ(one.header.sender, HIGH_WATER_SENDER);
    EXPECT_STREQ(one.header.recipient, HIGH_WATER_SENDER);
    EXPECT_STREQ(one.header.subject, "High wadda' mark");
    EXPECT_EQ(one.header.attributes, 0x10Du);
    // The mark itself is stored in the reply field of message 1.
    EXPECT_EQ(one.header.reply_to, 9u);
    EXPECT_TRUE(packed_date_valid(one.header.written_at));
    EXPECT_EQ(one.text, notice());
    EXPECT_EQ(one.text.substr(0, 8), "NOECHO\r\r");
    EXPECT_EQ(one.control, "");

    // Opening 5 makes it the current message, so that the check after the next call can tell
    // whether fetching the mark from message 1 moved it.
    five = msg_open_message(a.area, MODE_READ, 5);
    msg_close_message(five);
    EXPECT_EQ(msg_get_high_water(a.area), 9u);
    EXPECT_EQ(a.area->current_message, 5u);  // reading the mark leaves the current message alone
    // The mark was 9; killing 7 below it brings it down to 6, the number before. Killing 8
    // afterwards is above the mark and changes nothing.
    EXPECT_EQ(msg_kill_message(a.area, 7), 0);
    EXPECT_EQ(msg_get_high_water(a.area), 6u);
    EXPECT_EQ(msg_kill_message(a.area, 8), 0);  // above the mark: it stays
    EXPECT_EQ(msg_get_high_water(a.area), 6u);
    a.close();
    a.open();
    // The lowered mark has to survive a close and an open as well.
    EXPECT_EQ(msg_get_high_water(a.area), 6u);
    // The first 22 bytes are enough to show 9 with its NUL, the gap left by 8 and the start of the
    // one left by 7.
    EXPECT_EQ(walk_summary(walk_area(a.area)).substr(0, 22), "9 text\0\n8 error 5\n7 er"s);
}

// Message 1 is rewritten through the file the store reads for it.
TEST(MsgWrite, TheHighWaterMessageKeepsItsFileName)
{
    Area a;
    // An existing high-water message under an upper-case name: its sender marks it as one, and its
    // reply field gives the mark of 4 read below.
    a.write("1.MSG", {.from = HIGH_WATER_SENDER, .reply_to = 4, .body = "old notice"});
    a.write("4.msg", {});
    a.open();
    EXPECT_EQ(msg_get_high_water(a.area), 4u);
    msg_set_high_water(a.area, 3);
    a.close();
    // The close wrote the mark into 1.MSG and made no second file for message 1.
    EXPECT_FALSE(a.has("1.msg"));
    a.open();
    EXPECT_EQ(msg_get_high_water(a.area), 3u);
    EXPECT_EQ(read_message_back(a.area, 1).text, notice());
}

TEST(MsgWrite, UidsAreMessageNumbers)
{
    Area a;
    for (const char* name : {"1.msg", "3.msg", "5.msg"})
        a.write(name, {});
    a.open();
    struct Case {
        uint32_t uid;
        uint16_t mode;
        uint32_t number;
    };
    // Among 1, 3 and 5, mode 0 wants uid 4 itself and finds nothing, mode 1 takes the next one up,
    // 5, and mode 2 the next one down, 3. A uid that is listed is its own answer in all three.
    // Zero means that nothing fits, as for 6 going up or 0 going down.
    const Case cases[] = {
        {4, 0, 0}, {4, 1, 5}, {4, 2, 3},
        {3, 0, 3}, {3, 1, 3}, {3, 2, 3},
        {0, 2, 0}, {0, 1, 1}, {6, 1, 0}, {6, 2, 5},
        {65536 + 3, 0, 0}, {70000, 2, 5}, {70000, 1, 0},  // whole 32-bit uids
        {4, 7, 0},                                        // other modes match exactly
    };
    for (const Case& c : cases) {
        EXPECT_EQ(msg_uid_to_number(a.area, c.uid, c.mode), c.number) << c.uid << " mode " << c.mode;
        EXPECT_EQ(msgbase_error, c.number == 0 ? MB_ERR_NOT_FOUND : MB_ERR_NONE);
    }
    // The way back does not look at the list: 7 is returned although there is no such message.
    EXPECT_EQ(msg_number_to_uid(a.area, 7), 7u);
    EXPECT_EQ(msg_lock_area(a.area), 0);
    EXPECT_EQ(a.area->locked, 0);  // this store keeps no locks
    EXPECT_EQ(msg_unlock_area(a.area), 0);
}
