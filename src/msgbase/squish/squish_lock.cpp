// Locking an area: the record lock on byte 0 of the data file, which
// cooperating programs take before they change a base, and the index cache
// that a locked area works on.
//
// While an area is locked, index changes go to the cache and header changes
// wait; unlocking writes both back before the record lock is released, so
// that no other writer ever sees the new index entries or frames without the
// header that counts them.
#include "msgbase/squish/squish_store.h"

int squish_hold_index(AreaHandle* area)
{
    if (squish_load_index(area) != 0)
        return -1;
    area->locked = 1;
    return 0;
}

// After a failed flush the index on disk still names the messages that the
// held changes killed: a header counting fewer would hide the last ones. The
// counts do not fall below what the disk held when the index was taken.
static void keep_counts_of_disk_index(AreaHandle* area)
{
    const SquishAreaState* state = squish_state(area);
    const SquishAreaHeader& saved = state->saved_header;
    if (area->message_count < saved.message_count)
        area->message_count = saved.message_count;
    uint32_t beyond = state->highest_beyond_index;
    if (area->highest_message + beyond < saved.highest_message && saved.highest_message >= beyond)
        area->highest_message = saved.highest_message - beyond;
}

int squish_release_index(AreaHandle* area)
{
    int result = squish_flush_index(area);
    area->locked = 0;
    if (result != 0)
        keep_counts_of_disk_index(area);
    if (squish_merge_header(area, 0) != 0)
        result = -1;
    return result;
}

int squish_lock_area(AreaHandle* area)
{
    if (check_area_handle(area) != 0 || squish_begin_change(area) != 0)
        return -1;
    if (area->locked)
        return 0;
    SquishAreaState* state = squish_state(area);
    squish_drop_window(state);
    int took = 0;
    if (layer_settings.sharing_present != 0 && !state->record_locked) {
        if (record_lock(state->data_file, 0, 1) != 0)
            return -1;
        state->record_locked = 1;
        took = 1;
    }
    // The index and the header are read once the lock is held: what another
    // writer changed before is then part of what this area works on.
    if (squish_hold_index(area) != 0 || squish_refresh_header(area) != 0) {
        squish_free_index(area);
        area->locked = 0;
        if (took)
            squish_record_unlock(area);
        return -1;
    }
    state->lock_took_record = static_cast<uint8_t>(took);
    return 0;
}

int squish_unlock_area(AreaHandle* area)
{
    if (check_area_handle(area) != 0)
        return -1;
    if (!area->locked)
        return -1;
    SquishAreaState* state = squish_state(area);
    int result = squish_release_index(area);
    if (state->lock_took_record) {
        squish_record_unlock(area);
        state->lock_took_record = 0;
    }
    return result;
}
