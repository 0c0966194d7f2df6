// The read window: one block of the data file kept in memory, so that a walk
// over neighbouring frames costs one system read per block instead of one per
// frame header and one per piece of text.
//
// A walk from the top goes down through the file, so a window filled for a
// frame below the one it holds ends a little above its old start: the frame
// that reaches into the old window still fits whole. Any other miss starts
// the window at the page that holds the asked bytes.
//
// What the window holds is what the file held when it was filled. It is
// dropped when this handle writes the data file, takes the record lock,
// reopens its files or looks a number up through the index, so every write
// and every jump starts from the disk; a read that passes its end fills it
// again, so a file that has grown or shrunk is seen as it now is.
#include "msgbase/squish/squish_store.h"

#include <cstring>

namespace {

constexpr uint64_t PAGE = 4096;

// A window filled for bytes below it reaches this far into the old one.
constexpr uint64_t DOWNWARD_OVERLAP = SQUISH_WINDOW_SIZE / 4;

bool window_holds(const SquishAreaState* state, uint64_t offset, uint32_t count)
{
    return state->window_length != 0 && offset >= state->window_start &&
           offset + count <= state->window_start + state->window_length;
}

// Where the window starts when it is filled for [offset, offset + count).
uint64_t fill_start(const SquishAreaState* state, uint64_t offset, uint32_t count)
{
    if (state->window_length != 0 && offset < state->window_start) {
        uint64_t end = state->window_start + DOWNWARD_OVERLAP;
        if (end < offset + count)
            end = offset + count;
        end = (end + PAGE - 1) / PAGE * PAGE;
        uint64_t start = end > SQUISH_WINDOW_SIZE ? end - SQUISH_WINDOW_SIZE : 0;
        if (start <= offset)  // else the bytes lie too far below to be reached so
            return start;
    }
    return offset / PAGE * PAGE;
}

// Fills the window for [offset, offset + count): true, or false when the
// read fails (the window is then empty).
bool fill_window(SquishAreaState* state, uint64_t offset, uint32_t count)
{
    if (state->window == nullptr) {
        state->window = static_cast<unsigned char*>(mb_alloc(SQUISH_WINDOW_SIZE));
        if (state->window == nullptr)
            return false;
    }
    uint64_t start = fill_start(state, offset, count);
    state->window_length = 0;
    uint32_t got = read_at(state->data_file, start, state->window, SQUISH_WINDOW_SIZE);
    if (got == RAW_ERROR)
        return false;
    state->window_start = start;
    state->window_length = got;
    return true;
}

}  // namespace

uint32_t squish_read_data(AreaHandle* area, uint64_t offset, void* buffer, uint32_t count)
{
    SquishAreaState* state = squish_state(area);
    if (!window_holds(state, offset, count)) {
        // A large read gains nothing from the window; a window that cannot
        // be allocated leaves the read to the file.
        if (count > SQUISH_WINDOW_SIZE / 2)
            return read_at(state->data_file, offset, buffer, count);
        if (!fill_window(state, offset, count))
            return state->window == nullptr ? read_at(state->data_file, offset, buffer, count)
                                            : RAW_ERROR;
    }
    uint64_t end = state->window_start + state->window_length;
    if (offset >= end)
        return 0;  // the file ends before the asked bytes
    uint64_t available = end - offset;
    uint32_t n = available < count ? static_cast<uint32_t>(available) : count;
    std::memcpy(buffer, state->window + (offset - state->window_start), n);
    return n;
}

void squish_drop_window(SquishAreaState* state)
{
    state->window_length = 0;
}

uint32_t squish_write_data(AreaHandle* area, uint64_t offset, const void* buffer, uint32_t count)
{
    SquishAreaState* state = squish_state(area);
    squish_drop_window(state);
    return write_at(state->data_file, offset, buffer, count);
}
