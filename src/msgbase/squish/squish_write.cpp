// Writing messages: a new message or the replacement of one goes into a
// frame of its own (from the free chain or at the end of the data), linked
// into the message chain and named by the index; later calls append text.
//
// The writes of a new frame come in the order that keeps the base readable
// when any of them fails: first the frame (header, stored header, control
// text, text), which no reader reaches yet; then the links and the index
// entry; last the area header, which makes a new message count. Until the
// message is in the base, a failure puts the handle's view of the chain back
// as it was, so that no later merge writes a header naming a frame that
// holds nothing. A frame taken from the free chain stays out of it: it is
// lost to reuse at worst, never used twice.
#include "msgbase/squish/squish_store.h"
#include "ascii.h"

#include <cstring>

namespace {

// The attribute bit of a message its addressee has received; the index keeps
// it in the top bit of the name hash, so that a scan for new mail needs only
// the index.
constexpr uint32_t ATTRIBUTE_RECEIVED = 4;
constexpr uint32_t NAME_HASH_FLAG = 0x80000000u;

// What a write changes in the handle's view of the chain.
struct ChainView {
    uint32_t message_count, highest_message, current_message;
    uint32_t first_frame, last_frame, end_of_data, next_uid;
    uint32_t current_frame, next_of_current, prev_of_current;
};

ChainView view_of(const AreaHandle* area)
{
    const SquishAreaState* s = squish_state(area);
    return {area->message_count, area->highest_message, area->current_message,
            s->first_frame,      s->last_frame,         s->end_of_data,
            s->next_uid,         s->current_frame,      s->next_of_current,
            s->prev_of_current};
}

void restore_view(AreaHandle* area, const ChainView& view)
{
    SquishAreaState* s = squish_state(area);
    area->message_count = view.message_count;
    area->highest_message = view.highest_message;
    area->current_message = view.current_message;
    s->first_frame = view.first_frame;
    s->last_frame = view.last_frame;
    s->end_of_data = view.end_of_data;
    s->next_uid = view.next_uid;
    s->current_frame = view.current_frame;
    s->next_of_current = view.next_of_current;
    s->prev_of_current = view.prev_of_current;
}

// The index entry's hash of a header's addressee.
uint32_t entry_hash(const MessageHeader* header)
{
    uint32_t hash = squish_name_hash(header->recipient, sizeof header->recipient);
    if ((header->attributes & ATTRIBUTE_RECEIVED) != 0)
        hash |= NAME_HASH_FLAG;
    return hash;
}

// What one write puts where.
struct Placement {
    const MessageHeader* header;  // null: zeros, or the replaced message's own
    const char* control;
    uint32_t control_length;
    const char* text;
    uint32_t text_count;    // the text bytes this call writes
    uint32_t total_length;  // the declared text length
    uint32_t need;          // stored header + control + declared text
    uint32_t number;        // the message's number in the area
    bool replacing;
    bool placed;  // the message is in the base (a replacement: index and links name it)
    SquishIndexEntry old_entry;
    uint32_t old_offset;
    SquishFrameHeader old_frame;
    SquishFrameChoice choice;
};

// Whether a write to message number replaces a message: not when the area
// has no message of that number (beyond the count, or an index entry without
// a frame), which is then written as new. For a replacement, the index entry
// and frame of the message it replaces. 0; or -1 with msgbase_error when the
// entry or the frame cannot be read, or the frame holds no message: a write
// meant to replace a message never adds one instead.
int find_replaced(AreaHandle* area, Placement* placement)
{
    placement->replacing = false;
    uint32_t number = placement->number;
    if (number == 0 || number > area->message_count)
        return 0;
    SquishIndexEntry* entry = &placement->old_entry;
    int error = msgbase_error;
    msgbase_error = MB_ERR_NONE;
    if (squish_read_index_entry(area, number - 1, entry) != 0) {
        if (msgbase_error == MB_ERR_NONE) {  // an entry without a frame
            msgbase_error = error;
            return 0;
        }
        return -1;
    }
    msgbase_error = error;
    placement->old_offset = entry->frame_offset;
    if (squish_read_frame_header(area, entry->frame_offset, &placement->old_frame) != 0)
        return -1;
    if (placement->old_frame.frame_type != SQUISH_FRAME_MESSAGE) {
        msgbase_error = MB_ERR_IO;
        return -1;
    }
    placement->replacing = true;
    return 0;
}

// Writes the stored header, the control text and this call's text into the
// frame. Without a header a new message gets zeros and a replacement keeps
// the header of the message it replaces: a reused frame must not show its
// previous message's header. 0, or -1 with MB_ERR_WRITE (MB_ERR_IO when the
// replaced header cannot be read).
int write_contents(AreaHandle* area, const Placement& placement)
{
    const SquishAreaState* state = squish_state(area);
    uint64_t at = static_cast<uint64_t>(placement.choice.offset) + state->frame_header_size;
    unsigned char stored[MESSAGE_HEADER_SIZE] = {};
    if (placement.header != nullptr) {
        encode_message_header(placement.header, stored);
    } else if (placement.replacing) {
        uint64_t old_at = static_cast<uint64_t>(placement.old_offset) + state->frame_header_size;
        if (read_at(state->data_file, old_at, stored, sizeof stored) != sizeof stored) {
            msgbase_error = MB_ERR_IO;
            return -1;
        }
    }
    bool written = squish_write_data(area, at, stored, sizeof stored) == sizeof stored;
    at += MESSAGE_HEADER_SIZE;
    if (written && placement.control_length != 0)
        written = squish_write_data(area, at, placement.control, placement.control_length) ==
                  placement.control_length;
    at += placement.control_length;
    if (written && placement.text_count != 0)
        written = squish_write_data(area, at, placement.text, placement.text_count) ==
                  placement.text_count;
    if (!written) {
        msgbase_error = MB_ERR_WRITE;
        return -1;
    }
    return 0;
}

// Writes the frame header of the chosen frame as a message frame with the
// given links. A frame at end_of_data moves end_of_data past it; a frame
// from the free chain leaves it (in the state at once: it is no longer a
// free frame, whatever its neighbours' links say). 0, or -1.
int claim_frame(AreaHandle* area, const Placement& placement, uint32_t next, uint32_t prev)
{
    SquishAreaState* state = squish_state(area);
    const SquishFrameChoice& choice = placement.choice;
    SquishFrameHeader frame = {};
    frame.next_frame = next;
    frame.prev_frame = prev;
    frame.frame_capacity = choice.capacity;
    frame.stored_length = placement.need;
    frame.control_length = placement.control_length;
    frame.frame_type = SQUISH_FRAME_MESSAGE;
    if (squish_write_frame_header(area, choice.offset, &frame) != 0)
        return -1;
    if (!choice.from_free_chain) {
        state->end_of_data = choice.offset + state->frame_header_size + choice.capacity;
        return 0;
    }
    if (state->first_free_frame == choice.offset)
        state->first_free_frame = choice.free_next;
    if (state->last_free_frame == choice.offset || choice.reaches_last_free)
        state->last_free_frame = choice.free_prev;
    if (squish_set_next_frame(area, choice.free_prev, choice.free_next) != 0 ||
        squish_set_prev_frame(area, choice.free_next, choice.free_prev) != 0)
        return -1;
    return 0;
}

// A new message that cannot be completed leaves the chain as it was: the
// view is put back, and the old last frame's link to the new frame (when it
// was written) is undone as far as the file allows; a link that stays leads
// to a complete frame that nothing counts. Returns -1.
int fail_new(AreaHandle* area, const ChainView& before, bool linked)
{
    restore_view(area, before);
    if (linked) {
        int error = msgbase_error;
        squish_set_next_frame(area, before.last_frame, 0);
        msgbase_error = error;
    }
    return -1;
}

// A new message at the end of the chain: frame, contents, the old last
// frame's link, the index entry, then the header. 0, or -1 with the view
// of the chain as it was.
int place_new(AreaHandle* area, Placement* placement)
{
    SquishAreaState* state = squish_state(area);
    uint32_t frame = placement->choice.offset;
    ChainView before = view_of(area);
    SquishIndexEntry entry = {frame, state->next_uid,
                              placement->header != nullptr ? entry_hash(placement->header) : 0};
    if (claim_frame(area, *placement, 0, state->last_frame) != 0 ||
        write_contents(area, *placement) != 0)
        return fail_new(area, before, false);
    if (squish_set_next_frame(area, state->last_frame, frame) != 0)
        return fail_new(area, before, false);
    if (squish_put_index_entry(area, &entry, area->message_count) != 0)
        return fail_new(area, before, true);
    state->next_uid += 1;
    area->message_count += 1;
    area->highest_message += 1;
    state->last_frame = frame;
    if (state->first_frame == 0)
        state->first_frame = frame;
    if (state->next_of_current == 0)
        state->next_of_current = frame;
    if (squish_merge_header(area, 0) != 0)
        return fail_new(area, before, true);
    placement->placed = true;
    return 0;
}

// Every reference of the state to the replaced frame moves to the new one.
void retarget(SquishAreaState* state, uint32_t old_frame, uint32_t frame)
{
    uint32_t* references[] = {&state->first_frame, &state->last_frame, &state->current_frame,
                              &state->next_of_current, &state->prev_of_current};
    for (uint32_t* reference : references) {
        if (*reference == old_frame)
            *reference = frame;
    }
}

// A replacement that cannot be linked in is undone as far as the file
// allows: the old index entry and the link already moved go back, so that
// index and chain agree on the old frame. Returns -1.
int fail_replacement(AreaHandle* area, const Placement& placement, const ChainView& before,
                     bool indexed, bool linked_forward)
{
    int error = msgbase_error;
    if (linked_forward)
        squish_set_next_frame(area, placement.old_frame.prev_frame, placement.old_offset);
    if (indexed)
        squish_put_index_entry(area, &placement.old_entry, placement.number - 1);
    msgbase_error = error;
    restore_view(area, before);
    return -1;
}

// The replacement of a message: the new frame takes the old one's place in
// the index and between the old frame's neighbours. Once both links are
// made the replacement is in the base; freeing the old frame and the header
// follow, and their failure is reported. 0, or -1.
int place_replacement(AreaHandle* area, Placement* placement)
{
    SquishAreaState* state = squish_state(area);
    uint32_t frame = placement->choice.offset;
    const SquishFrameHeader& old_frame = placement->old_frame;
    ChainView before = view_of(area);
    SquishIndexEntry entry = placement->old_entry;
    entry.frame_offset = frame;
    if (placement->header != nullptr)
        entry.name_hash = entry_hash(placement->header);
    if (claim_frame(area, *placement, old_frame.next_frame, old_frame.prev_frame) != 0 ||
        write_contents(area, *placement) != 0 ||
        squish_put_index_entry(area, &entry, placement->number - 1) != 0) {
        restore_view(area, before);
        return -1;
    }
    if (squish_set_next_frame(area, old_frame.prev_frame, frame) != 0)
        return fail_replacement(area, *placement, before, true, false);
    if (squish_set_prev_frame(area, old_frame.next_frame, frame) != 0)
        return fail_replacement(area, *placement, before, true, true);
    placement->placed = true;
    retarget(state, placement->old_offset, frame);
    if (state->first_frame == 0)
        state->first_frame = frame;
    int result = 0;
    SquishFrameHeader freed = old_frame;
    if (squish_free_frame(area, placement->old_offset, &freed) != 0)
        result = -1;  // the old frame is lost to reuse
    state->next_uid += 1;
    if (squish_merge_header(area, 0) != 0)
        result = -1;
    return result;
}

// The first write of a MODE_CREATE message: chooses its frame and places it.
// Called with the record lock held (or refused) and the header fresh.
int write_frame(AreaHandle* area, SquishMessage* message, Placement* placement)
{
    uint32_t number = message->message_number;
    bool new_message = number == 0;
    if (squish_allocate_frame(area, placement->need, new_message ? 1 : 0, &placement->choice) != 0)
        return -1;
    placement->number = number;
    if (find_replaced(area, placement) != 0)
        return -1;
    if (!placement->replacing) {
        placement->number = area->message_count + 1;
        if (!squish_index_room(area, area->message_count)) {
            msgbase_error = MB_ERR_IO;  // the index does not end where the count says
            return -1;
        }
    }
    int result = placement->replacing ? place_replacement(area, placement)
                                      : place_new(area, placement);
    if (!placement->placed)
        return -1;
    // From here on the message handle describes the new frame (a replacement
    // is in the base even when freeing the old frame or the header failed).
    message->message_number = placement->number;
    message->frame_offset = placement->choice.offset;
    message->control_length = placement->control_length;
    message->declared_text_length = placement->total_length;
    message->text_written = placement->text_count;
    message->text_length = placement->total_length;
    std::memset(&message->frame, 0, sizeof message->frame);
    message->frame.frame_type = SQUISH_FRAME_MESSAGE;
    return result;
}

// A write with the append flag: the header, if given, is written in place,
// and text is added after what was written so far, up to the declared length
// (MODE_CREATE) or the message's text length (any other mode). 0, or -1.
int append_text(AreaHandle* area, SquishMessage* message, const MessageHeader* header,
                const char* text, uint32_t text_bytes)
{
    if (message->frame_offset == 0 || message->frame.frame_type != SQUISH_FRAME_MESSAGE) {
        msgbase_error = MB_ERR_WRITE;  // nothing to append to
        return -1;
    }
    const SquishAreaState* state = squish_state(area);
    uint64_t at = static_cast<uint64_t>(message->frame_offset) + state->frame_header_size;
    if (header != nullptr) {
        unsigned char stored[MESSAGE_HEADER_SIZE];
        encode_message_header(header, stored);
        if (squish_write_data(area, at, stored, sizeof stored) != sizeof stored) {
            msgbase_error = MB_ERR_WRITE;
            return -1;
        }
    }
    at += MESSAGE_HEADER_SIZE + static_cast<uint64_t>(message->control_length) +
          message->text_written;
    uint32_t limit = message->open_mode == MODE_CREATE ? message->declared_text_length
                                                       : message->text_length;
    uint32_t room = limit > message->text_written ? limit - message->text_written : 0;
    uint32_t count = text_bytes < room ? text_bytes : room;
    if (text != nullptr && count != 0) {
        if (squish_write_data(area, at, text, count) != count) {
            msgbase_error = MB_ERR_WRITE;
            return -1;
        }
        message->text_written += count;
    }
    return 0;
}

}  // namespace

uint32_t squish_name_hash(const char* name, size_t size)
{
    uint32_t hash = 0;
    for (size_t i = 0; i < size && name[i] != '\0'; ++i) {
        auto byte = static_cast<unsigned char>(name[i]);
        uint32_t value = byte;
        if (is_ascii_upper(byte))
            value = ascii_lower(byte);
        else if (byte == 0xFF)
            value = 0xFFFFFFFFu;
        hash = (hash << 4) + value;
        uint32_t top = hash & 0xF0000000u;
        if (top != 0)
            hash |= top >> 24;
    }
    return hash & 0x7FFFFFFFu;
}

void squish_set_limits(AreaHandle* area, uint32_t limit, uint32_t protected_count, uint32_t extra)
{
    if (squish_begin_change(area) != 0)
        return;
    SquishAreaState* state = squish_state(area);
    if (limit != MB_ALL_ONES)
        state->message_limit = limit;
    if (protected_count != MB_ALL_ONES)
        state->protected_count = protected_count;
    if (extra != MB_ALL_ONES)
        state->extra_limit = static_cast<uint16_t>(extra);
}

int squish_write_message(MessageHandle* handle, int append, const MessageHeader* header,
                         const char* text, uint32_t text_bytes, uint32_t total_length,
                         uint32_t control_length, const char* control)
{
    if (check_message_handle(handle) != 0 || squish_begin_change(handle->area) != 0)
        return -1;
    SquishMessage* message = squish_message(handle);
    AreaHandle* area = handle->area;
    if (control == nullptr)
        control_length = 0;
    if (text == nullptr)
        text_bytes = 0;
    if (text_bytes == 0)
        text = nullptr;
    if (control_length == 0)
        control = nullptr;
    if (message->open_mode != MODE_CREATE) {
        message->text_written = 0;
        append = 1;
    }
    if (append)
        return append_text(area, message, header, text, text_bytes);

    // A control text shorter than its stated length is stored with its NUL.
    if (control != nullptr) {
        size_t length = strnlen(control, control_length);
        if (length < control_length)
            control_length = static_cast<uint32_t>(length + 1);
    }
    uint64_t need = static_cast<uint64_t>(total_length) + control_length + MESSAGE_HEADER_SIZE;
    if (need > MB_ALL_ONES) {
        msgbase_error = MB_ERR_WRITE;  // more than a frame can hold
        return -1;
    }
    Placement placement = {};
    placement.header = header;
    placement.control = control;
    placement.control_length = control_length;
    placement.text = text;
    placement.text_count = text_bytes < total_length ? text_bytes : total_length;
    placement.total_length = total_length;
    placement.need = static_cast<uint32_t>(need);

    // Unlocked, the files are opened afresh, and only then is the record
    // lock taken (closing a descriptor drops it) and the header re-read.
    int took_lock = 0;
    if (!area->locked) {
        if (squish_reopen_files(area) != 0)
            return -1;
        took_lock = squish_record_lock(area);
        if (squish_refresh_header(area) != 0) {
            if (took_lock)
                squish_record_unlock(area);
            return -1;
        }
    }
    int result = write_frame(area, message, &placement);
    if (took_lock)
        squish_record_unlock(area);
    return result;
}
