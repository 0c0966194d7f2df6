// The search buffer's growth and its final line feed, driven by a text
// source that has nothing to give.
#include "search/search.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

size_t read_nothing(void*, char*, size_t)
{
    return 0;
}

const TextSource NOTHING = {read_nothing, nullptr};

// Fills the buffer's contents by hand: n bytes of 'x', the last one a line
// feed when ends_with_feed.
void hold(SearchBuffer& b, size_t n, bool ends_with_feed)
{
    std::memset(b.data, 'x', n);
    if (ends_with_feed)
        b.data[n - 1] = '\n';
    b.length = n;
}

// buffer_fill's count of new bytes; the fill must succeed.
size_t fill(SearchBuffer& b, size_t keep)
{
    size_t added = 0;
    EXPECT_TRUE(buffer_fill(&b, &NOTHING, keep, &added));
    return added;
}

TEST(SearchBuffer, GrowsWhenTheKeptBytesLeaveTooLittleRoom)
{
    SearchBuffer search_buffer;
    ASSERT_TRUE(buffer_init(&search_buffer));
    EXPECT_EQ(search_buffer.capacity, 12288u);
    EXPECT_EQ(search_buffer.read_size, 8192u);

    hold(search_buffer, 5000, true);
    search_buffer.data[904] = 'k';  // the first kept byte
    EXPECT_EQ(fill(search_buffer, 4096), 0u);
    EXPECT_EQ(search_buffer.capacity, 24576u);
    EXPECT_EQ(search_buffer.read_size, 16384u);
    EXPECT_EQ(search_buffer.length, 4096u);
    EXPECT_EQ(search_buffer.bytes_before, 904u);
    EXPECT_EQ(search_buffer.data[0], 'k');

    // Far beyond any fixed ceiling: each fill that keeps all but one byte of
    // the allocation doubles it, with room for a whole read after the kept bytes.
    while (search_buffer.capacity < 1000000) {
        size_t keep = search_buffer.capacity - 1;
        hold(search_buffer, keep, true);
        fill(search_buffer, keep);
        EXPECT_GT(search_buffer.capacity - keep, search_buffer.read_size);
        EXPECT_EQ(search_buffer.length, keep);
    }
    EXPECT_EQ(search_buffer.capacity, search_buffer.read_size + search_buffer.read_size / 2);
    buffer_release(&search_buffer);
}

TEST(SearchBuffer, SuppliesOneFinalLineFeed)
{
    SearchBuffer search_buffer;
    ASSERT_TRUE(buffer_init(&search_buffer));
    hold(search_buffer, 10, false);
    EXPECT_EQ(fill(search_buffer, 10), 1u);
    EXPECT_EQ(search_buffer.length, 11u);
    EXPECT_EQ(search_buffer.data[10], '\n');
    EXPECT_TRUE(search_buffer.at_end);
    EXPECT_EQ(fill(search_buffer, 0), 0u);
    EXPECT_EQ(search_buffer.bytes_before, 11u);

    // Text that ends with a line feed gets none.
    buffer_reset(&search_buffer);
    hold(search_buffer, 10, true);
    EXPECT_EQ(fill(search_buffer, 10), 0u);
    EXPECT_EQ(search_buffer.length, 10u);
    buffer_release(&search_buffer);
}

}  // namespace
