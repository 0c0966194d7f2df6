// Locking a base: the record lock on byte 0 of the header file, which every
// program that follows the format takes before it changes any of the four
// files; the frame of every change; and the slots that work on numbers
// alone: uids and the high-water mark.
#include "msgbase/jam/jam_store.h"

#include <cerrno>

namespace {

// A refused record lock is asked for again this often, this many times:
// about a second in all.
constexpr uint32_t LOCK_RETRY_PAUSE_MS = 10;
constexpr int LOCK_RETRIES = 100;

enum : uint16_t {
    UID_EXACT = 0,
    UID_AT_OR_ABOVE = 1,
    UID_AT_OR_BELOW = 2,
};

// Takes the record lock, asking again while another process holds it.
bool take_record_lock(JamAreaState* state)
{
    for (int attempt = 0;; ++attempt) {
        if (record_lock(state->files[JAM_HEADER_FILE], 0, 1) == 0) {
            state->record_locked = 1;
            return true;
        }
        // These two codes mean that another process holds the lock; with a different error waiting
        // would not help, so it fails at once.
        bool held_elsewhere = msgbase_errno == EAGAIN || msgbase_errno == EACCES;
        // attempt starts at 0, so there are up to 101 tries with 100 pauses between them.
        if (!held_elsewhere || attempt == LOCK_RETRIES)
            return false;
        pause_milliseconds(LOCK_RETRY_PAUSE_MS);
    }
}

void release_record_lock(JamAreaState* state)
{
    record_unlock(state->files[JAM_HEADER_FILE], 0, 1);
    state->record_locked = 0;
}

void commit_files(JamAreaState* state)
{
    for (FileHandle file : state->files) {
        if (file != NO_FILE)
            commit_file(file);
    }
}

// Reads what a change works on afresh: the base header, the files' sizes.
int refresh(AreaHandle* area)
{
    // What was read before the record lock was held may have been changed by another program
    // since, so it is dropped before the header and sizes are read again.
    jam_drop_windows(jam_state(area));
    if (jam_read_base_header(area) != 0 || jam_learn_sizes(area) != 0)
        return -1;
    return 0;
}

// True when number is a message of the area: a damaged one counts, as it
// has its number.
bool is_message(AreaHandle* area, uint32_t number, bool* failed)
{
    *failed = false;
    uint32_t i;
    if (number == 0 || !jam_slot_of(area, number, &i))
        return false;
    JamRecord record;
    JamSlot slot = jam_read_slot(area, i, &record);
    // jam_read_slot sets subfields to null before it can fail and hands over a list only for a
    // sound message, so this one release fits each outcome.
    mb_free(record.subfields);
    *failed = slot == JamSlot::FAILED;
    return slot == JamSlot::MESSAGE || slot == JamSlot::DAMAGED;
}

// The buffer is a whole number of records, so no record is split between two reads.
constexpr size_t LASTREAD_CHUNK_RECORDS = 256;

// Finds the high-water mark's lastread record: its place (in records), or
// -1 when there is none, or -2 when the file cannot be read.
int64_t find_high_water_record(JamAreaState* state, JamLastRead* found)
{
    FileHandle file = state->files[JAM_LASTREAD_FILE];
    if (file == NO_FILE)
        return -1;
    uint32_t key = jam_crc(JAM_HIGH_WATER_NAME, sizeof JAM_HIGH_WATER_NAME - 1);
    unsigned char chunk[LASTREAD_CHUNK_RECORDS * JAM_LASTREAD_RECORD_SIZE];
    for (uint64_t at = 0;; at += sizeof chunk) {
        uint32_t got = read_at(file, at, chunk, sizeof chunk);
        if (got == RAW_ERROR)
            return -2;
        // A partial record at the end of the file is passed over.
        for (uint32_t p = 0; p + JAM_LASTREAD_RECORD_SIZE <= got; p += JAM_LASTREAD_RECORD_SIZE) {
            JamLastRead record;
            decode_jam_lastread(chunk + p, &record);
            // Both fields must carry the name's CRC; a record that matches in one alone belongs to
            // someone else. The first match wins.
            if (record.user_crc == key && record.user_id == key) {
                *found = record;
                return static_cast<int64_t>((at + p) / JAM_LASTREAD_RECORD_SIZE);
            }
        }
        if (got < sizeof chunk)
            return -1;
    }
}

}  // namespace

// Takes the record lock unless this area already holds it, then reads the base state afresh in
// both cases. *took says whether this call took the lock and must be handed to jam_end_change, so
// that an inner change does not release the lock of an outer one or of jam_lock_area. After a
// failure nothing taken here is still held, and jam_end_change is not to be called.
int jam_begin_change(AreaHandle* area, int* took)
{
    JamAreaState* state = jam_state(area);
    *took = 0;
    if (state->read_only) {
        msgbase_error = MB_ERR_WRITE;
        return -1;
    }
    if (!state->record_locked) {
        if (!take_record_lock(state)) {
            msgbase_error = MB_ERR_WRITE;  // no file may change without it
            return -1;
        }
        *took = 1;
    }
    if (refresh(area) != 0) {
        if (*took)
            release_record_lock(state);
        *took = 0;
        return -1;
    }
    return 0;
}

void jam_end_change(AreaHandle* area, int took)
{
    JamAreaState* state = jam_state(area);
    // Under jam_lock_area the commit waits for jam_unlock_area, which spares one per change.
    // Otherwise the files are committed before the lock is released, while no other program that
    // honours it can write.
    if (!area->locked && state->wrote)
        commit_files(state);
    if (took)
        release_record_lock(state);
}

int jam_lock_area(AreaHandle* area)
{
    if (check_area_handle(area) != 0)
        return -1;
    JamAreaState* state = jam_state(area);
    if (state->read_only) {
        msgbase_error = MB_ERR_WRITE;
        return -1;
    }
    // Locks are not counted: a second call succeeds without effect, and one jam_unlock_area ends
    // them all.
    if (area->locked)
        return 0;
    if (!state->record_locked) {
        // Asks once and does not wait, unlike jam_begin_change, so a base in use is reported to
        // the caller right away.
        if (record_lock(state->files[JAM_HEADER_FILE], 0, 1) != 0)
            return -1;
        state->record_locked = 1;
        // Notes that the area lock owns the record lock. If a change already held it, this stays 0
        // and jam_unlock_area leaves the record lock alone.
        state->lock_took_record = 1;
    }
    if (refresh(area) != 0) {
        if (state->lock_took_record)
            release_record_lock(state);
        state->lock_took_record = 0;
        return -1;
    }
    area->locked = 1;
    return 0;
}

int jam_unlock_area(AreaHandle* area)
{
    if (check_area_handle(area) != 0)
        return -1;
    if (!area->locked)
        return -1;
    JamAreaState* state = jam_state(area);
    area->locked = 0;
    if (state->wrote)
        commit_files(state);
    if (state->lock_took_record) {
        release_record_lock(state);
        state->lock_took_record = 0;
    }
    return 0;
}

// A message's uid is its number, so this just checks that the message exists. 0 stands for a gap,
// a number out of range and a failed read alike; MB_ALL_ONES means a bad handle.
uint32_t jam_number_to_uid(AreaHandle* area, uint32_t number)
{
    if (check_area_handle(area) != 0)
        return MB_ALL_ONES;
    bool failed;
    return is_message(area, number, &failed) ? number : 0;
}

// An exact match is taken in each mode; the mode matters only when there is none. With messages 5
// and 9, uid 7 gives 9 for UID_AT_OR_ABOVE, 5 for UID_AT_OR_BELOW and 0 for UID_EXACT.
uint32_t jam_uid_to_number(AreaHandle* area, uint32_t uid, uint16_t match_mode)
{
    if (check_area_handle(area) != 0 || uid == 0)
        return 0;
    JamAreaState* state = jam_state(area);
    bool failed;
    if (is_message(area, uid, &failed))
        return uid;
    uint32_t base = state->base.base_msg_num;
    // Asked for after is_message, since jam_slot_of may have measured the index again there and
    // found more slots.
    uint32_t highest = jam_highest_number(state);
    if (!failed && match_mode == UID_AT_OR_ABOVE && state->slots != 0) {
        // A uid below the base starts at the first slot. The test for 0 ends the walk when n wraps
        // past the largest 32-bit number.
        for (uint32_t n = uid < base ? base : uid + 1; n != 0 && n <= highest; ++n) {
            if (is_message(area, n, &failed))
                return n;
            if (failed)
                break;
        }
    } else if (!failed && match_mode == UID_AT_OR_BELOW && state->slots != 0) {
        // A uid below the base makes no pass at all. The test for 0 keeps n from wrapping round to
        // the top when the base number is 0.
        for (uint32_t n = uid > highest ? highest : uid - 1; n >= base && n != 0; --n) {
            if (is_message(area, n, &failed))
                return n;
            if (failed)
                break;
        }
    }
    msgbase_error = MB_ERR_NOT_FOUND;
    return 0;
}

uint32_t jam_get_high_water(AreaHandle* area)
{
    if (check_area_handle(area) != 0)
        return MB_ALL_ONES;
    JamAreaState* state = jam_state(area);
    if (!state->high_water_loaded) {
        JamLastRead record;
        int64_t place = find_high_water_record(state, &record);
        // A failed read is not remembered, so the next call tries again. It returns 0 just as a
        // base without a mark does; msgbase_error tells them apart.
        if (place == -2) {
            msgbase_error = MB_ERR_IO;
            return 0;
        }
        state->high_water = place >= 0 ? record.high_read : 0;
        state->high_water_loaded = true;
        area->high_water = state->high_water;
    }
    return state->high_water;
}

int jam_set_high_water(AreaHandle* area, uint32_t mark)
{
    if (check_area_handle(area) != 0)
        return -1;
    JamAreaState* state = jam_state(area);
    if (state->read_only) {
        msgbase_error = MB_ERR_WRITE;
        return -1;
    }
    state->high_water = mark;
    // Marked as loaded so that jam_get_high_water does not replace the new mark with the one in
    // the file. The file itself changes when jam_store_high_water runs.
    state->high_water_loaded = true;
    state->high_water_dirty = true;
    area->high_water = mark;
    return 0;
}

int jam_store_high_water(AreaHandle* area)
{
    JamAreaState* state = jam_state(area);
    int took;
    if (jam_begin_change(area, &took) != 0)
        return -1;
    int result = -1;
    if (jam_make_file(state, JAM_LASTREAD_FILE) == 0) {
        uint32_t key = jam_crc(JAM_HIGH_WATER_NAME, sizeof JAM_HIGH_WATER_NAME - 1);
        JamLastRead record = {key, key, state->high_water, state->high_water};
        int64_t place = find_high_water_record(state, &record);
        // When a record is found, the search overwrites the whole of record with what the file
        // holds, so the mark has to be put in again here.
        record.last_read = record.high_read = state->high_water;
        if (place == -2) {
            msgbase_error = MB_ERR_IO;
        } else {
            // A new record goes after the last whole one.
            uint64_t at = place >= 0 ? uint64_t(place) * JAM_LASTREAD_RECORD_SIZE
                                     : state->sizes[JAM_LASTREAD_FILE] / JAM_LASTREAD_RECORD_SIZE *
                                           JAM_LASTREAD_RECORD_SIZE;
            unsigned char bytes[JAM_LASTREAD_RECORD_SIZE];
            encode_jam_lastread(&record, bytes);
            if (jam_write_file(state, JAM_LASTREAD_FILE, at, bytes, sizeof bytes) != sizeof bytes) {
                msgbase_error = MB_ERR_WRITE;
            } else {
                // The counter goes up only once the record is written. If the header write then
                // fails, high_water_dirty stays set and the mark still counts as unsaved.
                state->base.mod_counter += 1;
                result = jam_write_base_header(area);
                if (result == 0)
                    state->high_water_dirty = false;
            }
        }
    }
    jam_end_change(area, took);
    return result;
}
