// The uid and high-water operations, which search the index as a whole.
#include "msgbase/msgbase.h"
#include "support/squish_base_test.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

class SquishIndex : public SquishBaseTest {
protected:
    void SetUp() override
    {
        SquishBaseTest::SetUp();
        // Messages 1 to 4 with uids 2, 4, 6 and 8; message 3 has no frame.
        SquishFixture fixture = fixture_of_texts({"a", "b", "c", "d"});
        for (size_t i = 0; i < fixture.messages.size(); ++i)
            fixture.messages[i].uid = static_cast<uint32_t>(2 * (i + 1));
        fixture.high_water_uid = 5;
        open_base(fixture);
        patch_u32(index_name(), 2 * squish_offsets::INDEX_ENTRY, 0);
    }
};

}  // namespace

TEST_F(SquishIndex, NumberToUidReadsTheEntryOfTheNumber)
{
    const uint32_t expected[] = {0, 2, 4, 0, 8, 0};  // numbers 0 to 5
    for (uint32_t number = 0; number < 6; ++number)
        EXPECT_EQ(area->ops->number_to_uid(area, number), expected[number]) << number;
}

TEST_F(SquishIndex, UidToNumberFindsExactNextAboveOrLastBelow)
{
    struct Case {
        uint32_t uid;
        uint16_t mode;
        uint32_t number;
    };
    const Case cases[] = {
        {4, 0, 2}, {5, 0, 0}, {0, 1, 0}, {8, 0, 4},
        {5, 1, 3},  // the first uid above 5 is entry 3's 6 (whose frame is gone)
        {9, 1, 0}, {1, 1, 1},
        {5, 2, 2}, {7, 2, 3}, {9, 2, 4}, {1, 2, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(area->ops->uid_to_number(area, c.uid, c.mode), c.number)
            << c.uid << " mode " << c.mode;
}

TEST_F(SquishIndex, HighWaterIsKeptAsAUidAndWrittenAtClose)
{
    EXPECT_EQ(area->ops->get_high_water(area), 2u);  // uid 5: the last message at or below
    EXPECT_EQ(area->ops->set_high_water(area, 4), 0);
    EXPECT_EQ(area->high_water, 8u);
    EXPECT_EQ(area->ops->get_high_water(area), 4u);
    EXPECT_EQ(area->ops->close_area(area), 0);
    area = nullptr;
    EXPECT_EQ(file_u32(squish_data_name(base), squish_offsets::HIGH_WATER_UID), 8u);
}
