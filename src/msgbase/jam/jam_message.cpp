// Finding, opening, reading and closing JAM messages.
//
// A message is found through its index slot, and its header record is
// checked at open: a slot that names no revision-1 header, or one marked
// deleted, is a gap; a record or subfield list that passes the end of the
// header file is a damaged message. The text is checked against the text
// file when it is read, so that a base whose text file is missing still
// opens every message and gives every header; only the text fails.
#include "msgbase/jam/jam_store.h"

#include <cstring>

namespace {

// Reads bytes of file which at offset: the count read, DAMAGED when the
// file ended first, FAILED (MB_ERR_IO) when the read failed.
JamSlot read_exactly(JamAreaState* state, int which, uint64_t offset, void* buffer, uint32_t count)
{
    uint32_t got = jam_read_file(state, which, offset, buffer, count);
    if (got == RAW_ERROR) {
        msgbase_error = MB_ERR_IO;
        return JamSlot::FAILED;
    }
    if (got != count) {
        msgbase_error = MB_ERR_IO;
        return JamSlot::DAMAGED;
    }
    return JamSlot::MESSAGE;
}

JamSlot damaged()
{
    msgbase_error = MB_ERR_IO;
    return JamSlot::DAMAGED;
}

// The slot, read and decoded.
JamSlot read_index_record(JamAreaState* state, uint32_t i, JamIndexRecord* record)
{
    unsigned char bytes[JAM_INDEX_RECORD_SIZE];
    JamSlot read = read_exactly(state, JAM_INDEX_FILE, uint64_t{i} * JAM_INDEX_RECORD_SIZE, bytes,
                                sizeof bytes);
    if (read != JamSlot::MESSAGE)
        return read;
    decode_jam_index_record(bytes, record);
    return jam_slot_empty(*record) ? JamSlot::GAP : JamSlot::MESSAGE;
}

// The message a special number or a number names from the current one,
// found by walking the slots in the direction given (step +1 or -1) from
// start: the first slot that is not a gap. 0 when there is none.
uint32_t nearest_message(AreaHandle* area, uint32_t start, int step)
{
    JamAreaState* state = jam_state(area);
    uint32_t base = state->base.base_msg_num;
    for (uint32_t number = start;; number += static_cast<uint32_t>(step)) {
        uint32_t i;
        if (number == 0 || !jam_slot_of(area, number, &i))
            return 0;
        JamRecord record;
        JamSlot slot = jam_read_slot(area, i, &record);
        mb_free(record.subfields);
        if (slot != JamSlot::GAP)
            return number;  // a damaged message stops the walk: its open says so
        if (step < 0 && number == base)
            return 0;
    }
}

// The real number that number stands for, or 0 (MB_ERR_NOT_FOUND).
uint32_t resolve(AreaHandle* area, uint32_t number)
{
    uint32_t current = area->current_message;
    uint32_t resolved = number;
    if (number == NUMBER_CURRENT)
        resolved = current;
    else if (number == NUMBER_NEXT)
        resolved = current >= JAM_LAST_NUMBER ? 0 : nearest_message(area, current + 1, 1);
    else if (number == NUMBER_PREVIOUS)
        resolved = current <= 1 ? 0 : nearest_message(area, current - 1, -1);
    if (resolved == 0)
        msgbase_error = MB_ERR_NOT_FOUND;
    return resolved;
}

JamMessage* new_message(AreaHandle* area)
{
    auto* message = static_cast<JamMessage*>(mb_zero_alloc(1, sizeof(JamMessage)));
    if (message == nullptr) {
        msgbase_error = MB_ERR_NO_MEMORY;
        return nullptr;
    }
    message->handle.area = area;
    return message;
}

// A message record for writing: number 0 (a new message), the number of a
// slot (a replacement, or a gap filled) or the number after the last slot.
// Nothing is read.
JamMessage* prepare_new_message(AreaHandle* area, uint32_t number)
{
    JamAreaState* state = jam_state(area);
    if (state->read_only) {
        msgbase_error = MB_ERR_WRITE;
        return nullptr;
    }
    uint32_t base = state->base.base_msg_num;
    if (number != 0 && (number < base || number - base > state->slots)) {
        msgbase_error = MB_ERR_NOT_FOUND;
        return nullptr;
    }
    JamMessage* message = new_message(area);
    if (message != nullptr)
        message->number = number;
    return message;
}

// The message record of an existing message: its slot read and checked.
JamMessage* locate_message(AreaHandle* area, uint32_t number)
{
    uint32_t i;
    if (!jam_slot_of(area, number, &i)) {
        msgbase_error = MB_ERR_NOT_FOUND;
        return nullptr;
    }
    JamRecord record;
    switch (jam_read_slot(area, i, &record)) {
    case JamSlot::MESSAGE: break;
    case JamSlot::GAP: msgbase_error = MB_ERR_NOT_FOUND; return nullptr;
    case JamSlot::DAMAGED:
    case JamSlot::FAILED: return nullptr;
    }
    JamMessage* message = new_message(area);
    if (message == nullptr) {
        mb_free(record.subfields);
        return nullptr;
    }
    message->number = number;
    message->header_offset = record.slot.header_offset;
    message->header = record.header;
    message->subfields = record.subfields;
    return message;
}

// Renders the control text once per handle. True, or false with
// MB_ERR_NO_MEMORY.
bool ensure_control(JamMessage* message)
{
    if (message->control != nullptr)
        return true;
    if (message->header_offset == 0) {  // a new message not written yet
        JamMessageHeader none = {};
        message->control = jam_render_control(none, nullptr, &message->control_length);
    } else {
        message->control =
            jam_render_control(message->header, message->subfields, &message->control_length);
    }
    return message->control != nullptr;
}

}  // namespace

bool jam_slot_of(AreaHandle* area, uint32_t number, uint32_t* i)
{
    JamAreaState* state = jam_state(area);
    uint32_t base = state->base.base_msg_num;
    if (number < base)
        return false;
    uint32_t slot = number - base;
    // Another program may have added messages since the index was measured.
    if (slot >= state->slots && (jam_learn_sizes(area) != 0 || slot >= state->slots))
        return false;
    *i = slot;
    return true;
}

JamSlot jam_read_slot(AreaHandle* area, uint32_t i, JamRecord* record)
{
    JamAreaState* state = jam_state(area);
    record->subfields = nullptr;
    JamSlot read = read_index_record(state, i, &record->slot);
    if (read != JamSlot::MESSAGE)
        return read;
    uint64_t offset = record->slot.header_offset;
    if (offset < JAM_BASE_HEADER_SIZE ||
        !jam_within_file(state, JAM_HEADER_FILE, offset + JAM_MESSAGE_HEADER_SIZE))
        return damaged();
    unsigned char bytes[JAM_MESSAGE_HEADER_SIZE];
    read = read_exactly(state, JAM_HEADER_FILE, offset, bytes, sizeof bytes);
    if (read != JamSlot::MESSAGE)
        return read;
    decode_jam_message_header(bytes, &record->header);
    const JamMessageHeader& header = record->header;
    if (header.signature != JAM_SIGNATURE || header.revision != JAM_REVISION ||
        (header.attribute & JAM_MSG_DELETED) != 0)
        return JamSlot::GAP;

    uint64_t subfields_at = offset + JAM_MESSAGE_HEADER_SIZE;
    if (!jam_within_file(state, JAM_HEADER_FILE, subfields_at + header.subfield_length))
        return damaged();
    auto* subfields = static_cast<unsigned char*>(mb_alloc(header.subfield_length));
    if (subfields == nullptr) {
        msgbase_error = MB_ERR_NO_MEMORY;
        return JamSlot::FAILED;
    }
    read = read_exactly(state, JAM_HEADER_FILE, subfields_at, subfields, header.subfield_length);
    if (read == JamSlot::MESSAGE && !jam_subfields_sound(subfields, header.subfield_length))
        read = damaged();
    if (read != JamSlot::MESSAGE) {
        mb_free(subfields);
        return read;
    }
    record->subfields = subfields;
    return JamSlot::MESSAGE;
}

bool jam_text_within(JamAreaState* state, const JamMessageHeader& header)
{
    if (header.text_length == 0)
        return true;
    return jam_within_file(state, JAM_TEXT_FILE, uint64_t{header.text_offset} + header.text_length);
}

MessageHandle* jam_open_message(AreaHandle* area, uint16_t mode, uint32_t number)
{
    if (check_area_handle(area) != 0)
        return nullptr;
    JamMessage* message;
    if (mode == MODE_CREATE) {
        message = prepare_new_message(area, number);
    } else {
        uint32_t resolved = number == 0 ? 0 : resolve(area, number);
        if (resolved == 0) {
            msgbase_error = MB_ERR_NOT_FOUND;
            return nullptr;
        }
        message = locate_message(area, resolved);
        // A special number moves the position even to a message that fails,
        // so that the next step goes past it.
        if (message != nullptr || number != resolved)
            area->current_message = resolved;
    }
    if (message == nullptr)
        return nullptr;
    message->open_mode = mode;
    message->handle.tag = MESSAGE_TAG;
    jam_state(area)->open_messages += 1;
    return &message->handle;
}

int jam_close_message(MessageHandle* handle)
{
    if (check_message_handle(handle) != 0)
        return -1;
    JamMessage* message = jam_message(handle);
    jam_state(handle->area)->open_messages -= 1;
    handle->tag = 0;
    mb_free(message->subfields);
    mb_free(message->control);
    mb_free(message);
    return 0;
}

uint32_t jam_read_message(MessageHandle* handle, MessageHeader* header, uint32_t offset,
                          uint32_t count, char* text, uint32_t control_size, char* control)
{
    if (check_message_handle(handle) != 0)
        return MB_ALL_ONES;
    JamMessage* message = jam_message(handle);
    JamAreaState* state = jam_state(handle->area);
    bool written = message->header_offset != 0;

    if (header != nullptr) {
        if (written)
            jam_fill_header(message->header, message->subfields, header);
        else
            std::memset(header, 0, sizeof *header);
    }
    if (control_size != 0 && control != nullptr) {
        if (!ensure_control(message))
            return MB_ALL_ONES;
        uint32_t wanted = control_size < message->control_length ? control_size
                                                                 : message->control_length;
        std::memcpy(control, message->control, wanted);
    }

    uint32_t length = written ? message->header.text_length : 0;
    uint32_t remaining = offset < length ? length - offset : 0;
    if (count == 0 || count > remaining)
        count = remaining;
    if (text == nullptr || count == 0)
        return 0;
    if (!jam_text_within(state, message->header)) {
        msgbase_error = MB_ERR_IO;  // the text lies past the end of the text file
        return MB_ALL_ONES;
    }
    message->position = offset;
    uint64_t at = uint64_t{message->header.text_offset} + offset;
    uint32_t got = jam_read_file(state, JAM_TEXT_FILE, at, text, count);
    // The text was seen within the file; one that has since been cut short
    // fails rather than end early.
    if (got == RAW_ERROR || got == 0) {
        msgbase_error = MB_ERR_IO;
        return MB_ALL_ONES;
    }
    message->position += got;
    return got;
}

uint32_t jam_text_length(MessageHandle* handle)
{
    if (check_message_handle(handle) != 0)
        return MB_ALL_ONES;
    JamMessage* message = jam_message(handle);
    if (message->header_offset == 0)
        return message->declared_text_length;
    return message->header.text_length;
}

uint32_t jam_control_length(MessageHandle* handle)
{
    if (check_message_handle(handle) != 0)
        return MB_ALL_ONES;
    JamMessage* message = jam_message(handle);
    if (!ensure_control(message))
        return MB_ALL_ONES;
    return message->control_length;
}

int jam_set_position(MessageHandle* handle, uint32_t position)
{
    if (check_message_handle(handle) != 0)
        return -1;
    jam_message(handle)->position = position;
    return 0;
}

uint32_t jam_get_position(MessageHandle* handle)
{
    if (check_message_handle(handle) != 0)
        return MB_ALL_ONES;
    return jam_message(handle)->position;
}
