// Writing Squish messages: round trips through the layer, where a new
// message goes, the reuse and merging of free frames, replacement, appending
// and writing in place, and the name hash of the index.
#include "msgbase/file_services.h"
#include "msgbase/msgbase.h"
#include "msgbase/squish/squish_store.h"
#include "support/area_walk.h"
#include "support/area_write.h"
#include "support/squish_base_test.h"
#include "support/squish_check.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace squish_offsets;

// Each test makes an area on disk through the area's function table, writes messages, and then
// checks the result twice: through the layer, with read_whole or walk_area, and in the raw bytes
// of the data and index files. The raw checks are made while the area is still open, so they rely
// on a write having reached the files by the time the call returns. The handle area is shared by
// the helpers and the test bodies; a test that closes it sets it to nullptr, so that the closed
// handle is not used again.
class SquishWrite : public SquishBaseTest {
protected:
    // An ASSERT that fails in here ends only this helper, not the test that called it. A test that
    // loops over cases calls it once per case on the same base and counts on starting from no
    // messages.
    void create()
    {
        area = open_area(base.c_str(), AREA_CREATE, AREA_KIND_SQUISH);
        ASSERT_NE(area, nullptr);
    }

    // Closing first means that what is checked afterwards comes from the files and not from state
    // the old handle kept in memory.
    void reopen()
    {
        ASSERT_EQ(area->ops->close_area(area), 0);
        area = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH);
        ASSERT_NE(area, nullptr);
    }

    // Writes a new message whose frame needs exactly need bytes.
    void write_of_need(uint32_t need)
    {
        // 238 is the stored message header, and with no control text the rest is all text: a need
        // of 500 writes 262 bytes. need must be at least 238, or the unsigned subtraction wraps to
        // a huge length.
        ASSERT_EQ(write_whole(area, 0, std::string(need - 238, 'x')), 0);
    }

    // Message numbers start at 1 and entries are 12 bytes, so message 3 is read at offset 24. An
    // entry holds the frame offset, then the uid at +4 and the name hash at +8.
    uint32_t entry_frame(uint32_t number) const
    {
        return file_u32(index_name(), INDEX_ENTRY * (number - 1));
    }
    // The capacity is the room the frame was made with, kept apart from the stored length: a
    // reused frame can be larger than the message in it.
    uint32_t capacity_of(uint32_t frame) const { return file_u32(data_name(), frame + 12); }
};

}  // namespace

TEST_F(SquishWrite, WhatIsWrittenReadsBackWithHeaderControlAndText)
{
    create();
    std::string long_text(70000, '\0');
    // The bytes run from 1 to 251 and never hold a NUL. Since 251 divides no power of two, a block
    // put in the wrong place shows: a shift of 8192 bytes moves the pattern by 160.
    for (size_t i = 0; i < long_text.size(); ++i)
        long_text[i] = static_cast<char>(1 + i % 251);
    struct Written {
        MessageHeader header;
        std::string control;
        std::string text;
    };
    // The control strings are given with their lengths because the closing NUL is counted and must
    // come back too. The second message has no text and the third no control text, so both empty
    // parts are covered.
    const Written written[] = {
        {test_header("Kirill", "All", "First"), std::string("\x01MSGID: 2:5020/1 1\0", 19),
         "Hello\rworld\r"},
        {test_header("Anna", "Kirill", "No text"), std::string("\x01PID: x\0", 8), ""},
        {test_header("Boris", "Anna", "Long"), "", long_text},
    };
    for (const Written& w : written)
        ASSERT_EQ(write_whole(area, 0, w.text, w.control, &w.header), 0);
    EXPECT_EQ(area->message_count, 3u);
    EXPECT_EQ(area->highest_message, 3u);
    reopen();
    EXPECT_EQ(area->message_count, 3u);

    for (uint32_t number = 1; number <= 3; ++number) {
        SCOPED_TRACE(number);
        ReadBack back = read_whole(area, number);
        ASSERT_TRUE(back.opened);
        EXPECT_TRUE(same_header(back.header, written[number - 1].header));
        EXPECT_EQ(back.control, written[number - 1].control);
        EXPECT_EQ(back.text, written[number - 1].text);
    }
    // The walk goes from the highest message down, so the summary opens with number 3.
    EXPECT_EQ(walk_summary(walk_area(area, 8192)).substr(0, 2), "3 ");
    EXPECT_EQ(squish_problems(base), "");
}

TEST_F(SquishWrite, ANewMessageInAnEmptyAreaGetsFrame256AndUid1)
{
    create();
    MessageHeader header = test_header("Anna", "ab", "Hi");
    ASSERT_EQ(write_whole(area, 0, "text", std::string("\x01X\0", 3), &header), 0);
    EXPECT_EQ(area->message_count, 1u);
    EXPECT_EQ(area->highest_message, 1u);

    // Area header, frame header, stored message header, control text with its NUL, text: 529 bytes
    // in all. The file must end exactly there, with nothing after the last frame.
    const uint32_t end = 256 + 28 + 238 + 3 + 4;
    EXPECT_EQ(file_u32(data_name(), MESSAGE_COUNT), 1u);
    EXPECT_EQ(file_u32(data_name(), HIGHEST_MESSAGE), 1u);
    EXPECT_EQ(file_u32(data_name(), NEXT_UID), 2u);
    EXPECT_EQ(file_u32(data_name(), FIRST_FRAME), 256u);
    EXPECT_EQ(file_u32(data_name(), FIRST_FRAME + 4), 256u);  // last_frame
    EXPECT_EQ(file_u32(data_name(), END_OF_DATA), end);
    EXPECT_EQ(read_file(data_name()).size(), end);
    EXPECT_EQ(read_file(index_name()).size(), 12u);
    EXPECT_EQ(file_u32(index_name(), 0), 256u);
    EXPECT_EQ(file_u32(index_name(), 4), 1u);
    EXPECT_EQ(file_u32(index_name(), 8), 0x672u);  // the hash of "ab"
    // A frame made for its message has no slack, so stored length and capacity are both 245; the
    // 28 bytes of the frame header count in neither.
    EXPECT_EQ(file_u32(data_name(), 256 + STORED_LENGTH), 238u + 3 + 4);
    EXPECT_EQ(capacity_of(256), 238u + 3 + 4);
    EXPECT_EQ(file_u32(data_name(), 256 + CONTROL_LENGTH), 3u);
}

TEST_F(SquishWrite, AControlLengthBeyondTheStringIsCutToTheStringAndItsNul)
{
    struct Case {
        uint32_t given;
        uint32_t stored;
    };
    // The stored length is the smaller of the given one and the string with its NUL, here 7 + 1.
    // So 20 is cut to 8, while 7 stays 7 and drops the NUL.
    const Case cases[] = {{20, 8}, {8, 8}, {7, 7}, {3, 3}};
    const char control[20] = "\x01PID: x";  // 7 bytes, then zeros
    create();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        MessageHandle* message = area->ops->open_message(area, MODE_CREATE, 0);
        ASSERT_NE(message, nullptr);
        ASSERT_EQ(area->ops->write_message(message, 0, nullptr, "t", 1, 1, c.given, control), 0);
        EXPECT_EQ(area->ops->close_message(message), 0);
        // Each case adds another message to the same area, so the one just written is the highest.
        ReadBack back = read_whole(area, area->highest_message);
        EXPECT_EQ(back.control, std::string(control, c.stored));
        EXPECT_EQ(back.text, "t");
    }
}

// Where a new message goes, given the free frames that killing made. need
// is stored header + control + text; the frames written for the kills
// need exactly what the case says.
TEST_F(SquishWrite, ANewMessageReusesAFreeFrameWholeOrMergedWithItsNeighbours)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> needs;   // of the messages written first
        std::vector<uint32_t> kills;   // of them, by number at the time
        uint32_t need;                 // of the new message
        int taken;                     // index into needs of its frame; -1: a new frame
        uint32_t capacity;             // of the frame it gets
        std::vector<int> free_after;   // the free chain, as indexes into needs
    };
    // A merge also gains the 28-byte header of each frame it swallows: 300 + 28 + 300 = 628, and
    // three of 250 give 806. Merging stops as soon as the need is met, which leaves the third 300
    // free in the last case. When even the merged 628 is too small for 700, both frames stay in
    // the chain as they were. A frame is not split: 500 placed in 600 keeps the capacity of 600.
    const Case cases[] = {
        {"600 reused whole", {600, 300}, {1}, 500, 0, 600, {}},
        {"300 + 28 + 300 merged", {300, 300, 250}, {1, 1}, 500, 0, 628, {}},
        {"two 300s apart", {300, 250, 300, 250}, {1, 2}, 500, -1, 500, {0, 2}},
        {"merged still too small", {300, 300, 250}, {1, 1}, 700, -1, 700, {0, 1}},
        {"the first that fits", {300, 250, 600, 250}, {1, 2}, 500, 2, 600, {0}},
        {"three merged", {250, 250, 250, 250}, {1, 1, 1}, 600, 0, 806, {}},
        {"two of three merged", {300, 300, 300, 250}, {1, 1, 1}, 500, 0, 628, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        create();
        // Frame offsets in the order of writing. Killing renumbers the messages, so the kills {1,
        // 2} free the first and the third frame; the indexes used in the cases are not affected by
        // that.
        std::vector<uint32_t> frames;
        for (uint32_t need : c.needs) {
            write_of_need(need);
            frames.push_back(entry_frame(area->highest_message));
        }
        for (uint32_t number : c.kills)
            ASSERT_EQ(area->ops->kill_message(area, number), 0);
        // Taken after the kills and before the write: a message that finds no free frame must
        // start exactly here.
        uint32_t end_before = file_u32(data_name(), END_OF_DATA);

        write_of_need(c.need);
        uint32_t frame = entry_frame(area->highest_message);
        EXPECT_EQ(frame, c.taken < 0 ? end_before : frames[c.taken]);
        EXPECT_EQ(capacity_of(frame), c.capacity);
        std::vector<uint32_t> expected_free;
        for (int i : c.free_after)
            expected_free.push_back(frames[i]);
        // The chain is compared in order, not just as a set, so a frame taken out of the middle
        // must leave its neighbours linked as before.
        std::vector<uint32_t> free_chain;
        for (const SquishFreeFrame& f : squish_free_chain(base))
            free_chain.push_back(f.offset);
        EXPECT_EQ(free_chain, expected_free);
        EXPECT_EQ(squish_problems(base), "");
        EXPECT_EQ(area->ops->close_area(area), 0);
        area = nullptr;
    }
}

TEST_F(SquishWrite, AReplacementTakesTheOldPlaceKeepsTheUidAndFreesTheOldFrame)
{
    // The first, a middle and the last message are replaced in turn, since the ends of the message
    // chain are also recorded in the area header and a middle frame is only linked from its
    // neighbours.
    for (uint32_t replaced = 1; replaced <= 3; ++replaced) {
        SCOPED_TRACE(replaced);
        create();
        MessageHeader header = test_header("Anna", "Boris", "Old");
        for (const char* text : {"one", "two", "three"})
            ASSERT_EQ(write_whole(area, 0, text, "", &header), 0);
        // Frame and uid are noted before the write because the same index entry is then rewritten:
        // the frame in it must change and the uid must not.
        uint32_t old_frame = entry_frame(replaced);
        uint32_t uid = file_u32(index_name(), INDEX_ENTRY * (replaced - 1) + 4);

        // Without a header the replacement keeps the message's own.
        ASSERT_EQ(write_whole(area, replaced, "a longer replacement"), 0);
        EXPECT_EQ(area->message_count, 3u);
        EXPECT_NE(entry_frame(replaced), old_frame);
        EXPECT_EQ(file_u32(index_name(), INDEX_ENTRY * (replaced - 1) + 4), uid);
        ASSERT_EQ(squish_free_chain(base).size(), 1u);
        EXPECT_EQ(squish_free_chain(base)[0].offset, old_frame);
        EXPECT_EQ(squish_problems(base), "");

        // The replacement must hold in the files too: the same number, the same place in the walk,
        // and the old header under the new text.
        reopen();
        std::vector<std::string> texts = {"one", "two", "three"};
        texts[replaced - 1] = "a longer replacement";
        EXPECT_EQ(walk_summary(walk_area(area)),
                  "3 " + texts[2] + "\n2 " + texts[1] + "\n1 " + texts[0]);
        EXPECT_TRUE(same_header(read_whole(area, replaced).header, header));
        EXPECT_EQ(area->ops->close_area(area), 0);
        area = nullptr;
    }
}

TEST_F(SquishWrite, ANewMessageWithoutAHeaderShowsNothingOfAFrameItReuses)
{
    create();
    MessageHeader header = test_header("Anna", "Boris", "Secret subject");
    // This message needs 538 bytes and the next only 241, so the freed frame is large enough to be
    // taken. Its old header would still be readable there unless zeros were written over it.
    ASSERT_EQ(write_whole(area, 0, std::string(300, 's'), "", &header), 0);
    ASSERT_EQ(area->ops->kill_message(area, 1), 0);
    ASSERT_EQ(write_whole(area, 0, "new"), 0);
    ReadBack back = read_whole(area, 1);
    MessageHeader zeros;
    std::memset(&zeros, 0, sizeof zeros);
    EXPECT_TRUE(same_header(back.header, zeros));
    EXPECT_EQ(back.text, "new");
}

TEST_F(SquishWrite, AppendingAddsTextUpToTheDeclaredLengthAndCloseFillsTheRest)
{
    create();
    MessageHandle* message = area->ops->open_message(area, MODE_CREATE, 0);
    ASSERT_NE(message, nullptr);
    // The first piece declares the whole length, 10, and that fixes the size of the frame; the
    // later appends pass 0 for it. After 3 and 4 bytes only 3 are left, so "hijklmnop" is cut to
    // "hij".
    ASSERT_EQ(area->ops->write_message(message, 0, nullptr, "abc", 3, 10, 0, nullptr), 0);
    EXPECT_EQ(area->message_count, 1u);  // counted from the first piece on
    ASSERT_EQ(area->ops->write_message(message, 1, nullptr, "defg", 4, 0, 0, nullptr), 0);
    ASSERT_EQ(area->ops->write_message(message, 1, nullptr, "hijklmnop", 9, 0, 0, nullptr), 0);
    EXPECT_EQ(area->ops->close_message(message), 0);
    EXPECT_EQ(read_whole(area, 1).text, "abcdefghij");

    // A message closed short of its declared length is padded to it.
    message = area->ops->open_message(area, MODE_CREATE, 0);
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(area->ops->write_message(message, 0, nullptr, "xy", 2, 6, 0, nullptr), 0);
    EXPECT_EQ(area->ops->close_message(message), 0);
    EXPECT_EQ(read_whole(area, 2).text, std::string("xy\0\0\0\0", 6));
    // Without the fill at close the last frame would reach past the end of the file.
    EXPECT_EQ(read_file(data_name()).size(), file_u32(data_name(), END_OF_DATA));
    EXPECT_EQ(squish_problems(base), "");
}

TEST_F(SquishWrite, AMessageOpenedForUpdateIsWrittenInPlaceWithinItsText)
{
    create();
    MessageHeader header = test_header("Anna", "Boris", "Unread");
    for (const char* text : {"one", "two", "three"})
        ASSERT_EQ(write_whole(area, 0, text, "", &header), 0);
    // An update in place moves no frame, so the index must stay the same byte for byte.
    std::string index_before = read_file(index_name());

    MessageHandle* message = area->ops->open_message(area, MODE_UPDATE, 2);
    ASSERT_NE(message, nullptr);
    header.attributes |= 4;
    // The text goes over the old one from its start and stops at its end.
    ASSERT_EQ(area->ops->write_message(message, 0, &header, "TWO AND MORE", 12, 12, 0, nullptr),
              0);
    EXPECT_EQ(area->ops->close_message(message), 0);
    ReadBack back = read_whole(area, 2);
    EXPECT_TRUE(same_header(back.header, header));
    // The old text is 3 bytes long, so only 3 of the 12 given are written; the message after it
    // must come through untouched.
    EXPECT_EQ(back.text, "TWO");
    EXPECT_EQ(read_whole(area, 3).text, "three");
    EXPECT_EQ(read_file(index_name()), index_before);
}

TEST_F(SquishWrite, WritesThatCannotBeDoneAreRefusedAndChangeNothing)
{
    create();
    ASSERT_EQ(write_whole(area, 0, "one"), 0);
    // Both files are kept whole, so that the comparison at the end finds a change anywhere in
    // them, the counters of the area header included.
    std::string data_before = read_file(data_name());
    std::string index_before = read_file(index_name());
    MessageHandle* message = area->ops->open_message(area, MODE_CREATE, 0);
    ASSERT_NE(message, nullptr);

    // Appending to a message that has no frame yet.
    msgbase_error = MB_ERR_NONE;
    // The error is cleared before each attempt, so that the code checked is the one this call set
    // and not one left by an earlier call.
    EXPECT_EQ(area->ops->write_message(message, 1, nullptr, "x", 1, 1, 0, nullptr), -1);
    EXPECT_EQ(msgbase_error, MB_ERR_WRITE);
    // A message larger than a frame can hold.
    msgbase_error = MB_ERR_NONE;
    // The sum overflows 32 bits: 0xFFFFFF00 + 238 + 28 wraps to 10, which would pass for a tiny
    // frame if the size were not checked first.
    EXPECT_EQ(area->ops->write_message(message, 0, nullptr, "x", 1, 0xFFFFFF00u, 0, nullptr), -1);
    EXPECT_EQ(msgbase_error, MB_ERR_WRITE);

    // Nothing was written through this handle, so closing it succeeds and adds no message.
    EXPECT_EQ(area->ops->close_message(message), 0);
    EXPECT_EQ(area->message_count, 1u);
    EXPECT_EQ(read_file(data_name()), data_before);
    EXPECT_EQ(read_file(index_name()), index_before);
}

TEST_F(SquishWrite, APaddingWriteThatFailsMakesTheCloseFail)
{
    create();
    MessageHandle* message = area->ops->open_message(area, MODE_CREATE, 0);
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(area->ops->write_message(message, 0, nullptr, "ab", 2, 10, 0, nullptr), 0);
    // Set after the first piece is written, so the write that fails is the one for the 8 missing
    // bytes at close. It is switched off again before the area is closed, so that closing the area
    // is not hit as well.
    set_fault_injection(0, 1);
    msgbase_error = MB_ERR_NONE;
    EXPECT_EQ(area->ops->close_message(message), -1);
    set_fault_injection(0, 0);
    EXPECT_EQ(msgbase_error, MB_ERR_WRITE);
    EXPECT_EQ(area->ops->close_area(area), 0);  // the message was closed all the same
    area = nullptr;
}

TEST(SquishNameHash, LettersFoldAndTheTopNibbleFoldsIn)
{
    struct Case {
        const char* name;
        size_t size;
        uint32_t hash;
    };
    // For each byte the hash is shifted left by 4 and the lower-case letter added: "ab" gives
    // 0x610 + 0x62 = 0x672. Once the top nibble is set it is also ORed in 24 bits lower: "abcdefg"
    // reaches 0x6789ABC7 and becomes 0x6789ABE7, and the "h" then leads to 0x789ABEF8. Bytes are
    // added as signed values, so 0xFF counts as -1, and the top bit is cleared at the end. "@" and
    // "[" stand just outside A to Z and must not fold.
    const Case cases[] = {
        {"ab", 36, 0x672},
        {"AB", 36, 0x672},
        {"", 36, 0},
        {"\xFF", 36, 0x7FFFFFFF},
        {"abcdefgh", 36, 0x789ABEF8},
        {"abcdefgh", 2, 0x672},  // no further than the field
        {"Z@[", 36, 0x7E5B},  // only A to Z fold
    };
    for (const Case& c : cases)
        EXPECT_EQ(squish_name_hash(c.name, c.size), c.hash) << c.name;
}

TEST_F(SquishWrite, TheIndexKeepsTheHashOfTheAddresseeAndWhetherItWasReceived)
{
    create();
    // The name is in capitals on purpose: the index must hold the same 0x672 as for "ab".
    MessageHeader header = test_header("Anna", "AB", "Hi");
    header.attributes = 0;
    ASSERT_EQ(write_whole(area, 0, "1", "", &header), 0);
    header.attributes = 4;
    ASSERT_EQ(write_whole(area, 0, "2", "", &header), 0);
    EXPECT_EQ(file_u32(index_name(), 8), 0x672u);
    // The hash takes only 31 bits, which leaves the top bit of the entry to carry attribute 4. The
    // second entry starts at 12, so its hash is at 20.
    EXPECT_EQ(file_u32(index_name(), INDEX_ENTRY + 8), 0x80000672u);
}

// The free chain comes from the file: a walk along it takes only free frames
// that lie within the data, and ends at anything else and at a cycle.
TEST_F(SquishWrite, ADamagedFreeChainIsNeverFollowedIntoOtherFrames)
{
    // The damage functions get the path of the data file and patch it while the area is closed.
    struct Case {
        const char* name;
        // Given the frames of messages 1 to 4 (1 and 3 killed: free frames
        // of 300, linked 1 then 3), damages the data file.
        void (*damage)(const std::string& data, const std::vector<uint32_t>& frames);
    };
    // Each case tempts the search with a place that seems to hold the 800 bytes written later: the
    // live frame of 900, a capacity of 0x7FFFFFFF, or a made-up free frame of 2000 inside the area
    // header, where a write would destroy the header and the frames behind it. The cycle has no
    // room to offer, but a walk that did not notice it would never end.
    const Case cases[] = {
        {"a link into the message chain",
         [](const std::string& data, const std::vector<uint32_t>& frames) {
             patch_u32(data, frames[0] + NEXT_FRAME, frames[1]);
         }},
        {"a cycle",
         [](const std::string& data, const std::vector<uint32_t>& frames) {
             patch_u32(data, frames[2] + NEXT_FRAME, frames[0]);
         }},
        {"a capacity past end_of_data",
         [](const std::string& data, const std::vector<uint32_t>& frames) {
             patch_u32(data, frames[0] + 12, 0x7FFFFFFF);
             patch_u32(data, frames[2] + 12, 0x7FFFFFFF);
         }},
        {"a head inside the area header",
         [](const std::string& data, const std::vector<uint32_t>&) {
             patch_u32(data, FIRST_FRAME + 8, SPARE_BYTES);
             patch_u32(data, SPARE_BYTES, 0xAFAE4453u);  // a frame id, and a free frame
             patch_u32(data, SPARE_BYTES + 12, 2000);
             patch_u16(data, SPARE_BYTES + 24, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        create();
        std::vector<uint32_t> frames;
        // The frames of 900 stay in use and keep the two free 300s apart, so these cannot be
        // merged. They are also large enough for the 800, so a walk that strayed into one would
        // overwrite it.
        for (uint32_t need : {300u, 900u, 300u, 900u}) {
            write_of_need(need);
            frames.push_back(entry_frame(area->highest_message));
        }
        ASSERT_EQ(area->ops->kill_message(area, 1), 0);
        ASSERT_EQ(area->ops->kill_message(area, 2), 0);
        ASSERT_EQ(area->ops->close_area(area), 0);
        c.damage(data_name(), frames);
        // The whole frame of the second message, header and contents, is kept for comparison.
        std::string text_before = read_file(data_name()).substr(frames[1], 28 + 900);
        uint32_t end_before = file_u32(data_name(), END_OF_DATA);
        area = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH);
        ASSERT_NE(area, nullptr);

        write_of_need(800);  // fits in none of the free frames
        EXPECT_EQ(entry_frame(area->highest_message), end_before);
        EXPECT_EQ(read_file(data_name()).substr(frames[1], 28 + 900), text_before);
        // Two messages are left after the kills and the new one makes three; its text is all x.
        EXPECT_EQ(walk_summary(walk_area(area)).substr(0, 3), "3 x");
        EXPECT_EQ(area->ops->close_area(area), 0);
        area = nullptr;
    }
}
