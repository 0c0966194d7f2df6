// The search buffer's growth and its final line feed, driven without an open
// area (the text source then has nothing to give).
#include "search/search.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Fills the buffer's contents by hand: n bytes of 'x', the last one a line
// feed when ends_with_feed.
void hold(size_t n, bool ends_with_feed)
{
    std::memset(search_buffer.data, 'x', n);
    if (ends_with_feed)
        search_buffer.data[n - 1] = '\n';
    search_buffer.length = n;
}

TEST(SearchBuffer, GrowsWhenTheKeptBytesLeaveTooLittleRoom)
{
    buffer_init();
    EXPECT_EQ(search_buffer.capacity, 12288u);
    EXPECT_EQ(search_buffer.read_size, 8192u);

    hold(5000, true);
    search_buffer.data[904] = 'k';  // the first kept byte
    EXPECT_EQ(buffer_fill(4096), 0u);
    EXPECT_EQ(search_buffer.capacity, 24576u);
    EXPECT_EQ(search_buffer.read_size, 16384u);
    EXPECT_EQ(search_buffer.length, 4096u);
    EXPECT_EQ(search_buffer.bytes_before, 904u);
    EXPECT_EQ(search_buffer.data[0], 'k');

    // Far beyond any fixed ceiling: each fill that keeps all but one byte of
    // the allocation doubles it, with room for a whole read after the kept bytes.
    while (search_buffer.capacity < 1000000) {
        size_t keep = search_buffer.capacity - 1;
        hold(keep, true);
        buffer_fill(keep);
        EXPECT_GT(search_buffer.capacity - keep, search_buffer.read_size);
        EXPECT_EQ(search_buffer.length, keep);
    }
    EXPECT_EQ(search_buffer.capacity, search_buffer.read_size + search_buffer.read_size / 2);
}

TEST(SearchBuffer, SuppliesOneFinalLineFeed)
{
    buffer_init();
    hold(10, false);
    EXPECT_EQ(buffer_fill(10), 1u);
    EXPECT_EQ(search_buffer.length, 11u);
    EXPECT_EQ(search_buffer.data[10], '\n');
    EXPECT_TRUE(search_buffer.at_end);
    EXPECT_EQ(buffer_fill(0), 0u);
    EXPECT_EQ(search_buffer.bytes_before, 11u);

    // Text that ends with a line feed gets none.
    buffer_reset();
    hold(10, true);
    EXPECT_EQ(buffer_fill(10), 0u);
    EXPECT_EQ(search_buffer.length, 10u);
}

}  // namespace
