// Killing a message: its frame leaves the message chain and joins the free
// chain, and its index entry goes, the later entries moving down one place.
//
// The writes come in this order: the neighbours' links (the forward link
// first: alone it changes nothing a reader sees), the index, the freed
// frame, and last the header that counts the messages. A failure before the
// links are changed leaves the base as it was; once they are changed the
// kill goes on to the end, so that the index and the header follow the
// chain, and reports the failure. The frame is freed only once the index no
// longer names it: a free frame that the index still named would fail every
// read of that number, and a later write could reuse it, so that the index
// named the new message twice.
#include "msgbase/squish/squish_store.h"

#include <cstring>

namespace {

// The frame of message number (from first_frame for message 1, as the chain
// begins there, else from the index), read and checked to hold a message.
// 0, or -1 with MB_ERR_NOT_FOUND or MB_ERR_IO.
int find_frame(AreaHandle* area, uint32_t number, uint32_t* offset, SquishFrameHeader* frame)
{
    if (number == 0 || number > area->highest_message) {
        msgbase_error = MB_ERR_NOT_FOUND;
        return -1;
    }
    if (number == 1) {
        *offset = squish_state(area)->first_frame;
    } else {
        SquishIndexEntry entry;
        int error = msgbase_error;
        msgbase_error = MB_ERR_NOT_FOUND;  // an entry without a frame
        if (squish_read_index_entry(area, number - 1, &entry) != 0)
            return -1;
        msgbase_error = error;
        *offset = entry.frame_offset;
    }
    if (*offset == 0) {
        msgbase_error = MB_ERR_NOT_FOUND;
        return -1;
    }
    if (squish_read_frame_header(area, *offset, frame) != 0)
        return -1;
    // Killing a frame that is not a message would put it on the free chain
    // twice, or put a live frame there.
    if (frame->frame_type != SQUISH_FRAME_MESSAGE) {
        msgbase_error = MB_ERR_IO;
        return -1;
    }
    return 0;
}

// Every reference of the state to the killed frame moves to its neighbour.
void unlink_in_state(SquishAreaState* state, uint32_t offset, const SquishFrameHeader* frame)
{
    if (state->first_frame == offset)
        state->first_frame = frame->next_frame;
    if (state->next_of_current == offset)
        state->next_of_current = frame->next_frame;
    if (state->current_frame == offset)
        state->current_frame = frame->next_frame;
    if (state->last_frame == offset)
        state->last_frame = frame->prev_frame;
    if (state->prev_of_current == offset)
        state->prev_of_current = frame->prev_frame;
}

// Removes entry number - 1 from the cache: the later entries move down one
// place and the place after the last one is zeroed, so that the index file
// keeps its length.
void remove_cached_entry(SquishAreaState* state, uint32_t number)
{
    uint32_t at = (number - 1) * static_cast<uint32_t>(SQUISH_INDEX_ENTRY_SIZE);
    uint32_t used = state->index_used;
    std::memmove(state->index_cache + at, state->index_cache + at + SQUISH_INDEX_ENTRY_SIZE,
                 used - at - SQUISH_INDEX_ENTRY_SIZE);
    std::memset(state->index_cache + used - SQUISH_INDEX_ENTRY_SIZE, 0, SQUISH_INDEX_ENTRY_SIZE);
    state->index_used = used - static_cast<uint32_t>(SQUISH_INDEX_ENTRY_SIZE);
    state->index_dirty_start = 0;
    if (state->index_dirty_end < used)
        state->index_dirty_end = used;
}

// The counts fall by one and the current position follows the renumbering.
void count_killed(AreaHandle* area, uint32_t number)
{
    area->message_count -= 1;
    area->highest_message -= 1;
    if (area->current_message == number) {
        area->current_message = number - 1;
        SquishFrameHeader frame;
        uint32_t offset;
        int error = msgbase_error;
        if (number == 1 || squish_lookup_index(area, number - 1, 1, &frame, &offset) != 0)
            squish_move_before_first(area);
        msgbase_error = error;
    } else if (area->current_message > number) {
        area->current_message -= 1;
    }
}

// The kill itself, with the index loaded (or held by the lock).
int kill_loaded(AreaHandle* area, uint32_t number, uint32_t offset, SquishFrameHeader* frame)
{
    SquishAreaState* state = squish_state(area);
    if (squish_set_next_frame(area, frame->prev_frame, frame->next_frame) != 0 ||
        squish_set_prev_frame(area, frame->next_frame, frame->prev_frame) != 0)
        return -1;
    unlink_in_state(state, offset, frame);

    int result = 0;
    remove_cached_entry(state, number);
    if (!area->locked && squish_flush_index(area) != 0) {
        // The chain no longer holds the message but the index still does:
        // the frame stays a message frame, the count stays, and the position
        // starts again from the front.
        result = -1;
        squish_move_before_first(area);
    } else {
        if (squish_free_frame(area, offset, frame) != 0)
            result = -1;  // the frame is lost to reuse; the kill goes on
        count_killed(area, number);
    }
    if (squish_merge_header(area, 0) != 0)
        result = -1;
    return result;
}

// The kill of an area whose lock (or the caller's) is held.
int kill_message(AreaHandle* area, uint32_t number)
{
    uint32_t offset;
    SquishFrameHeader frame;
    if (find_frame(area, number, &offset, &frame) != 0)
        return -1;
    bool loaded_here = !area->locked;
    if (loaded_here && squish_load_index(area) != 0)
        return -1;
    SquishAreaState* state = squish_state(area);
    if (static_cast<uint64_t>(number) * SQUISH_INDEX_ENTRY_SIZE > state->index_used) {
        msgbase_error = MB_ERR_IO;  // the index changed under the area
        if (loaded_here)
            squish_free_index(area);
        return -1;
    }
    int result = kill_loaded(area, number, offset, &frame);
    if (loaded_here && state->index_cache != nullptr)
        squish_free_index(area);
    return result;
}

}  // namespace

int squish_kill_message(AreaHandle* area, uint32_t number)
{
    if (check_area_handle(area) != 0 || squish_begin_change(area) != 0)
        return -1;
    // Unlocked, the kill holds the record lock for its own duration and
    // works on the header as the disk has it.
    int took_lock = 0;
    if (!area->locked) {
        took_lock = squish_record_lock(area);
        if (squish_refresh_header(area) != 0) {
            if (took_lock)
                squish_record_unlock(area);
            return -1;
        }
    }
    int result = kill_message(area, number);
    if (took_lock)
        squish_record_unlock(area);
    return result;
}
