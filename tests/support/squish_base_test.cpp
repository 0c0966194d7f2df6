/*
 * Starts the layer, writes one Squish base into a scratch directory, opens it for a test and
 * checks its close at the end. open_base needs the path that SetUp stores in base, and text_of
 * needs the area that open_base opens.
 */
#include "support/squish_base_test.h"

#include <filesystem>

void SquishBaseTest::SetUp()
{
    LayerSettings settings = {};
    open_layer(&settings);
    base = dir.file("echo");
}

void SquishBaseTest::TearDown()
{
    if (area != nullptr) {
        EXPECT_EQ(area->ops->close_area(area), 0);
    }
}

void SquishBaseTest::open_base(const SquishFixture& fixture)
{
    SquishFixture named = fixture;
    named.base_name = base;
    layout = write_squish_base(base, named);
    area = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH);
    ASSERT_NE(area, nullptr);
}

std::string SquishBaseTest::text_of(uint32_t number)
{
    MessageHandle* message = area->ops->open_message(area, MODE_READ, number);
    if (message == nullptr)
        return "error " + std::to_string(msgbase_error);
    std::string text(area->ops->text_length(message), '\0');
    uint32_t got = area->ops->read_message(message, nullptr, 0, 0, text.data(), 0, nullptr);
    EXPECT_EQ(area->ops->close_message(message), 0);
    return got == MB_ALL_ONES ? "read error " + std::to_string(msgbase_error) : text;
}

int open_descriptors()
{
    int count = 0;
    // The iterator's own descriptor is counted as well, so the result serves for comparing two
    // calls, not as an exact number.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}
