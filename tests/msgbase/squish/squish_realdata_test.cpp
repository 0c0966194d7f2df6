// A real echo base written by a real tosser: 1834 messages in CP866, read
// on a copy (one test cuts its index). MOORSIFT_REALDATA names another
// directory holding ru.linux.chainik.sqd and .sqi; without the base the
// tests are skipped.
#include "msgbase/msgbase.h"
#include "support/area_walk.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

constexpr uint32_t REAL_MESSAGES = 1834;

std::string real_base()
{
    const char* dir = std::getenv("MOORSIFT_REALDATA");
    return std::string(dir != nullptr ? dir : "/work/shared/realdata") + "/ru.linux.chainik";
}

class SquishRealData : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(squish_data_name(real_base())))
            GTEST_SKIP() << "no copy of the real base at " << real_base();
        LayerSettings settings = {};
        open_layer(&settings);
        base = dir.file("ru.linux.chainik");
        copy_squish_base(real_base(), base);
    }

    TempDir dir;
    std::string base;
};

}  // namespace

TEST_F(SquishRealData, WalkReadsEveryMessageAndTheCloseWritesNothing)
{
    std::string data_before = read_file(squish_data_name(base));
    std::string index_before = read_file(squish_index_name(base));
    for (uint16_t mode : {AREA_OPEN_READ_ONLY, AREA_OPEN_EXISTING}) {
        SCOPED_TRACE(mode);
        AreaHandle* area = open_area(base.c_str(), mode, AREA_KIND_SQUISH);
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(area->highest_message, REAL_MESSAGES);

        // A piece size below the longest message, so that long ones come in
        // several pieces.
        std::vector<WalkedMessage> walk = walk_area(area, 8192);
        ASSERT_EQ(walk.size(), REAL_MESSAGES);
        uint64_t total = 0;
        size_t longest = 0;
        for (const WalkedMessage& walked : walk) {
            EXPECT_TRUE(walked.read) << walked.number << " error " << walked.error;
            EXPECT_EQ(walked.text.size(), walked.text_length) << walked.number;
            total += walked.text.size();
            longest = std::max(longest, walked.text.size());
        }
        EXPECT_EQ(total, 2679125u);
        EXPECT_GT(longest, 50000u);
        EXPECT_EQ(area->ops->close_area(area), 0);

        // The stored name is empty, as the tosser left it, and stays so.
        EXPECT_EQ(read_file(squish_data_name(base)), data_before);
        EXPECT_EQ(read_file(squish_index_name(base)), index_before);
    }
    EXPECT_EQ(data_before.substr(squish_offsets::BASE_NAME, 80), std::string(80, '\0'));
}

TEST_F(SquishRealData, WalkNeedsTheIndexOnlyForTheFirstMessage)
{
    AreaHandle* area = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH);
    ASSERT_NE(area, nullptr);
    MessageHandle* first = area->ops->open_message(area, MODE_READ, area->highest_message);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(area->ops->close_message(first), 0);
    shorten_file(squish_index_name(base), 0);

    std::vector<WalkedMessage> walk = walk_area(area, 32768);
    ASSERT_EQ(walk.size(), REAL_MESSAGES);
    for (const WalkedMessage& walked : walk)
        EXPECT_TRUE(walked.read) << walked.number << " error " << walked.error;
    EXPECT_EQ(area->ops->close_area(area), 0);
}
