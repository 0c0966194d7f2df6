// The read windows: two blocks of the data file kept in memory, so that a
// walk over neighbouring frames costs one system read per block instead of
// one per frame header and one per piece of text.
//
// A walk from the top goes down through the file, so a window filled for
// bytes just below the newer window ends where that one starts: the two
// meet, a frame that straddles them is read from both, and every byte of
// the file is read once. Any other miss starts the window at the page that
// holds the asked bytes. A fill always takes the older window.
//
// What a window holds is what the file held when it was filled. Both are
// dropped when this handle writes the data file, takes the record lock,
// reopens its files or looks a number up through the index, so every write
// and every jump starts from the disk; a read that the windows do not hold
// fills one again, so a file that has grown or shrunk is seen as it now is.
#include "msgbase/squish/squish_store.h"

#include <cstring>

namespace {

constexpr uint64_t PAGE = 4096;

uint64_t window_end(const SquishReadWindow& window)
{
    return window.start + window.length;
}

// Copies [offset, offset + count) to buffer when the windows hold all of
// it: in one of them, or begun in one and ended in the other, which starts
// where the first ends. false (nothing copied) when they do not.
bool copy_held(const SquishAreaState* state, uint64_t offset, void* buffer, uint32_t count)
{
    for (int k = 0; k < 2; ++k) {
        const SquishReadWindow& window = state->windows[k];
        if (window.length == 0 || offset < window.start || offset >= window_end(window))
            continue;
        uint64_t here = window_end(window) - offset;
        const unsigned char* from = window.bytes + (offset - window.start);
        if (here >= count) {
            std::memcpy(buffer, from, count);
            return true;
        }
        const SquishReadWindow& next = state->windows[1 - k];
        if (next.length == 0 || next.start != window_end(window) || next.length < count - here)
            continue;  // the other window may hold all of them
        std::memcpy(buffer, from, static_cast<size_t>(here));
        std::memcpy(static_cast<unsigned char*>(buffer) + here, next.bytes, static_cast<size_t>(count - here));
        return true;
    }
    return false;
}

// The block of the file that the window filled for [offset, offset +
// count) takes: right below the newer window when the bytes lie within a
// window under its start and do not pass its end, ending where the newer
// one starts so that the two meet (near the file's start the block is
// shorter); else a whole window from the page of offset. Its start is never
// above offset.
struct FillBlock {
    uint64_t start;
    uint32_t size;
};

FillBlock fill_block(const SquishAreaState* state, uint64_t offset, uint32_t count)
{
    const SquishReadWindow& newer = state->windows[state->newer_window];
    if (newer.length != 0 && offset < newer.start && offset + count <= window_end(newer)) {
        uint64_t start = newer.start > SQUISH_WINDOW_SIZE ? newer.start - SQUISH_WINDOW_SIZE : 0;
        if (start <= offset)  // else the bytes lie too far below to be reached so
            return {start, static_cast<uint32_t>(newer.start - start)};
    }
    return {offset / PAGE * PAGE, SQUISH_WINDOW_SIZE};
}

// Fills the older window for [offset, offset + count), which becomes the
// newer one: the window, or null when the read fails (the window is then
// empty) or its block cannot be allocated (msgbase_errno ENOMEM).
SquishReadWindow* fill_window(SquishAreaState* state, uint64_t offset, uint32_t count)
{
    uint8_t older = state->newer_window ^ 1;
    SquishReadWindow* window = &state->windows[older];
    if (window->bytes == nullptr) {
        window->bytes = static_cast<unsigned char*>(mb_alloc(SQUISH_WINDOW_SIZE));
        if (window->bytes == nullptr)
            return nullptr;
    }
    const FillBlock block = fill_block(state, offset, count);
    window->length = 0;
    uint32_t got = read_at(state->data_file, block.start, window->bytes, block.size);
    if (got == RAW_ERROR)
        return nullptr;
    window->start = block.start;
    window->length = got;
    state->newer_window = older;
    return window;
}

}  // namespace

uint32_t squish_read_data(AreaHandle* area, uint64_t offset, void* buffer, uint32_t count)
{
    SquishAreaState* state = squish_state(area);
    if (copy_held(state, offset, buffer, count))
        return count;
    // A large read gains nothing from the windows; a window that cannot be
    // allocated leaves the read to the file.
    if (count > SQUISH_WINDOW_SIZE / 2)
        return read_at(state->data_file, offset, buffer, count);
    SquishReadWindow* window = fill_window(state, offset, count);
    if (window == nullptr)
        return state->windows[state->newer_window ^ 1].bytes == nullptr
                   ? read_at(state->data_file, offset, buffer, count)
                   : RAW_ERROR;
    if (copy_held(state, offset, buffer, count))
        return count;
    // The file ends before the asked bytes do: what it holds of them.
    uint64_t end = window_end(*window);
    if (offset >= end)
        return 0;
    uint64_t available = end - offset;
    uint32_t n = available < count ? static_cast<uint32_t>(available) : count;
    std::memcpy(buffer, window->bytes + (offset - window->start), n);
    return n;
}

const unsigned char* squish_window_bytes(const SquishAreaState* state, uint64_t offset, uint32_t count)
{
    for (const SquishReadWindow& window : state->windows) {
        if (window.length != 0 && offset >= window.start && offset <= window_end(window) &&
            window_end(window) - offset >= count)
            return window.bytes + (offset - window.start);
    }
    return nullptr;
}

void squish_drop_window(SquishAreaState* state)
{
    state->windows[0].length = 0;
    state->windows[1].length = 0;
}

void squish_free_windows(SquishAreaState* state)
{
    mb_free(state->windows[0].bytes);
    mb_free(state->windows[1].bytes);
    state->windows[0] = {};
    state->windows[1] = {};
}

uint32_t squish_write_data(AreaHandle* area, uint64_t offset, const void* buffer, uint32_t count)
{
    SquishAreaState* state = squish_state(area);
    squish_drop_window(state);
    return write_at(state->data_file, offset, buffer, count);
}
