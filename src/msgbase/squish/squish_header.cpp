// The area header of an open base: loading it into the handle, building it
// back, writing it, and the merge that keeps other programs' changes.
#include "msgbase/squish/squish_store.h"

#include <cerrno>
#include <cstring>

namespace {

// A refused record lock is asked for again this often, this many times:
// about a second in all.
constexpr uint32_t LOCK_RETRY_PAUSE_MS = 10;
constexpr int LOCK_RETRIES = 100;

// The two names are equal when they are equal up to their NULs (or the end
// of the field), ASCII letters compared without regard to case.
bool same_base_name(const char* a, const char* b)
{
    for (size_t i = 0; i < SQUISH_BASE_NAME_SIZE; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z')
            x = static_cast<unsigned char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<unsigned char>(y - 'a' + 'A');
        if (x != y)
            return false;
        if (x == '\0')
            return true;
    }
    return true;
}

// A field this handle changed takes its value; any other keeps the disk's.
template <typename Field>
void keep_change(Field mine, Field saved, Field* disk)
{
    if (mine != saved)
        *disk = mine;
}

// The disk's count moved by what this handle added or removed (32-bit
// wrap-around arithmetic, as the counts are merged by difference).
uint32_t count_merged(uint32_t mine, uint32_t saved, uint32_t disk)
{
    return disk + (mine - saved);
}

// The result of a merge: DISK with this handle's changes since OLD.
void merge_into(const SquishAreaHeader* mine, const SquishAreaHeader* saved,
                SquishAreaHeader* disk)
{
    if (!same_base_name(mine->base_name, saved->base_name))
        std::memcpy(disk->base_name, mine->base_name, SQUISH_BASE_NAME_SIZE);
    disk->message_count = count_merged(mine->message_count, saved->message_count,
                                       disk->message_count);
    disk->highest_message = count_merged(mine->highest_message, saved->highest_message,
                                         disk->highest_message);
    keep_change(mine->message_limit, saved->message_limit, &disk->message_limit);
    keep_change(mine->protected_count, saved->protected_count, &disk->protected_count);
    keep_change(mine->high_water_uid, saved->high_water_uid, &disk->high_water_uid);
    keep_change(mine->next_uid, saved->next_uid, &disk->next_uid);
    keep_change(mine->first_frame, saved->first_frame, &disk->first_frame);
    keep_change(mine->last_frame, saved->last_frame, &disk->last_frame);
    keep_change(mine->first_free_frame, saved->first_free_frame, &disk->first_free_frame);
    keep_change(mine->last_free_frame, saved->last_free_frame, &disk->last_free_frame);
    keep_change(mine->end_of_data, saved->end_of_data, &disk->end_of_data);
    keep_change(mine->extra_limit, saved->extra_limit, &disk->extra_limit);
    disk->spare_word = 0;
    std::memset(disk->spare_bytes, 0, SQUISH_SPARE_BYTES_SIZE);
}

}  // namespace

uint32_t squish_index_entries(const AreaHandle* area)
{
    const SquishAreaState* state = squish_state(area);
    int64_t size = file_size(state->index_file);
    if (size < 0)
        return MB_ALL_ONES;
    uint64_t bytes = static_cast<uint64_t>(size);
    if (state->index_cache != nullptr && state->index_used > bytes)
        bytes = state->index_used;
    uint64_t entries = bytes / SQUISH_INDEX_ENTRY_SIZE;
    return entries > MB_ALL_ONES ? MB_ALL_ONES : static_cast<uint32_t>(entries);
}

void squish_load_header(AreaHandle* area, const SquishAreaHeader* header)
{
    SquishAreaState* state = squish_state(area);
    area->message_count = header->message_count;
    area->high_water = header->high_water_uid;

    // A walk counts down from highest_message, one open per number: a header
    // that claims more numbers than the index holds would make it try every
    // one of them. The handle offers only what the index can hold.
    uint32_t entries = squish_index_entries(area);
    area->highest_message = header->highest_message < entries ? header->highest_message : entries;
    state->highest_beyond_index = header->highest_message - area->highest_message;
    area->messages_beyond_index = header->message_count > entries ? header->message_count - entries : 0;

    state->first_frame = header->first_frame;
    state->last_frame = header->last_frame;
    state->first_free_frame = header->first_free_frame;
    state->last_free_frame = header->last_free_frame;
    state->end_of_data = header->end_of_data;
    state->next_uid = header->next_uid;
    state->message_limit = header->message_limit;
    state->protected_count = header->protected_count;
    state->extra_limit = header->extra_limit;
    state->frame_header_size = header->frame_header_size;
    state->area_header_length = header->area_header_length;
    std::memcpy(state->base_name, header->base_name, SQUISH_BASE_NAME_SIZE);

    // A limit that leaves no message for the purge to remove is no limit.
    if (state->message_limit != 0 && state->protected_count >= state->message_limit - 1) {
        state->message_limit = 0;
        state->protected_count = 0;
    }
}

void squish_build_header(const AreaHandle* area, SquishAreaHeader* header)
{
    const SquishAreaState* state = squish_state(area);
    std::memset(header, 0, sizeof *header);
    header->area_header_length = state->area_header_length;
    header->message_count = area->message_count;
    header->highest_message = area->highest_message + state->highest_beyond_index;
    header->protected_count = state->protected_count;
    header->high_water_uid = area->high_water;
    header->next_uid = state->next_uid;
    std::memcpy(header->base_name, state->base_name, SQUISH_BASE_NAME_SIZE);
    header->first_frame = state->first_frame;
    header->last_frame = state->last_frame;
    header->first_free_frame = state->first_free_frame;
    header->last_free_frame = state->last_free_frame;
    header->end_of_data = state->end_of_data;
    header->message_limit = state->message_limit;
    header->extra_limit = state->extra_limit;
    header->frame_header_size = state->frame_header_size;
}

int squish_write_header(AreaHandle* area)
{
    SquishAreaState* state = squish_state(area);
    SquishAreaHeader header;
    squish_build_header(area, &header);
    unsigned char bytes[SQUISH_AREA_HEADER_SIZE];
    encode_squish_area_header(&header, bytes);
    if (squish_write_data(area, 0, bytes, sizeof bytes) != sizeof bytes)
        return -1;
    state->saved_header = header;
    commit_file(state->data_file);
    return 0;
}

int squish_read_area_header(FileHandle data_file, SquishAreaHeader* header)
{
    unsigned char bytes[SQUISH_AREA_HEADER_SIZE];
    if (read_at(data_file, 0, bytes, sizeof bytes) != sizeof bytes) {
        msgbase_error = MB_ERR_IO;
        return -1;
    }
    decode_squish_area_header(bytes, header);
    if (header->frame_header_size < SQUISH_FRAME_HEADER_SIZE) {
        msgbase_error = MB_ERR_IO;
        return -1;
    }
    return 0;
}

int squish_record_lock(AreaHandle* area)
{
    SquishAreaState* state = squish_state(area);
    squish_drop_window(state);  // a write is coming: it works on what the disk holds
    if (layer_settings.sharing_present == 0 || area->locked || state->record_locked)
        return 0;
    for (int attempt = 0;; ++attempt) {
        if (record_lock(state->data_file, 0, 1) == 0) {
            state->record_locked = 1;
            return 1;
        }
        // Only a lock that another process holds is worth waiting for.
        bool held_elsewhere = msgbase_errno == EAGAIN || msgbase_errno == EACCES;
        if (!held_elsewhere || attempt == LOCK_RETRIES)
            return 0;
        pause_milliseconds(LOCK_RETRY_PAUSE_MS);
    }
}

void squish_record_unlock(AreaHandle* area)
{
    SquishAreaState* state = squish_state(area);
    record_unlock(state->data_file, 0, 1);
    state->record_locked = 0;
}

// Takes the disk's header, with this handle's changes since saved_header,
// into the handle. saved_header becomes the disk's header, so that the
// handle's changes stay pending (the merged fields differ from it) and what
// other programs did is not counted a second time by the next merge.
static void take_disk_header(AreaHandle* area, const SquishAreaHeader* disk)
{
    SquishAreaState* state = squish_state(area);
    SquishAreaHeader mine;
    squish_build_header(area, &mine);
    SquishAreaHeader merged = *disk;
    merge_into(&mine, &state->saved_header, &merged);
    squish_load_header(area, &merged);
    state->saved_header = *disk;
}

int squish_merge_header(AreaHandle* area, int force)
{
    if (area->locked && !force)
        return 0;
    int took_lock = squish_record_lock(area);
    SquishAreaHeader disk;
    int result = squish_read_area_header(squish_state(area)->data_file, &disk);
    if (result == 0) {
        take_disk_header(area, &disk);
        result = squish_write_header(area);
        if (result != 0)
            msgbase_error = MB_ERR_WRITE;
    }
    if (took_lock)
        squish_record_unlock(area);
    return result;
}

int squish_refresh_header(AreaHandle* area)
{
    SquishAreaHeader disk;
    if (squish_read_area_header(squish_state(area)->data_file, &disk) != 0)
        return -1;
    take_disk_header(area, &disk);
    return 0;
}
