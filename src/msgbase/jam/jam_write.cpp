// Writing and killing messages. Every change holds the record lock on byte
// 0 of the header file, works on the base header and file sizes as the disk
// has them, and raises the base's change counter once.
//
// A message is written in the order that keeps the base readable when any
// step fails: first its text at the end of the text file and its header
// record at the end of the header file, which no reader reaches yet; then
// its index slot, which makes it part of the base; then the base header,
// which counts it. A failure before the slot leaves the base as it was (but
// for bytes no slot names); a failure to count it takes the slot back, so
// that the count and the index agree. A replacement marks the record it
// replaced deleted, with no text, only once the new one is counted.
#include "msgbase/jam/jam_store.h"

#include <cstring>

namespace {

// What the slot of a message written with MODE_CREATE holds before the write.
struct Target {
    uint32_t number;
    uint32_t slot;
    bool new_slot;     // the slot after the last
    bool replacing;    // the slot names a message, which is replaced
    JamRecord old;     // the slot as it was (and the replaced record)
};

void free_built(JamBuiltRecord* built)
{
    mb_free(built->subfields);
    built->subfields = nullptr;
}

// Which slot the message goes into, and what it holds now. 0, or -1 with
// msgbase_error: a number that is no longer in reach, a slot whose message
// is damaged (a write meant to replace a message never adds one beside it).
int find_target(AreaHandle* area, const JamMessage* message, Target* target)
{
    JamAreaState* state = jam_state(area);
    uint32_t base = state->base.base_msg_num;
    *target = {};
    target->number = message->number != 0 ? message->number : base + state->slots;
    if (target->number == 0 || target->number < base || target->number - base > state->slots) {
        msgbase_error = MB_ERR_NOT_FOUND;
        return -1;
    }
    target->slot = target->number - base;
    target->new_slot = target->slot == state->slots;
    if (target->new_slot) {
        if (target->number > JAM_LAST_NUMBER) {
            msgbase_error = MB_ERR_WRITE;  // no number left
            return -1;
        }
        return 0;
    }
    switch (jam_read_slot(area, target->slot, &target->old)) {
    case JamSlot::MESSAGE: target->replacing = true; return 0;
    case JamSlot::GAP: return 0;
    case JamSlot::DAMAGED:
    case JamSlot::FAILED: return -1;
    }
    return -1;
}

// Writes a message's text at the end of the text file, reserving its
// declared length (the last byte is written when the text is shorter), so
// that later appends and other writers never meet. *offset is where it
// begins. 0, or -1 with MB_ERR_WRITE.
int write_new_text(JamAreaState* state, const char* text, uint32_t count, uint32_t total,
                   uint32_t* offset)
{
    uint64_t at = state->sizes[JAM_TEXT_FILE];
    if (total == 0) {
        *offset = at > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(at);
        return 0;
    }
    if (at + total > UINT32_MAX) {
        msgbase_error = MB_ERR_WRITE;  // the format's offsets are 32 bits
        return -1;
    }
    if (jam_make_file(state, JAM_TEXT_FILE) != 0) {
        msgbase_error = MB_ERR_WRITE;
        return -1;
    }
    at = state->sizes[JAM_TEXT_FILE];
    if (at + total > UINT32_MAX) {
        msgbase_error = MB_ERR_WRITE;
        return -1;
    }
    bool written = count == 0 || jam_write_file(state, JAM_TEXT_FILE, at, text, count) == count;
    if (written && count < total) {
        const unsigned char zero = 0;
        written = jam_write_file(state, JAM_TEXT_FILE, at + total - 1, &zero, 1) == 1;
    }
    if (!written) {
        msgbase_error = MB_ERR_WRITE;
        return -1;
    }
    *offset = static_cast<uint32_t>(at);
    return 0;
}

// Counts the change in the base header: one more active message when
// counted, the change counter up by one. 0, or -1 with MB_ERR_WRITE.
int count_change(AreaHandle* area, int active_change)
{
    JamAreaState* state = jam_state(area);
    JamBaseHeader before = state->base;
    // A count that has drifted to 0 stays there rather than wrap.
    if (active_change >= 0 || state->base.active_msgs > 0)
        state->base.active_msgs += static_cast<uint32_t>(active_change);
    state->base.mod_counter += 1;
    if (jam_write_base_header(area) != 0) {
        state->base = before;
        area->message_count = before.active_msgs;
        return -1;
    }
    return 0;
}

// The message handle describes what was written.
void take_record(JamMessage* message, uint32_t number, uint32_t offset, JamBuiltRecord* built)
{
    mb_free(message->subfields);
    mb_free(message->control);
    message->control = nullptr;
    message->number = number;
    message->header_offset = offset;
    message->header = built->header;
    message->subfields = built->subfields;
    built->subfields = nullptr;
}

enum class Commit {
    DONE,
    NOT_IN_BASE,    // the base is as it was (but for bytes no slot names)
    OLD_NOT_MARKED, // the message is in the base; the old record could not be marked
};

// The slot names the new record; the base counts it; the record it replaced
// is marked deleted. After a failure to count it the slot names what it
// named before.
Commit commit_record(AreaHandle* area, const Target& target, uint32_t offset, uint32_t user_crc)
{
    JamAreaState* state = jam_state(area);
    JamIndexRecord slot = {user_crc, offset};
    if (jam_write_slot(area, target.slot, slot) != 0)
        return Commit::NOT_IN_BASE;
    if (count_change(area, target.replacing ? 0 : 1) != 0) {
        int error = msgbase_error;
        JamIndexRecord before = target.new_slot ? JamIndexRecord{JAM_NONE, JAM_NONE} : target.old.slot;
        jam_write_slot(area, target.slot, before);
        msgbase_error = error;
        return Commit::NOT_IN_BASE;
    }
    if (target.new_slot) {
        state->slots += 1;
        area->highest_message = jam_highest_number(state);
    }
    if (!target.replacing)
        return Commit::DONE;
    // The old record no longer counts; it keeps no text that a maintenance
    // program could think its own.
    JamMessageHeader old = target.old.header;
    old.attribute |= JAM_MSG_DELETED;
    old.text_length = 0;
    if (jam_write_fixed(area, target.old.slot.header_offset, old) != 0)
        return Commit::OLD_NOT_MARKED;
    return Commit::DONE;
}

// The first write of a MODE_CREATE message: places it. Called inside a change.
int place_message(AreaHandle* area, JamMessage* message, const MessageHeader* header,
                  const char* text, uint32_t text_count, uint32_t total, const char* control,
                  uint32_t control_length)
{
    JamAreaState* state = jam_state(area);
    Target target;
    if (find_target(area, message, &target) != 0)
        return -1;
    JamBuiltRecord built = {};
    int result = jam_build_record(header, control, control_length, false,
                                  target.replacing ? &target.old.header : nullptr,
                                  target.old.subfields, &built);
    uint32_t text_offset = 0;
    uint32_t offset = 0;
    if (result == 0)
        result = write_new_text(state, text, text_count, total, &text_offset);
    if (result == 0) {
        offset = jam_append_record(area, &built, target.number, text_offset, total);
        result = offset != 0 ? 0 : -1;
    }
    if (result == 0) {
        Commit commit = commit_record(area, target, offset, built.user_crc);
        result = commit == Commit::DONE ? 0 : -1;
        // An old record left unmarked leaves the message written: the handle
        // describes it all the same.
        if (commit != Commit::NOT_IN_BASE) {
            take_record(message, target.number, offset, &built);
            message->declared_text_length = total;
            message->text_written = text_count;
            area->current_message = target.number;
        }
    }
    mb_free(target.old.subfields);
    free_built(&built);
    return result;
}

// Gives the message a new header record from header, keeping its control
// subfields, text and everything the header cannot express: appended, named
// by the slot, the old record marked deleted. Called inside a change. 0, or -1.
int rewrite_header(AreaHandle* area, JamMessage* message, const MessageHeader* header)
{
    uint32_t i;
    Target target = {};
    if (!jam_slot_of(area, message->number, &i)) {
        msgbase_error = MB_ERR_NOT_FOUND;
        return -1;
    }
    // The slot as the disk has it now: another writer may have replaced the
    // message since it was opened.
    JamSlot slot = jam_read_slot(area, i, &target.old);
    if (slot != JamSlot::MESSAGE) {
        if (slot == JamSlot::GAP)
            msgbase_error = MB_ERR_NOT_FOUND;
        return -1;
    }
    target.number = message->number;
    target.slot = i;
    target.replacing = true;
    JamBuiltRecord built = {};
    int result = jam_build_record(header, nullptr, 0, true, &target.old.header, target.old.subfields,
                                  &built);
    uint32_t offset = 0;
    if (result == 0) {
        offset = jam_append_record(area, &built, target.number, target.old.header.text_offset,
                                   target.old.header.text_length);
        result = offset != 0 ? 0 : -1;
    }
    if (result == 0) {
        Commit commit = commit_record(area, target, offset, built.user_crc);
        result = commit == Commit::DONE ? 0 : -1;
        if (commit != Commit::NOT_IN_BASE)
            take_record(message, target.number, offset, &built);
    }
    mb_free(target.old.subfields);
    free_built(&built);
    return result;
}

// Writes text into the message's own text, from text_written on, at most up
// to limit bytes of it. 0, or -1.
int write_text_in_place(AreaHandle* area, JamMessage* message, const char* text, uint32_t count,
                        uint32_t limit)
{
    JamAreaState* state = jam_state(area);
    uint32_t room = limit > message->text_written ? limit - message->text_written : 0;
    if (count > room)
        count = room;
    if (text == nullptr || count == 0)
        return 0;
    uint64_t at = uint64_t{message->header.text_offset} + message->text_written;
    if (!jam_text_within(state, message->header)) {
        msgbase_error = MB_ERR_IO;
        return -1;
    }
    if (jam_write_file(state, JAM_TEXT_FILE, at, text, count) != count) {
        msgbase_error = MB_ERR_WRITE;
        return -1;
    }
    message->text_written += count;
    return 0;
}

// A later write: a header given gets a new record, text goes into the
// message's text (up to its declared length for MODE_CREATE, else its
// length). Called inside a change. 0, or -1.
int write_more(AreaHandle* area, JamMessage* message, const MessageHeader* header,
               const char* text, uint32_t count)
{
    if (message->header_offset == 0) {
        msgbase_error = MB_ERR_WRITE;  // nothing to add to
        return -1;
    }
    if (header != nullptr && rewrite_header(area, message, header) != 0)
        return -1;
    uint32_t limit = message->open_mode == MODE_CREATE ? message->declared_text_length
                                                       : message->header.text_length;
    if (write_text_in_place(area, message, text, count, limit) != 0)
        return -1;
    // A header's change was counted by its rewrite.
    if (header == nullptr && text != nullptr && count != 0)
        return count_change(area, 0);
    return 0;
}

}  // namespace

uint32_t jam_append_record(AreaHandle* area, JamBuiltRecord* built, uint32_t number,
                           uint32_t text_offset, uint32_t text_length)
{
    JamAreaState* state = jam_state(area);
    built->header.message_number = number;
    built->header.text_offset = text_offset;
    built->header.text_length = text_length;
    uint64_t at = state->sizes[JAM_HEADER_FILE];
    uint64_t length = JAM_MESSAGE_HEADER_SIZE + uint64_t{built->header.subfield_length};
    if (at < JAM_BASE_HEADER_SIZE || at + length > UINT32_MAX) {
        msgbase_error = MB_ERR_WRITE;
        return 0;
    }
    auto* bytes = static_cast<unsigned char*>(mb_alloc(static_cast<size_t>(length)));
    if (bytes == nullptr) {
        msgbase_error = MB_ERR_NO_MEMORY;
        return 0;
    }
    encode_jam_message_header(&built->header, bytes);
    if (built->header.subfield_length != 0)
        std::memcpy(bytes + JAM_MESSAGE_HEADER_SIZE, built->subfields, built->header.subfield_length);
    auto count = static_cast<uint32_t>(length);
    bool written = jam_write_file(state, JAM_HEADER_FILE, at, bytes, count) == count;
    mb_free(bytes);
    if (!written) {
        msgbase_error = MB_ERR_WRITE;
        return 0;
    }
    return static_cast<uint32_t>(at);
}

int jam_write_fixed(AreaHandle* area, uint32_t offset, const JamMessageHeader& header)
{
    unsigned char bytes[JAM_MESSAGE_HEADER_SIZE];
    encode_jam_message_header(&header, bytes);
    if (jam_write_file(jam_state(area), JAM_HEADER_FILE, offset, bytes, sizeof bytes) != sizeof bytes) {
        msgbase_error = MB_ERR_WRITE;
        return -1;
    }
    return 0;
}

int jam_write_slot(AreaHandle* area, uint32_t i, const JamIndexRecord& record)
{
    unsigned char bytes[JAM_INDEX_RECORD_SIZE];
    encode_jam_index_record(&record, bytes);
    uint64_t at = uint64_t{i} * JAM_INDEX_RECORD_SIZE;
    if (jam_write_file(jam_state(area), JAM_INDEX_FILE, at, bytes, sizeof bytes) != sizeof bytes) {
        msgbase_error = MB_ERR_WRITE;
        return -1;
    }
    return 0;
}

int jam_write_message(MessageHandle* handle, int append, const MessageHeader* header,
                      const char* text, uint32_t text_bytes, uint32_t total_length,
                      uint32_t control_length, const char* control)
{
    if (check_message_handle(handle) != 0)
        return -1;
    JamMessage* message = jam_message(handle);
    AreaHandle* area = handle->area;
    if (control == nullptr)
        control_length = 0;
    if (text == nullptr)
        text_bytes = 0;
    if (text_bytes == 0)
        text = nullptr;
    if (message->open_mode != MODE_CREATE) {
        message->text_written = 0;
        append = 1;
    }
    int took;
    if (jam_begin_change(area, &took) != 0)
        return -1;
    int result;
    if (append) {
        result = write_more(area, message, header, text, text_bytes);
    } else if (message->header_offset != 0) {
        msgbase_error = MB_ERR_WRITE;  // placed already: later text comes with the append flag
        result = -1;
    } else {
        uint32_t count = text_bytes < total_length ? text_bytes : total_length;
        result = place_message(area, message, header, text, count, total_length, control,
                               control_length);
    }
    jam_end_change(area, took);
    return result;
}

int jam_kill_message(AreaHandle* area, uint32_t number)
{
    if (check_area_handle(area) != 0)
        return -1;
    int took;
    if (jam_begin_change(area, &took) != 0)
        return -1;
    int result = -1;
    uint32_t i;
    JamRecord record = {};
    JamSlot slot = JamSlot::GAP;
    if (number != 0 && jam_slot_of(area, number, &i))
        slot = jam_read_slot(area, i, &record);
    if (slot == JamSlot::GAP)
        msgbase_error = MB_ERR_NOT_FOUND;
    if (slot == JamSlot::MESSAGE) {
        JamMessageHeader killed = record.header;
        killed.attribute |= JAM_MSG_DELETED;
        result = jam_write_fixed(area, record.slot.header_offset, killed);
        if (result == 0 && count_change(area, -1) != 0) {
            // Uncounted, the kill is taken back, so that the count stays true.
            int error = msgbase_error;
            jam_write_fixed(area, record.slot.header_offset, record.header);
            msgbase_error = error;
            result = -1;
        }
        if (result == 0) {
            // The header decides that the message is deleted; the slot's name
            // CRC is cleared for programs that look for mail by the index
            // alone, and a failure to clear it leaves the kill done.
            int error = msgbase_error;
            jam_write_slot(area, i, JamIndexRecord{JAM_NONE, record.slot.header_offset});
            msgbase_error = error;
        }
    }
    mb_free(record.subfields);
    jam_end_change(area, took);
    return result;
}
