// Killing JAM messages, the record lock that every change holds, the
// high-water mark, and handles that write nothing.
#include "msgbase/msgbase.h"
#include "support/area_walk.h"
#include "support/area_write.h"
#include "support/jam_base_test.h"
#include "support/jam_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace jam_offsets;

class JamKillLock : public JamBaseTest {
protected:
    uint32_t base_field(uint64_t at) const { return file_u32(jam_header_name(base), at); }
};

}  // namespace

// A kill marks the header deleted and the slot's name CRC none, keeps the
// slot's header offset and the number, and counts one message fewer; a
// second kill of the number finds no message.
TEST_F(JamKillLock, KillLeavesAGapAndCountsOnce)
{
    open_base(jam_fixture_of_texts({"one", "two", "three"}));
    ASSERT_EQ(area->ops->kill_message(area, 2), 0);
    EXPECT_EQ(file_u32(jam_header_name(base), layout.headers[1] + ATTRIBUTE), JAM_DELETED_BIT);
    EXPECT_EQ(file_u32(jam_index_name(base), SLOT), 0xFFFFFFFFu);
    EXPECT_EQ(file_u32(jam_index_name(base), SLOT + HEADER_OFFSET), layout.headers[1]);
    EXPECT_EQ(base_field(ACTIVE_MSGS), 2u);
    EXPECT_EQ(base_field(MOD_COUNTER), 1u);
    EXPECT_EQ(area->message_count, 2u);
    EXPECT_EQ(area->highest_message, 3u);
    EXPECT_EQ(walk_summary(walk_area(area)), "3 three\n2 error 5\n1 one");

    std::string before = jam_files(base);
    for (uint32_t number : {2u, 0u, 4u}) {
        msgbase_error = MB_ERR_NONE;
        EXPECT_EQ(area->ops->kill_message(area, number), -1) << number;
        EXPECT_EQ(msgbase_error, MB_ERR_NOT_FOUND) << number;
    }
    EXPECT_EQ(jam_files(base), before);

    // A count that has drifted to 0 stays 0 rather than wrap to all ones.
    patch_u32(jam_header_name(base), ACTIVE_MSGS, 0);
    ASSERT_EQ(area->ops->kill_message(area, 3), 0);
    EXPECT_EQ(base_field(ACTIVE_MSGS), 0u);
    EXPECT_EQ(area->message_count, 0u);
}

// While one handle holds the lock, another can neither lock nor change the
// base; once it is released, it can.
TEST_F(JamKillLock, LockKeepsOtherWritersOut)
{
    open_base(jam_fixture_of_texts({"one"}));
    AreaHandle* other = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_JAM);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(area->ops->lock_area(area), 0);
    EXPECT_EQ(area->ops->lock_area(area), 0);  // already locked

    msgbase_error = MB_ERR_NONE;
    EXPECT_EQ(other->ops->lock_area(other), -1);
    EXPECT_EQ(msgbase_error, MB_ERR_NONE);  // a refusal leaves the error alone
    std::string before = jam_files(base);
    EXPECT_EQ(write_whole(other, 0, "refused"), -1);
    EXPECT_EQ(msgbase_error, MB_ERR_WRITE);
    EXPECT_EQ(other->ops->kill_message(other, 1), -1);
    EXPECT_EQ(jam_files(base), before);

    // Under the lock the holder changes the base as often as it likes.
    EXPECT_EQ(write_whole(area, 0, "two"), 0);
    EXPECT_EQ(area->ops->kill_message(area, 1), 0);
    EXPECT_EQ(area->ops->unlock_area(area), 0);
    EXPECT_EQ(area->ops->unlock_area(area), -1);  // not locked

    // The other handle sees what the holder did once it changes the base.
    EXPECT_EQ(write_whole(other, 0, "three"), 0);
    EXPECT_EQ(other->highest_message, 3u);
    EXPECT_EQ(other->message_count, 2u);
    EXPECT_EQ(other->ops->close_area(other), 0);
    EXPECT_EQ(base_field(MOD_COUNTER), 3u);
    reopen();
    EXPECT_EQ(walk_summary(walk_area(area)), "3 three\n2 two\n1 error 5");
}

// The mark is kept in a lastread record of its own, found again by its key
// and rewritten in place; other users' records stay.
TEST_F(JamKillLock, HighWaterMarkLivesInTheLastreadFile)
{
    open_base(jam_fixture_of_texts({"one", "two", "three"}));
    const std::string user("\x7C\x34\x12\x5B\x7C\x34\x12\x5B\x03\x00\x00\x00\x03\x00\x00\x00", 16);
    write_file(jam_lastread_name(base), user);
    EXPECT_EQ(area->ops->get_high_water(area), 0u);
    EXPECT_EQ(area->ops->set_high_water(area, 2), 0);
    EXPECT_EQ(area->ops->get_high_water(area), 2u);
    reopen();
    EXPECT_EQ(area->ops->get_high_water(area), 2u);
    EXPECT_EQ(area->ops->set_high_water(area, 3), 0);
    reopen();
    EXPECT_EQ(area->ops->get_high_water(area), 3u);
    std::string lastread = read_file(jam_lastread_name(base));
    ASSERT_EQ(lastread.size(), 32u);
    EXPECT_EQ(lastread.substr(0, 16), user);
    uint32_t key = jam_fixture_crc(std::string("\x01high water"));
    EXPECT_EQ(file_u32(jam_lastread_name(base), 16), key);
    EXPECT_EQ(file_u32(jam_lastread_name(base), 20), key);
    EXPECT_EQ(file_u32(jam_lastread_name(base), 28), 3u);
    EXPECT_EQ(base_field(MOD_COUNTER), 2u);
}

TEST_F(JamKillLock, UidsAreNumbers)
{
    JamFixture fixture = jam_fixture_of_texts({"10", "gap", "12", "13"});
    fixture.base_msg_num = 10;
    fixture.messages[1].empty_slot = true;
    open_base(fixture);
    EXPECT_EQ(area->ops->number_to_uid(area, 12), 12u);
    EXPECT_EQ(area->ops->number_to_uid(area, 11), 0u);
    struct Case {
        uint32_t uid;
        uint16_t mode;
        uint32_t number;
    } cases[] = {
        {12, 0, 12}, {11, 0, 0}, {11, 1, 12}, {11, 2, 10}, {5, 1, 10}, {5, 2, 0},
        {99, 2, 13}, {99, 1, 0}, {0, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(area->ops->uid_to_number(area, c.uid, c.mode), c.number) << c.uid << " " << c.mode;
}

// A handle that changes nothing writes nothing, whatever it reads and
// however it was opened.
TEST_F(JamKillLock, NothingChangedNothingWritten)
{
    JamFixture fixture = jam_fixture_of_texts({"one", "two"});
    fixture.messages[0].subfields.push_back({jam_ids::MSGID, "1:2/3 4"});
    write_jam_base(base, fixture);
    std::string before = jam_files(base);
    for (uint16_t mode : {AREA_OPEN_EXISTING, AREA_OPEN_OR_CREATE, AREA_OPEN_READ_ONLY}) {
        SCOPED_TRACE(mode);
        reopen(mode);
        walk_area(area);
        ReadBack back = read_whole(area, 1);
        EXPECT_EQ(back.text, "one");
        area->ops->get_high_water(area);
        area->ops->number_to_uid(area, 2);
        if (mode != AREA_OPEN_READ_ONLY) {
            EXPECT_EQ(area->ops->lock_area(area), 0);
            EXPECT_EQ(area->ops->unlock_area(area), 0);
        }
        ASSERT_EQ(area->ops->close_area(area), 0);
        area = nullptr;
        EXPECT_EQ(jam_files(base), before);
    }
}

// Closing with a message still open is refused and leaves the area usable.
TEST_F(JamKillLock, CloseWithAMessageOpen)
{
    open_base(jam_fixture_of_texts({"one"}));
    MessageHandle* message = area->ops->open_message(area, MODE_READ, 1);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(area->ops->close_area(area), -1);
    EXPECT_EQ(msgbase_error, MB_ERR_MESSAGES_OPEN);
    EXPECT_EQ(area->ops->close_message(message), 0);
}
