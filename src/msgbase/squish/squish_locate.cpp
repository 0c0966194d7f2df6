// Finding a message's frame: by the current position's links when the number
// is the current one or a neighbour of it, else through the index.
//
// A walk from the highest number down reads the index once and then follows
// the previous-frame links, one 28-byte frame header per open. When a link
// fails a real number (a link of 0, a link to the current frame, a frame that
// cannot be read or whose link back does not lead to the current frame, a
// frame that cannot hold a message), the number is looked up through the
// index before the open gives up, so that one damaged frame does not cost its
// good neighbours. The special numbers have only the links to go by.
#include "msgbase/squish/squish_store.h"

namespace {

enum class Route {
    CURRENT,   // the current frame again
    NEXT,      // its next_frame link
    PREVIOUS,  // its prev_frame link
    INDEX,
};

bool is_special(uint32_t number)
{
    return number == NUMBER_CURRENT || number == NUMBER_PREVIOUS || number == NUMBER_NEXT;
}

// The special number that names a route along the links.
uint32_t route_number(Route route)
{
    switch (route) {
    case Route::CURRENT: return NUMBER_CURRENT;
    case Route::NEXT: return NUMBER_NEXT;
    case Route::PREVIOUS: return NUMBER_PREVIOUS;
    case Route::INDEX: break;
    }
    return 0;
}

// True when [0, end) lies within the data file. The size is learnt again
// only when end seems to pass it, as another program may have appended.
bool within_data_file(SquishAreaState* state, uint64_t end)
{
    if (end <= state->data_size)
        return true;
    int64_t size = file_size(state->data_file);
    if (size < 0)
        return false;
    state->data_size = static_cast<uint64_t>(size);
    return end <= state->data_size;
}

// True when the frame at offset can hold what it claims: a stored length
// that covers the stored header and the control text, and all of it inside
// the data file. A frame that cannot is a damaged message (MB_ERR_IO).
bool frame_holds_message(AreaHandle* area, uint32_t offset, const SquishFrameHeader* frame)
{
    SquishAreaState* state = squish_state(area);
    uint64_t fixed = static_cast<uint64_t>(area->header_length) + frame->control_length;
    uint64_t end = static_cast<uint64_t>(offset) + state->frame_header_size + frame->stored_length;
    if (frame->stored_length < fixed || !within_data_file(state, end)) {
        msgbase_error = MB_ERR_IO;
        return false;
    }
    return true;
}

// The route a number takes from the current position, and the frame it
// leads to (for Route::INDEX: none yet).
Route choose_route(const AreaHandle* area, uint32_t number, uint32_t* target)
{
    const SquishAreaState* state = squish_state(area);
    uint32_t current = area->current_message;
    if (number == NUMBER_CURRENT || number == current) {
        *target = state->current_frame;
        return Route::CURRENT;
    }
    if (number == NUMBER_NEXT || number == current + 1) {
        *target = state->next_of_current;
        return Route::NEXT;
    }
    if (number == NUMBER_PREVIOUS || number == current - 1) {
        *target = state->prev_of_current;
        return Route::PREVIOUS;
    }
    *target = 0;
    return Route::INDEX;
}

// Follows one link of the current position to target and reads its frame
// header. The current number and frame move before the read and stay moved
// when it fails; the two links move only after a good read. For a real
// number the frame must also link back to where the walk came from. 0, or -1
// with msgbase_error set.
int follow_link(AreaHandle* area, Route route, uint32_t target, bool real,
                SquishFrameHeader* frame)
{
    SquishAreaState* state = squish_state(area);
    uint32_t from = state->current_frame;
    if (target == 0) {
        if (route == Route::PREVIOUS)
            squish_move_before_first(area);
        msgbase_error = MB_ERR_NOT_FOUND;
        return -1;
    }
    if (target == from && route != Route::CURRENT) {
        msgbase_error = MB_ERR_DAMAGED;  // a frame that links to itself
        return -1;
    }
    if (route == Route::NEXT)
        area->current_message += 1;
    else if (route == Route::PREVIOUS)
        area->current_message -= 1;
    state->current_frame = target;
    if (squish_read_frame_header(area, target, frame) != 0)
        return -1;
    state->next_of_current = frame->next_frame;
    state->prev_of_current = frame->prev_frame;
    if (!real)
        return 0;
    bool links_back = (route == Route::NEXT && frame->prev_frame == from) ||
                      (route == Route::PREVIOUS && frame->next_frame == from) ||
                      route == Route::CURRENT;
    if (!links_back) {
        msgbase_error = MB_ERR_DAMAGED;
        return -1;
    }
    return 0;
}

// The frame of a message number (or special number) from the current
// position, read and checked to hold a message, and the number as the
// message record keeps it: the special number of the link taken, or the
// number itself when it was looked up through the index. 0, or -1 with
// msgbase_error set (except for an index entry without a frame).
int find_message_frame(AreaHandle* area, uint32_t number, SquishFrameHeader* frame,
                       uint32_t* frame_offset, uint32_t* resolved)
{
    SquishAreaState* state = squish_state(area);
    if (number == NUMBER_CURRENT &&
        (state->current_frame == 0 || state->current_frame == state->end_of_data)) {
        msgbase_error = MB_ERR_NOT_FOUND;
        return -1;
    }
    bool real = !is_special(number);
    uint32_t target;
    Route route = choose_route(area, number, &target);
    if (route != Route::INDEX) {
        bool followed = follow_link(area, route, target, real, frame) == 0 &&
                        frame_holds_message(area, target, frame);
        if (followed) {
            *frame_offset = target;
            *resolved = route_number(route);
            return 0;
        }
        if (!real)
            return -1;
    }
    if (squish_lookup_index(area, number, 1, frame, frame_offset) != 0 ||
        !frame_holds_message(area, *frame_offset, frame))
        return -1;
    *resolved = number;
    return 0;
}

}  // namespace

void squish_move_before_first(AreaHandle* area)
{
    SquishAreaState* state = squish_state(area);
    state->next_of_current = state->first_frame;
    state->prev_of_current = 0;
    state->current_frame = 0;
    area->current_message = 0;
}

int squish_read_frame_header(AreaHandle* area, uint32_t offset, SquishFrameHeader* frame)
{
    unsigned char bytes[SQUISH_FRAME_HEADER_SIZE];
    if (squish_read_data(area, offset, bytes, sizeof bytes) != sizeof bytes) {
        msgbase_error = MB_ERR_IO;
        return -1;
    }
    decode_squish_frame_header(bytes, frame);
    if (frame->frame_id != SQUISH_FRAME_ID) {
        msgbase_error = MB_ERR_IO;
        return -1;
    }
    return 0;
}

int squish_read_index_entry(AreaHandle* area, uint32_t i, SquishIndexEntry* entry)
{
    SquishAreaState* state = squish_state(area);
    uint64_t at = static_cast<uint64_t>(i) * SQUISH_INDEX_ENTRY_SIZE;
    if (squish_index_cached(area)) {
        if (at + SQUISH_INDEX_ENTRY_SIZE > state->index_used) {
            msgbase_error = MB_ERR_NOT_FOUND;
            return -1;
        }
        decode_squish_index_entry(state->index_cache + at, entry);
    } else {
        unsigned char bytes[SQUISH_INDEX_ENTRY_SIZE];
        if (read_at(state->index_file, at, bytes, sizeof bytes) != sizeof bytes) {
            msgbase_error = MB_ERR_IO;
            return -1;
        }
        decode_squish_index_entry(bytes, entry);
    }
    return entry->frame_offset == 0 ? -1 : 0;
}

int squish_lookup_index(AreaHandle* area, uint32_t number, int update, SquishFrameHeader* frame,
                        uint32_t* frame_offset)
{
    SquishIndexEntry entry;
    if (squish_read_index_entry(area, number - 1, &entry) != 0)
        return -1;
    squish_drop_window(squish_state(area));  // a jump reads its frame from the disk
    if (squish_read_frame_header(area, entry.frame_offset, frame) != 0)
        return -1;
    if (update) {
        SquishAreaState* state = squish_state(area);
        area->current_message = number;
        state->current_frame = entry.frame_offset;
        state->next_of_current = frame->next_frame;
        state->prev_of_current = frame->prev_frame;
    }
    *frame_offset = entry.frame_offset;
    return 0;
}

SquishMessage* squish_locate_message(AreaHandle* area, uint32_t number)
{
    SquishFrameHeader frame;
    uint32_t frame_offset;
    uint32_t resolved;
    if (find_message_frame(area, number, &frame, &frame_offset, &resolved) != 0)
        return nullptr;
    SquishMessage* message = squish_new_message(area);
    if (message == nullptr)
        return nullptr;
    message->frame = frame;
    message->frame_offset = frame_offset;
    message->control_length = frame.control_length;
    message->text_length = frame.stored_length - frame.control_length - area->header_length;
    message->message_number = resolved;
    return message;
}
