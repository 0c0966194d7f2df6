// Frames of the data file as the writing side sees them: writing a frame
// header, setting one link, freeing a frame onto the free chain, and choosing
// the frame a new message goes into.
//
// The free chain is read from the file and is untrusted like everything else
// there: a walk along it ends at the first frame that is not a free frame
// lying between the area header and end_of_data, and at a cycle. A frame that
// a failed write left half-taken is no longer a free frame, so no later write
// takes it or follows its links.
#include "msgbase/squish/squish_store.h"

namespace {

// Sets one link of the frame at offset; next says which.
int set_link(AreaHandle* area, uint32_t offset, uint32_t value, bool next)
{
    if (offset == 0)
        return 0;
    SquishFrameHeader frame;
    if (squish_read_frame_header(area, offset, &frame) != 0)
        return -1;
    if (next)
        frame.next_frame = value;
    else
        frame.prev_frame = value;
    return squish_write_frame_header(area, offset, &frame);
}

// The end of the frame at offset with the given capacity, in 64 bits.
uint64_t frame_end(const SquishAreaState* state, uint32_t offset, uint64_t capacity)
{
    return static_cast<uint64_t>(offset) + state->frame_header_size + capacity;
}

// Reads the frame at offset when it is a free frame that lies wholly between
// the area header and end_of_data: true, else false.
bool read_free_frame(AreaHandle* area, uint32_t offset, SquishFrameHeader* frame)
{
    const SquishAreaState* state = squish_state(area);
    if (offset < SQUISH_AREA_HEADER_SIZE)
        return false;
    int error = msgbase_error;
    bool readable = squish_read_frame_header(area, offset, frame) == 0;
    msgbase_error = error;  // an unreadable frame only ends the walk
    return readable && frame->frame_type == SQUISH_FRAME_FREE &&
           frame_end(state, offset, frame->frame_capacity) <= state->end_of_data;
}

// Kills message protected_count + 1 until one more message fits the limit.
// The kills work on the cached index, and the header is merged once after
// them; the record lock stays as the write holds it. 0, or -1.
int purge_to_limit(AreaHandle* area)
{
    const SquishAreaState* state = squish_state(area);
    auto over_limit = [area, state] {
        return static_cast<uint64_t>(area->message_count) + 1 > state->message_limit;
    };
    if (state->message_limit == 0 || !over_limit())
        return 0;
    bool held_here = !area->locked;
    if (held_here && squish_hold_index(area) != 0)
        return -1;
    int result = 0;
    while (state->message_limit != 0 && over_limit()) {
        if (squish_kill_message(area, state->protected_count + 1) != 0) {
            result = -1;
            break;
        }
    }
    if (held_here && squish_release_index(area) != 0)
        result = -1;
    return result;
}

// Walks the free chain for a frame of at least need bytes, merging a frame
// with the free frames that follow it directly in the file while it is too
// small. True when one was found.
bool take_from_free_chain(AreaHandle* area, uint32_t need, SquishFrameChoice* choice)
{
    const SquishAreaState* state = squish_state(area);
    uint32_t at = state->first_free_frame;
    // Cycle detection: a mark that moves ahead to the walk at every power of
    // two steps is met again within one round of any cycle.
    uint32_t mark = at;
    uint64_t steps = 0, power = 1;
    SquishFrameHeader frame;
    while (at != 0 && read_free_frame(area, at, &frame)) {
        uint64_t capacity = frame.frame_capacity;
        bool reaches_last = at == state->last_free_frame;
        SquishFrameHeader follower;
        while (capacity < need && frame.next_frame == frame_end(state, at, capacity) &&
               read_free_frame(area, frame.next_frame, &follower)) {
            reaches_last = reaches_last || frame.next_frame == state->last_free_frame;
            capacity += state->frame_header_size + static_cast<uint64_t>(follower.frame_capacity);
            frame.next_frame = follower.next_frame;
        }
        if (capacity >= need) {
            choice->offset = at;
            choice->capacity = static_cast<uint32_t>(capacity);  // within end_of_data
            choice->from_free_chain = 1;
            choice->free_prev = frame.prev_frame;
            choice->free_next = frame.next_frame;
            choice->reaches_last_free = reaches_last ? 1 : 0;
            return true;
        }
        at = frame.next_frame;
        if (at == mark)
            break;
        if (++steps == power) {
            mark = at;
            power *= 2;
            steps = 0;
        }
    }
    return false;
}

}  // namespace

int squish_write_frame_header(AreaHandle* area, uint32_t offset, SquishFrameHeader* frame)
{
    if (offset == 0)
        return 0;
    frame->frame_id = SQUISH_FRAME_ID;
    unsigned char bytes[SQUISH_FRAME_HEADER_SIZE];
    encode_squish_frame_header(frame, bytes);
    if (offset < SQUISH_AREA_HEADER_SIZE ||
        squish_write_data(area, offset, bytes, sizeof bytes) != sizeof bytes) {
        msgbase_error = MB_ERR_IO;
        return -1;
    }
    return 0;
}

int squish_set_next_frame(AreaHandle* area, uint32_t offset, uint32_t next)
{
    return set_link(area, offset, next, true);
}

int squish_set_prev_frame(AreaHandle* area, uint32_t offset, uint32_t prev)
{
    return set_link(area, offset, prev, false);
}

int squish_free_frame(AreaHandle* area, uint32_t offset, SquishFrameHeader* frame)
{
    SquishAreaState* state = squish_state(area);
    bool chain_exists = state->first_free_frame != 0 && state->last_free_frame != 0;
    frame->frame_type = SQUISH_FRAME_FREE;
    frame->next_frame = 0;
    frame->prev_frame = chain_exists ? state->last_free_frame : 0;
    if (squish_write_frame_header(area, offset, frame) != 0)
        return -1;
    if (chain_exists) {
        if (squish_set_next_frame(area, state->last_free_frame, offset) != 0)
            return -1;
    } else {
        state->first_free_frame = offset;
    }
    state->last_free_frame = offset;
    return 0;
}

int squish_allocate_frame(AreaHandle* area, uint32_t need, int new_message,
                          SquishFrameChoice* choice)
{
    if (new_message && purge_to_limit(area) != 0)
        return -1;
    if (take_from_free_chain(area, need, choice))
        return 0;
    const SquishAreaState* state = squish_state(area);
    if (frame_end(state, state->end_of_data, need) > MB_ALL_ONES) {
        msgbase_error = MB_ERR_WRITE;  // the base is full
        return -1;
    }
    choice->offset = state->end_of_data;
    choice->capacity = need;
    choice->from_free_chain = 0;
    choice->free_prev = 0;
    choice->free_next = 0;
    choice->reaches_last_free = 0;
    return 0;
}
