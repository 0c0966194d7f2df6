// The read window of the Squish store: walks that cross many windows, in
// either direction and over frames that lie in any order in the file, read
// every text whole; a file cut while the area is open is seen as soon as a
// read goes back to the file.
#include "msgbase/file_services.h"
#include "msgbase/msgbase.h"
#include "msgbase/squish/squish_store.h"
#include "support/area_walk.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

using namespace squish_offsets;

namespace {

// Texts of many sizes: empty, a few bytes, around a window's edges, and
// larger than half a window (read from the file directly).
std::vector<std::string> varied_texts(size_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    const size_t sizes[] = {0, 1, 17, 300, 4095, 4096, 9000, 40000, SQUISH_WINDOW_SIZE / 2 + 1,
                            SQUISH_WINDOW_SIZE + 5};
    std::vector<std::string> texts;
    for (size_t i = 0; i < count; ++i) {
        size_t size = i < std::size(sizes) ? sizes[i] : random() % 20000;
        std::string text(size, '\0');
        for (size_t k = 0; k < size; ++k)
            text[k] = static_cast<char>('a' + (k * 7 + i) % 26);
        texts.push_back(text);
    }
    std::shuffle(texts.begin(), texts.end(), random);
    return texts;
}

// Relinks the base so that message k lives in the frame the builder wrote
// for message order[k - 1] + 1: the chain and the index follow the new
// order, and the frames lie in the file in no order at all.
void reorder_frames(const std::string& base, const SquishLayout& layout,
                    const std::vector<size_t>& order)
{
    std::string data = squish_data_name(base);
    std::string index = squish_index_name(base);
    auto frame_of = [&](size_t k) { return k == 0 || k > order.size() ? 0 : layout.frames[order[k - 1]]; };
    for (size_t k = 1; k <= order.size(); ++k) {
        patch_u32(data, frame_of(k) + PREV_FRAME, frame_of(k - 1));
        patch_u32(data, frame_of(k) + NEXT_FRAME, frame_of(k + 1));
        patch_u32(index, (k - 1) * INDEX_ENTRY, frame_of(k));
    }
    patch_u32(data, FIRST_FRAME, frame_of(1));
    patch_u32(data, FIRST_FRAME + 4, frame_of(order.size()));
}

std::string text_of(AreaHandle* area, uint32_t number)
{
    MessageHandle* message = area->ops->open_message(area, MODE_READ, number);
    if (message == nullptr)
        return "error " + std::to_string(msgbase_error);
    std::string text(area->ops->text_length(message), '\0');
    uint32_t got = area->ops->read_message(message, nullptr, 0, 0, text.data(), 0, nullptr);
    area->ops->close_message(message);
    return got == MB_ALL_ONES ? "read error " + std::to_string(msgbase_error) : text;
}

class SquishWindow : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        LayerSettings settings = {};
        open_layer(&settings);
        base = dir.file("echo");
    }

    TempDir dir;
    std::string base;
};

}  // namespace

TEST_P(SquishWindow, WalksInEveryDirectionReadEveryTextWhole)
{
    const bool shuffled = GetParam();
    std::vector<std::string> texts = varied_texts(60, 7);
    SquishLayout layout = write_squish_base(base, fixture_of_texts(texts));
    std::vector<size_t> order(texts.size());
    std::iota(order.begin(), order.end(), 0);
    if (shuffled) {
        std::shuffle(order.begin(), order.end(), std::mt19937(11));
        reorder_frames(base, layout, order);
    }
    auto expected = [&](uint32_t number) { return texts[order[number - 1]]; };
    auto count = static_cast<uint32_t>(texts.size());

    for (uint32_t piece : {8192u, 32768u}) {
        AreaHandle* area = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH);
        ASSERT_NE(area, nullptr);
        std::vector<WalkedMessage> walk = walk_area(area, piece);  // from the top down
        ASSERT_EQ(walk.size(), count);
        for (const WalkedMessage& m : walk) {
            ASSERT_TRUE(m.read) << m.number;
            EXPECT_EQ(m.text, expected(m.number)) << "message " << m.number << " in pieces of " << piece;
        }
        EXPECT_EQ(area->ops->close_area(area), 0);
    }

    AreaHandle* area = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH);
    ASSERT_NE(area, nullptr);
    for (uint32_t number = 1; number <= count; ++number)  // upwards along the next links
        EXPECT_EQ(text_of(area, number), expected(number)) << number;
    for (uint32_t step = 0, number = 1; step < count; ++step, number = (number + 23) % count + 1)
        EXPECT_EQ(text_of(area, number), expected(number)) << number;  // jumps
    EXPECT_EQ(area->ops->close_area(area), 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SquishWindow, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& layout) {
                             return layout.param ? "FramesInNoOrder" : "FramesInOrder";
                         });

// A walk from the top down reads the data file once: each window is filled
// just below the last, and a frame that straddles two is read from both.
// Every read through the layer's file services counts as a seek and a read.
TEST(SquishWindowWalk, AWalkDownReadsEveryBlockOfTheDataFileOnce)
{
    LayerSettings settings = {};
    open_layer(&settings);
    TempDir dir;
    std::string base = dir.file("echo");
    std::vector<std::string> texts;
    std::mt19937 random(3);
    for (int i = 0; i < 400; ++i)
        texts.push_back(std::string(200 + random() % 24000, static_cast<char>('a' + i % 26)));
    SquishLayout layout = write_squish_base(base, fixture_of_texts(texts));
    AreaHandle* area = open_area(base.c_str(), AREA_OPEN_READ_ONLY, AREA_KIND_SQUISH);
    ASSERT_NE(area, nullptr);

    set_fault_injection(0, 0);
    std::vector<WalkedMessage> walk = walk_area(area, 8192);
    const uint64_t reads = fault_injection.io_calls / 2;
    ASSERT_EQ(walk.size(), texts.size());
    for (const WalkedMessage& m : walk)
        ASSERT_EQ(m.text, texts[m.number - 1]) << m.number;
    // One window per 64 KB of the file, the one at its end, and the index
    // entry of the top message.
    EXPECT_LE(reads, layout.end_of_data / SQUISH_WINDOW_SIZE + 3);
    EXPECT_EQ(area->ops->close_area(area), 0);
}

// A read just below a window that begins in the file's first 64 KB is
// served whole: the window filled for it ends where the other begins, so a
// read that runs from one into the other finds both.
TEST(SquishWindowWalk, AReadAcrossTheTwoWindowsNearTheStartIsWhole)
{
    LayerSettings settings = {};
    open_layer(&settings);
    TempDir dir;
    std::string base = dir.file("echo");
    write_squish_base(base, fixture_of_texts(std::vector<std::string>(10, std::string(20000, 'x'))));
    const std::string data = read_file(squish_data_name(base));
    ASSERT_GT(data.size(), 2u * SQUISH_WINDOW_SIZE);
    AreaHandle* area = open_area(base.c_str(), AREA_OPEN_READ_ONLY, AREA_KIND_SQUISH);
    ASSERT_NE(area, nullptr);
    std::string bytes(8000, '\0');
    ASSERT_EQ(squish_read_data(area, 62000, bytes.data(), 28), 28u);
    ASSERT_EQ(squish_read_data(area, 60000, bytes.data(), 8000), 8000u);
    EXPECT_TRUE(bytes == data.substr(60000, 8000));
    EXPECT_EQ(area->ops->close_area(area), 0);
}

// The text in place: after an open, the windows hold most texts in one
// block, and where they do it is the text read_message gives.
TEST(SquishWindowWalk, TextInMemoryIsTheTextAReadGives)
{
    LayerSettings settings = {};
    open_layer(&settings);
    TempDir dir;
    std::string base = dir.file("echo");
    std::vector<std::string> texts = varied_texts(200, 5);
    write_squish_base(base, fixture_of_texts(texts));
    AreaHandle* area = open_area(base.c_str(), AREA_OPEN_READ_ONLY, AREA_KIND_SQUISH);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->text_in_memory, squish_text_in_memory);
    size_t in_memory = 0;
    for (uint32_t number = area->highest_message; number > 0; --number) {
        MessageHandle* message = area->ops->open_message(area, MODE_READ, number);
        ASSERT_NE(message, nullptr);
        const std::string& text = texts[number - 1];
        for (uint32_t offset : {0u, 3u}) {
            uint32_t got = 0;
            const char* held = squish_text_in_memory(message, offset, 0, &got);
            if (offset >= text.size()) {
                EXPECT_EQ(held, nullptr) << number;  // the text has ended
            } else if (held != nullptr) {
                EXPECT_EQ(std::string(held, got), text.substr(offset)) << number;
                in_memory += offset == 0 ? 1 : 0;
            }
        }
        EXPECT_EQ(area->ops->close_message(message), 0);
    }
    EXPECT_GT(in_memory, texts.size() * 3 / 4);
    EXPECT_EQ(area->ops->close_area(area), 0);
}

// A data file cut while the area is open: the window filled before the cut
// still hands out what the file held then; a jump through the index, or a
// read past the window, goes to the file and sees the cut.
TEST(SquishWindowCut, FileCutWhileOpenIsSeenOnceTheReadGoesToTheFile)
{
    LayerSettings settings = {};
    open_layer(&settings);
    TempDir dir;
    std::string base = dir.file("echo");
    SquishLayout layout = write_squish_base(base, fixture_of_texts({"one", "0123456789", "three", "four"}));
    AreaHandle* area = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(text_of(area, 4), "four");  // fills the window with the whole base

    shorten_file(squish_data_name(base), layout.frames[1] + 28 + 238 + 4);  // inside message 2
    EXPECT_EQ(text_of(area, 3), "three");  // from the window, as the file was

    // A jump reads from the file again: message 1 is whole, message 2 cut.
    EXPECT_EQ(text_of(area, 1), "one");
    MessageHandle* message = area->ops->open_message(area, MODE_READ, 2);
    ASSERT_NE(message, nullptr);
    char text[16] = {};
    EXPECT_EQ(area->ops->read_message(message, nullptr, 0, 10, text, 0, nullptr), 4u);
    EXPECT_STREQ(text, "0123");
    msgbase_error = MB_ERR_NONE;
    EXPECT_EQ(area->ops->read_message(message, nullptr, 4, 6, text, 0, nullptr), MB_ALL_ONES);
    EXPECT_EQ(msgbase_error, MB_ERR_IO);
    EXPECT_EQ(area->ops->close_message(message), 0);
    EXPECT_EQ(text_of(area, 3), "error 2");  // its frame is gone
    EXPECT_EQ(area->ops->close_area(area), 0);
}
