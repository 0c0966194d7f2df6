// Killing Squish messages: the index closes up, the frame joins the free
// chain, the position follows the renumbering, and the message limit kills
// the oldest unprotected message before a new one is added.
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

namespace {

using namespace squish_offsets;

class SquishKill : public SquishBaseTest {};

}  // namespace

TEST_F(SquishKill, KillingTwoOfThreeMovesTheIndexDownAndFreesTheFrame)
{
    open_base(fixture_of_texts({"one", "two", "three"}));
    std::string index_before = read_file(index_name());

    ASSERT_EQ(area->ops->kill_message(area, 2), 0);
    EXPECT_EQ(area->message_count, 2u);
    EXPECT_EQ(area->highest_message, 2u);
    std::string index = read_file(index_name());
    EXPECT_EQ(index.size(), 36u);
    EXPECT_EQ(index.substr(0, 12), index_before.substr(0, 12));
    EXPECT_EQ(index.substr(12, 12), index_before.substr(24, 12));
    EXPECT_EQ(index.substr(24, 12), std::string(12, '\0'));
    EXPECT_EQ(file_u32(data_name(), MESSAGE_COUNT), 2u);
    EXPECT_EQ(file_u32(data_name(), layout.frames[1] + FRAME_TYPE) & 0xFFFF, 1u);
    EXPECT_EQ(squish_problems(base), "");

    // The next freed frame goes to the tail of the free chain.
    ASSERT_EQ(area->ops->kill_message(area, 1), 0);
    std::vector<SquishFreeFrame> free_chain = squish_free_chain(base);
    ASSERT_EQ(free_chain.size(), 2u);
    EXPECT_EQ(free_chain[0].offset, layout.frames[1]);
    EXPECT_EQ(free_chain[1].offset, layout.frames[0]);
    EXPECT_EQ(walk_summary(walk_area(area)), "1 three");
    EXPECT_EQ(squish_problems(base), "");

    ASSERT_EQ(area->ops->kill_message(area, 1), 0);
    EXPECT_EQ(area->message_count, 0u);
    EXPECT_EQ(file_u32(data_name(), FIRST_FRAME), 0u);
    EXPECT_EQ(read_file(index_name()), std::string(36, '\0'));
    EXPECT_EQ(squish_problems(base), "");
}

TEST_F(SquishKill, KillRefusesNumbersWithoutAMessageAndChangesNothing)
{
    SquishFixture fixture = fixture_of_texts({"one", "two", "three"});
    open_base(fixture);
    patch_u16(data_name(), layout.frames[1] + FRAME_TYPE, 1);  // 2: a free frame
    std::string data_before = read_file(data_name());
    std::string index_before = read_file(index_name());

    struct Case {
        uint32_t number;
        int error;
    };
    for (const Case& c : {Case{0, MB_ERR_NOT_FOUND}, Case{4, MB_ERR_NOT_FOUND},
                          Case{2, MB_ERR_IO}}) {
        SCOPED_TRACE(c.number);
        msgbase_error = MB_ERR_NONE;
        EXPECT_EQ(area->ops->kill_message(area, c.number), -1);
        EXPECT_EQ(msgbase_error, c.error);
        EXPECT_EQ(area->message_count, 3u);
    }
    EXPECT_EQ(read_file(data_name()), data_before);
    EXPECT_EQ(read_file(index_name()), index_before);
}

TEST_F(SquishKill, ThePositionFollowsTheRenumbering)
{
    open_base(fixture_of_texts({"one", "two", "three", "four"}));
    EXPECT_EQ(text_of(1), "one");
    ASSERT_EQ(area->ops->kill_message(area, 2), 0);  // the next one
    EXPECT_EQ(area->current_message, 1u);
    EXPECT_EQ(text_of(NUMBER_NEXT), "three");

    ASSERT_EQ(area->ops->kill_message(area, 1), 0);  // below the current one
    EXPECT_EQ(area->current_message, 1u);
    EXPECT_EQ(text_of(NUMBER_CURRENT), "three");

    ASSERT_EQ(area->ops->kill_message(area, 1), 0);  // the current one: now before the first
    EXPECT_EQ(area->current_message, 0u);
    EXPECT_EQ(text_of(NUMBER_NEXT), "four");
    EXPECT_EQ(walk_summary(walk_area(area)), "1 four");
}

TEST_F(SquishKill, TheMessageLimitKillsTheFirstUnprotectedMessageBeforeANewOne)
{
    struct Case {
        uint32_t limit, protected_count;
        bool locked;
        const char* walk;
    };
    const Case cases[] = {
        {3, 0, false, "3 four\n2 three\n1 two"},
        {3, 0, true, "3 four\n2 three\n1 two"},
        {3, 1, false, "3 four\n2 three\n1 one"},
        {2, 0, true, "2 four\n1 three"},
        {5, 0, false, "4 four\n3 three\n2 two\n1 one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + "/" + std::to_string(c.protected_count) +
                     (c.locked ? " locked" : ""));
        SquishFixture fixture = fixture_of_texts({"one", "two", "three"});
        fixture.message_limit = c.limit;
        fixture.protected_count = c.protected_count;
        open_base(fixture);
        if (c.locked) {
            ASSERT_EQ(area->ops->lock_area(area), 0);
        }
        ASSERT_EQ(write_whole(area, 0, "four"), 0);
        if (c.locked) {
            ASSERT_EQ(area->ops->unlock_area(area), 0);
        }
        EXPECT_EQ(walk_summary(walk_area(area)), c.walk);
        EXPECT_EQ(squish_problems(base), "");
        EXPECT_EQ(area->ops->close_area(area), 0);
        area = nullptr;
    }
}

// An index far beyond the old cache ceiling of 65,300 bytes: locking,
// killing and the limit purge work as on a small base.
TEST_F(SquishKill, BasesOfAnySizeLockKillAndPurge)
{
    const uint32_t count = 6000;  // 72,000 index bytes
    std::vector<std::string> texts;
    for (uint32_t i = 1; i <= count; ++i)
        texts.push_back(std::to_string(i));
    SquishFixture fixture = fixture_of_texts(texts);
    fixture.message_limit = count - 1;
    open_base(fixture);

    // Unlocked, the kill loads the index for itself.
    ASSERT_EQ(area->ops->kill_message(area, 3000), 0);
    ASSERT_EQ(area->ops->lock_area(area), 0);
    ASSERT_EQ(write_whole(area, 0, "new"), 0);  // the purge kills message 1 first
    ASSERT_EQ(area->ops->kill_message(area, 5998), 0);  // the one that held 6000
    ASSERT_EQ(area->ops->unlock_area(area), 0);
    EXPECT_EQ(area->message_count, count - 2);

    ASSERT_EQ(area->ops->close_area(area), 0);
    area = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->highest_message, count - 2);
    const std::pair<uint32_t, const char*> expected[] = {
        {5998, "new"}, {5997, "5999"}, {2999, "3001"}, {2998, "2999"}, {1, "2"}};
    for (const auto& [number, text] : expected)
        EXPECT_EQ(text_of(number), text) << number;
    EXPECT_EQ(squish_problems(base), "");
}

// A kill that fails at any file call never leaves a free frame that the
// index still names: every number the index names reads, and a message
// written next (which may reuse a free frame) shows up once.
TEST_F(SquishKill, AFailedKillFreesNoFrameTheIndexStillNames)
{
    open_base(fixture_of_texts({"one", "two", "three"}));
    EXPECT_EQ(area->ops->close_area(area), 0);
    area = nullptr;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("file call " + std::to_string(n));
        std::string copy = dir.file("copy" + std::to_string(n));
        copy_squish_base(base, copy);
        AreaHandle* a = open_area(copy.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH);
        ASSERT_NE(a, nullptr);
        set_fault_injection(0, n);
        int killed = a->ops->kill_message(a, 1);
        bool reached = fault_injection.io_calls >= n;
        set_fault_injection(0, 0);

        std::string index = read_file(squish_index_name(copy));
        for (const SquishFreeFrame& free_frame : squish_free_chain(copy)) {
            for (size_t at = 0; at + 12 <= index.size(); at += 12)
                EXPECT_NE(file_u32(squish_index_name(copy), at), free_frame.offset) << killed;
        }
        for (const WalkedMessage& walked : walk_area(a))
            EXPECT_TRUE(walked.read || walked.error == MB_ERR_NOT_FOUND) << walked.number;
        ASSERT_EQ(write_whole(a, 0, "probe"), 0);
        int probes = 0;
        for (const WalkedMessage& walked : walk_area(a))
            probes += walked.text == "probe" ? 1 : 0;
        EXPECT_EQ(probes, 1);
        EXPECT_EQ(a->ops->close_area(a), 0);
        if (!reached)
            break;
    }
}
