// Opening, reading and closing Squish messages.
//
// A frame holds, after its frame header (frame_header_size bytes on disk),
// the 238-byte stored MessageHeader, control_length bytes of control text and
// then the text. The open checked that all of it lies within the data file.
#include "msgbase/squish/squish_store.h"

#include <cstring>

namespace {

// Where the stored header of the message begins in the data file.
uint64_t stored_header_at(const AreaHandle* area, const SquishMessage* message)
{
    return static_cast<uint64_t>(message->frame_offset) + squish_state(area)->frame_header_size;
}

// A message record for writing: number 0 (a new message) up to the count
// (a replacement). Nothing is read.
SquishMessage* prepare_new_message(AreaHandle* area, uint32_t number)
{
    if (number > area->message_count) {
        msgbase_error = MB_ERR_NOT_FOUND;
        return nullptr;
    }
    SquishMessage* message = squish_new_message(area);
    if (message != nullptr)
        message->message_number = number;
    return message;
}

// Fills header from the stored header: every text field ends within its
// bytes, and the names and the subject carry no control bytes. The open saw
// the stored header inside the file, so a read that does not bring it whole
// is a failure of the system: false with MB_ERR_IO, rather than a header of
// zeros passed off as the message's.
bool read_stored_header(AreaHandle* area, const SquishMessage* message, MessageHeader* header)
{
    unsigned char bytes[MESSAGE_HEADER_SIZE];
    if (squish_read_data(area, stored_header_at(area, message), bytes, sizeof bytes) != sizeof bytes) {
        msgbase_error = MB_ERR_IO;
        return false;
    }
    decode_message_header(bytes, header);
    header->sender[sizeof header->sender - 1] = '\0';
    header->recipient[sizeof header->recipient - 1] = '\0';
    header->subject[sizeof header->subject - 1] = '\0';
    header->text_date[sizeof header->text_date - 1] = '\0';
    blank_control_chars(header->sender);
    blank_control_chars(header->recipient);
    blank_control_chars(header->subject);
    return true;
}

}  // namespace

SquishMessage* squish_new_message(AreaHandle* area)
{
    // A walk opens and closes a message for every piece it reads: the record
    // the last close left is taken again.
    SquishAreaState* state = squish_state(area);
    SquishMessage* message = state->spare_message;
    if (message != nullptr) {
        state->spare_message = nullptr;
        *message = {};
    } else {
        message = static_cast<SquishMessage*>(mb_zero_alloc(1, sizeof(SquishMessage)));
    }
    if (message == nullptr) {
        msgbase_error = MB_ERR_NO_MEMORY;
        return nullptr;
    }
    message->handle.area = area;
    return message;
}

MessageHandle* squish_open_message(AreaHandle* area, uint16_t mode, uint32_t number)
{
    if (check_area_handle(area) != 0)
        return nullptr;
    if (mode != MODE_READ && squish_state(area)->read_only) {
        msgbase_error = MB_ERR_WRITE;
        return nullptr;
    }
    SquishMessage* message;
    if (mode == MODE_CREATE) {
        message = prepare_new_message(area, number);
    } else if (number == 0) {
        msgbase_error = MB_ERR_NOT_FOUND;
        message = nullptr;
    } else {
        message = squish_locate_message(area, number);
    }
    if (message == nullptr)
        return nullptr;
    message->open_mode = mode;
    message->handle.tag = MESSAGE_TAG;
    squish_state(area)->open_messages += 1;
    return &message->handle;
}

int squish_close_message(MessageHandle* handle)
{
    if (check_message_handle(handle) != 0)
        return -1;
    SquishMessage* message = squish_message(handle);
    AreaHandle* area = handle->area;
    SquishAreaState* state = squish_state(area);

    // A new message whose text fell short of its declared length still gets
    // a frame of that length. When that write fails the message is closed
    // all the same, and the failure reported.
    int result = 0;
    if (message->open_mode == MODE_CREATE && message->frame_offset != 0 &&
        message->text_written < message->declared_text_length) {
        uint64_t last = stored_header_at(area, message) + area->header_length +
                        message->control_length + message->declared_text_length - 1;
        const unsigned char zero = 0;
        if (squish_write_data(area, last, &zero, 1) != 1) {
            msgbase_error = MB_ERR_WRITE;
            result = -1;
        }
    }
    state->open_messages -= 1;
    handle->tag = 0;
    if (state->spare_message == nullptr)
        state->spare_message = message;
    else
        mb_free(message);
    return result;
}

uint32_t squish_read_message(MessageHandle* handle, MessageHeader* header, uint32_t offset,
                             uint32_t count, char* text, uint32_t control_size, char* control)
{
    if (check_message_handle(handle) != 0)
        return MB_ALL_ONES;
    SquishMessage* message = squish_message(handle);
    AreaHandle* area = handle->area;

    if (header != nullptr && !read_stored_header(area, message, header))
        return MB_ALL_ONES;

    uint32_t remaining = offset < message->text_length ? message->text_length - offset : 0;
    if (count == 0 || count > remaining)
        count = remaining;
    if ((text == nullptr || count == 0) && control_size == 0)
        return 0;
    if (message->frame.frame_type != SQUISH_FRAME_MESSAGE) {
        msgbase_error = MB_ERR_IO;
        return MB_ALL_ONES;
    }
    message->position = offset;

    uint64_t control_at = stored_header_at(area, message) + area->header_length;
    if (control_size != 0 && control != nullptr) {
        uint32_t wanted = control_size < message->control_length ? control_size
                                                                 : message->control_length;
        if (squish_read_data(area, control_at, control, wanted) == RAW_ERROR) {
            msgbase_error = MB_ERR_IO;
            return MB_ALL_ONES;
        }
    }
    if (count == 0 || text == nullptr)
        return 0;

    uint64_t text_at = control_at + message->control_length + offset;
    uint32_t got = squish_read_data(area, text_at, text, count);
    if (got == RAW_ERROR)
        return MB_ALL_ONES;
    // The open saw the whole text inside the file; if it has since been cut
    // short, the read fails rather than return 0 before the end of the text.
    if (got == 0) {
        msgbase_error = MB_ERR_IO;
        return MB_ALL_ONES;
    }
    message->position += got;
    return got;
}

const char* squish_text_in_memory(MessageHandle* handle, uint32_t offset, uint32_t count, uint32_t* got)
{
    if (check_message_handle(handle) != 0)
        return nullptr;
    SquishMessage* message = squish_message(handle);
    AreaHandle* area = handle->area;
    uint32_t remaining = offset < message->text_length ? message->text_length - offset : 0;
    if (count == 0 || count > remaining)
        count = remaining;
    if (count == 0 || message->frame.frame_type != SQUISH_FRAME_MESSAGE)
        return nullptr;
    uint64_t text_at = stored_header_at(area, message) + area->header_length + message->control_length + offset;
    const unsigned char* bytes = squish_window_bytes(squish_state(area), text_at, count);
    if (bytes == nullptr)
        return nullptr;
    message->position = offset + count;
    *got = count;
    return reinterpret_cast<const char*>(bytes);
}

uint32_t squish_text_length(MessageHandle* handle)
{
    return squish_message(handle)->text_length;
}

uint32_t squish_control_length(MessageHandle* handle)
{
    return squish_message(handle)->control_length;
}

int squish_set_position(MessageHandle* handle, uint32_t position)
{
    if (check_message_handle(handle) != 0)
        return -1;
    squish_message(handle)->position = position;
    return 0;
}

uint32_t squish_get_position(MessageHandle* handle)
{
    if (check_message_handle(handle) != 0)
        return MB_ALL_ONES;
    return squish_message(handle)->position;
}
