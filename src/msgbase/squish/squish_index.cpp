// The index as a whole: the cache that holds it in memory while an area is
// locked, storing entries into it or the file, and the uid and high-water
// operations that search it.
#include "msgbase/squish/squish_store.h"

#include <cstring>

namespace {

// Keeps an area's index as a byte image in memory, and resolves message numbers and uids against
// it. Loading copies the index file into the cache, puts change the cache and widen a dirty range,
// and a flush writes that range back and drops the cache. Without a locked area's cache, puts go
// straight to the file, while a uid search loads a cache for itself and frees it afterwards.
// Message numbers count from 1 and entries from 0, so number n lives in entry n - 1.
enum : uint16_t {
    UID_EXACT = 0,
    UID_AT_OR_ABOVE = 1,
    UID_AT_OR_BELOW = 2,
};

// Does no bounds check: i must lie below the entry count taken from index_used.
uint32_t cached_uid(const SquishAreaState* state, uint32_t i)
{
    SquishIndexEntry entry;
    uint64_t at = static_cast<uint64_t>(i) * SQUISH_INDEX_ENTRY_SIZE;
    decode_squish_index_entry(state->index_cache + at, &entry);
    return entry.uid;
}

// True when entry i of the first `entries` stops the search for uid.
bool stops_at(const SquishAreaState* state, uint32_t i, uint32_t entries, uint32_t uid,
              uint16_t match_mode)
{
    uint32_t here = cached_uid(state, i);
    if (here == uid)
        return true;
    if (match_mode == UID_AT_OR_ABOVE)
        return here > uid;
    // The last entry at or below uid wins, so the next one must lie above it. With uids 10, 20, 30
    // and a search for 25, entry 1 stops here, while UID_AT_OR_ABOVE goes on to entry 2. An entry
    // with uid 0 is passed over.
    if (match_mode == UID_AT_OR_BELOW && here != 0 && here < uid)
        return i + 1 == entries || cached_uid(state, i + 1) > uid;
    return false;
}

// Searches the cached index: the number of the entry that stops the search,
// or 0.
uint32_t search_cache(const AreaHandle* area, uint32_t uid, uint16_t match_mode)
{
    const SquishAreaState* state = squish_state(area);
    uint32_t entries = state->index_used / SQUISH_INDEX_ENTRY_SIZE;
    // A kill leaves zeroed places at the end of the index file, and a later load counts them in
    // index_used; the message count keeps the search out of them.
    if (entries > area->message_count)
        entries = area->message_count;
    for (uint32_t i = 0; i < entries; ++i) {
        if (stops_at(state, i, entries, uid, match_mode))
            return i + 1;
    }
    return 0;
}

}  // namespace

bool squish_index_cached(const AreaHandle* area)
{
    // A cache loaded for one operation on an unlocked area does not count, so puts and reads then
    // still go to the file.
    return area->locked && squish_state(area)->index_cache != nullptr;
}

int squish_load_index(AreaHandle* area)
{
    SquishAreaState* state = squish_state(area);
    int64_t size = file_size(state->index_file);
    if (size < 0) {
        msgbase_error = MB_ERR_IO;
        return -1;
    }
    uint64_t capacity = static_cast<uint64_t>(size) + SQUISH_INDEX_SPARE;
    if (capacity >= SQUISH_INDEX_CACHE_LIMIT) {
        msgbase_error = MB_ERR_NO_MEMORY;
        return -1;
    }
    auto* cache = static_cast<unsigned char*>(mb_alloc(static_cast<size_t>(capacity)));
    if (cache == nullptr) {
        msgbase_error = MB_ERR_NO_MEMORY;
        return -1;
    }
    uint32_t used = static_cast<uint32_t>(size);
    if (used != 0 && read_at(state->index_file, 0, cache, used) != used) {
        mb_free(cache);
        msgbase_error = MB_ERR_IO;
        return -1;
    }
    // The old cache goes only now, so a failed load leaves it in place.
    mb_free(state->index_cache);
    state->index_cache = cache;
    state->index_capacity = static_cast<uint32_t>(capacity);
    state->index_used = used;
    // Start equal to end means nothing to write. With used at 120, a put at byte 48 lowers start
    // to 48 while end stays 120, so the flush writes everything from 48 on.
    state->index_dirty_start = used;
    state->index_dirty_end = used;
    return 0;
}

namespace {

// Makes room in the cache for its first `needed` bytes: 0, or -1 with
// MB_ERR_NO_MEMORY and the cache as it was.
int grow_cache(SquishAreaState* state, uint64_t needed)
{
    if (needed <= state->index_capacity)
        return 0;
    uint64_t step = state->index_capacity / 2;
    if (step < SQUISH_INDEX_SPARE)
        step = SQUISH_INDEX_SPARE;
    uint64_t capacity = state->index_capacity + step;
    if (capacity < needed)
        capacity = needed;
    // Clamped rather than refused, so a generous step cannot fail a request that still fits below
    // the limit.
    if (capacity >= SQUISH_INDEX_CACHE_LIMIT)
        capacity = SQUISH_INDEX_CACHE_LIMIT - 1;
    if (capacity < needed) {
        msgbase_error = MB_ERR_NO_MEMORY;
        return -1;
    }
    auto* grown = static_cast<unsigned char*>(mb_resize(state->index_cache,
                                                        static_cast<size_t>(capacity)));
    if (grown == nullptr) {
        msgbase_error = MB_ERR_NO_MEMORY;
        return -1;
    }
    state->index_cache = grown;
    state->index_capacity = static_cast<uint32_t>(capacity);
    return 0;
}

}  // namespace

// Entry i may overwrite or directly follow the existing ones, but leave no gap: with 5 entries, i
// = 5 appends and i = 6 is refused. A file whose size cannot be read has no room.
bool squish_index_room(AreaHandle* area, uint32_t i)
{
    SquishAreaState* state = squish_state(area);
    uint64_t at = static_cast<uint64_t>(i) * SQUISH_INDEX_ENTRY_SIZE;
    if (squish_index_cached(area))
        return at <= state->index_used;
    int64_t size = file_size(state->index_file);
    return size >= 0 && at <= static_cast<uint64_t>(size);
}

int squish_put_index_entry(AreaHandle* area, const SquishIndexEntry* entry, uint32_t i)
{
    SquishAreaState* state = squish_state(area);
    uint64_t at = static_cast<uint64_t>(i) * SQUISH_INDEX_ENTRY_SIZE;
    if (!squish_index_room(area, i)) {
        msgbase_error = MB_ERR_IO;
        return -1;
    }
    unsigned char bytes[SQUISH_INDEX_ENTRY_SIZE];
    encode_squish_index_entry(entry, bytes);
    if (!squish_index_cached(area)) {
        if (write_at(state->index_file, at, bytes, sizeof bytes) != sizeof bytes) {
            msgbase_error = MB_ERR_IO;
            return -1;
        }
        return 0;
    }
    uint64_t end = at + SQUISH_INDEX_ENTRY_SIZE;
    // Growing comes before any change to the bytes or the range, so a failure leaves the cached
    // index intact.
    if (grow_cache(state, end) != 0)
        return -1;
    std::memcpy(state->index_cache + at, bytes, sizeof bytes);
    auto start32 = static_cast<uint32_t>(at);
    auto end32 = static_cast<uint32_t>(end);
    if (end32 > state->index_used)
        state->index_used = end32;
    if (start32 < state->index_dirty_start)
        state->index_dirty_start = start32;
    if (end32 > state->index_dirty_end)
        state->index_dirty_end = end32;
    return 0;
}

// The cache is freed even when the write fails, so its changes are then lost; squish_release_index
// corrects the counts for that case.
int squish_flush_index(AreaHandle* area)
{
    SquishAreaState* state = squish_state(area);
    if (state->index_cache == nullptr)
        return -1;
    int result = 0;
    // The dirty end may lie past index_used: a kill shortens the used part, and the place it
    // zeroed must still reach the file.
    if (state->index_dirty_start < state->index_dirty_end) {
        uint32_t length = state->index_dirty_end - state->index_dirty_start;
        if (write_at(state->index_file, state->index_dirty_start,
                     state->index_cache + state->index_dirty_start, length) != length) {
            msgbase_error = MB_ERR_IO;
            result = -1;
        }
    }
    commit_file(state->index_file);
    squish_free_index(area);
    return result;
}

// Drops unwritten changes. The null pointer tells squish_index_cached and kill_message that no
// cache is left.
void squish_free_index(AreaHandle* area)
{
    SquishAreaState* state = squish_state(area);
    mb_free(state->index_cache);
    state->index_cache = nullptr;
}

// Gives 0 for number 0, an unreadable entry or one without a frame, and MB_ALL_ONES for a bad
// handle.
uint32_t squish_number_to_uid(AreaHandle* area, uint32_t number)
{
    if (check_area_handle(area) != 0)
        return MB_ALL_ONES;
    SquishIndexEntry entry;
    if (number == 0 || squish_read_index_entry(area, number - 1, &entry) != 0)
        return 0;
    return entry.uid;
}

// A result of 0 means no match, but also a bad handle, uid 0 or an index that could not be loaded.
uint32_t squish_uid_to_number(AreaHandle* area, uint32_t uid, uint16_t match_mode)
{
    if (check_area_handle(area) != 0 || uid == 0)
        return 0;
    bool loaded_here = !squish_index_cached(area);
    if (loaded_here && squish_load_index(area) != 0)
        return 0;
    uint32_t number = search_cache(area, uid, match_mode);
    if (loaded_here)
        squish_free_index(area);
    return number;
}

uint32_t squish_get_high_water(AreaHandle* area)
{
    if (check_area_handle(area) != 0)
        return MB_ALL_ONES;
    // The marked message may have been killed, so the nearest lower one stands in: with mark 20
    // and uids 10 and 30, the result is number 1.
    return squish_uid_to_number(area, area->high_water, UID_AT_OR_BELOW);
}

int squish_set_high_water(AreaHandle* area, uint32_t mark)
{
    if (check_area_handle(area) != 0 || squish_begin_change(area) != 0)
        return -1;
    // Stored as a uid because kills renumber the messages. A mark that names no message is stored
    // as 0, which reads back as number 0.
    area->high_water = squish_number_to_uid(area, mark);
    return 0;
}
