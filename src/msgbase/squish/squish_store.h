// The Squish store: an area is a data file (path.sqd) holding a 256-byte area
// header and one frame per message, and an index file (path.sqi) holding one
// 12-byte entry per message number.
//
// What the store offers: the three on-disk records with their codecs, the
// state record that hangs off an open AreaHandle, the Squish message record,
// and the operations of the Squish AreaOps table with the steps they share.
//
// Ownership: squish_open_area allocates the AreaHandle, its private copy of
// the operation table, the SquishAreaState and the state's copy of the open
// path; squish_close_area releases all four. squish_open_message allocates a
// SquishMessage (or takes the one the last close kept as the area's spare);
// squish_close_message releases it or keeps it as the spare, which
// squish_close_area frees. The index cache lives from squish_lock_area to
// squish_unlock_area (which close calls), or for the length of one kill or
// uid search. Nothing here prints or ends the program.
//
// Every number, length and offset read from either file is untrusted: offsets
// are computed in 64 bits and checked against what the files hold before any
// byte is read at them.
#pragma once

#include "msgbase/file_services.h"
#include "msgbase/msgbase.h"

#include <cstddef>
#include <cstdint>

// ------------------------------------------------------- on-disk records

constexpr size_t SQUISH_AREA_HEADER_SIZE = 256;
constexpr size_t SQUISH_INDEX_ENTRY_SIZE = 12;
constexpr size_t SQUISH_FRAME_HEADER_SIZE = 28;
constexpr size_t SQUISH_BASE_NAME_SIZE = 80;
constexpr size_t SQUISH_SPARE_BYTES_SIZE = 124;

// The first word of every frame header (bytes 53 44 AE AF).
constexpr uint32_t SQUISH_FRAME_ID = 0xAFAE4453u;

enum : uint16_t {
    SQUISH_FRAME_MESSAGE = 0,
    SQUISH_FRAME_FREE = 1,
};

// The area header at offset 0 of the data file.
struct SquishAreaHeader {
    uint16_t area_header_length;  // 256 when created; carried, never validated
    uint16_t spare_word;
    uint32_t message_count;
    uint32_t highest_message;
    uint32_t protected_count;  // leading messages the limit purge never removes
    uint32_t high_water_uid;
    uint32_t next_uid;
    // NUL-terminated when the file is sound; all 80 bytes are kept, so that
    // what follows the NUL survives a rewrite that keeps the name.
    char base_name[SQUISH_BASE_NAME_SIZE];
    uint32_t first_frame;  // the message chain
    uint32_t last_frame;
    uint32_t first_free_frame;  // the free chain
    uint32_t last_free_frame;
    uint32_t end_of_data;  // where a new frame is appended
    uint32_t message_limit;  // 0: no limit
    uint16_t extra_limit;
    uint16_t frame_header_size;  // the stored header begins this far into a frame
    unsigned char spare_bytes[SQUISH_SPARE_BYTES_SIZE];
};

// Entry i of the index file (at 12 * i) describes message number i + 1.
struct SquishIndexEntry {
    uint32_t frame_offset;  // 0: the number has no message
    uint32_t uid;
    uint32_t name_hash;
};

// The first 28 bytes of every frame.
struct SquishFrameHeader {
    uint32_t frame_id;
    uint32_t next_frame;  // 0: none
    uint32_t prev_frame;
    uint32_t frame_capacity;  // bytes available after the frame header
    uint32_t stored_length;   // stored header + control text + text
    uint32_t control_length;
    uint16_t frame_type;  // SQUISH_FRAME_MESSAGE or SQUISH_FRAME_FREE
    uint16_t reserved;
};

void decode_squish_area_header(const unsigned char bytes[SQUISH_AREA_HEADER_SIZE],
                               SquishAreaHeader* header);
void encode_squish_area_header(const SquishAreaHeader* header,
                               unsigned char bytes[SQUISH_AREA_HEADER_SIZE]);
void decode_squish_index_entry(const unsigned char bytes[SQUISH_INDEX_ENTRY_SIZE],
                               SquishIndexEntry* entry);
void encode_squish_index_entry(const SquishIndexEntry* entry,
                               unsigned char bytes[SQUISH_INDEX_ENTRY_SIZE]);
void decode_squish_frame_header(const unsigned char bytes[SQUISH_FRAME_HEADER_SIZE],
                                SquishFrameHeader* frame);
void encode_squish_frame_header(const SquishFrameHeader* frame,
                                unsigned char bytes[SQUISH_FRAME_HEADER_SIZE]);

// Sets base_name to the first 79 bytes of path, zero-filled behind them.
void set_squish_base_name(char base_name[SQUISH_BASE_NAME_SIZE], const char* path);

// ------------------------------------------------------------ the state

// The whole index in memory: room for the index file's size plus this many
// bytes of new entries, growing by the same step.
constexpr uint32_t SQUISH_INDEX_SPARE = 192;

// The index cache must stay below this many bytes: the 32-bit bookkeeping of
// the cache is the only bound (allocation failures are reported as such).
// Beyond its spare room the cache grows by half its size at a time, so that
// writing many messages under one lock costs no more than writing them one
// by one.
constexpr uint64_t SQUISH_INDEX_CACHE_LIMIT = 0xFFFFFFFFu;

// One block of the data file held in memory (see squish_read_data).
struct SquishReadWindow {
    unsigned char* bytes;  // SQUISH_WINDOW_SIZE bytes, allocated at its first fill; freed at close
    uint64_t start;
    uint32_t length;  // 0: empty; less than a window: the file ended there
};

// The Squish side of an open area, reached through AreaHandle::store_state.
struct SquishAreaState {
    FileHandle data_file;
    FileHandle index_file;
    char* area_path;  // the open path, owned; the only source of file names
    char base_name[SQUISH_BASE_NAME_SIZE];  // the header's name as last loaded

    // Working copies of the header fields.
    uint32_t first_frame;
    uint32_t last_frame;
    uint32_t first_free_frame;
    uint32_t last_free_frame;
    uint32_t end_of_data;
    uint32_t next_uid;
    uint32_t message_limit;
    uint32_t protected_count;
    uint16_t extra_limit;
    uint16_t frame_header_size;  // at least 28: squish_read_area_header refuses less
    uint16_t area_header_length;

    // The header's highest_message less the handle's: the numbers that the
    // header claims but the index cannot hold are not offered to callers, and
    // squish_build_header adds them back so that no merge writes the cut.
    uint32_t highest_beyond_index;

    // The current position: the current message's frame and its two links.
    // current_frame 0: before the first message.
    uint32_t current_frame;
    uint32_t next_of_current;
    uint32_t prev_of_current;

    // The data file's size as last learnt; learnt again only when a frame
    // seems to reach past it.
    uint64_t data_size;

    // The two read windows over the data file (see squish_read_data), and
    // which of them was filled last.
    SquishReadWindow windows[2];
    uint8_t newer_window;

    // The index in memory (null on the read path) and its bookkeeping.
    unsigned char* index_cache;
    uint32_t index_capacity;
    uint32_t index_used;
    uint32_t index_dirty_start;
    uint32_t index_dirty_end;

    SquishAreaHeader saved_header;  // as this handle last read or wrote it
    uint32_t open_messages;
    // The record of a closed message, kept for the next open; freed at close.
    struct SquishMessage* spare_message;

    // The record lock on byte 0 of the data file: an open-file-description
    // lock, held by this handle's descriptor alone (another handle of the
    // same process, on this thread or another, contends for it like another
    // program), and released when that descriptor is closed.
    uint8_t record_locked;     // this handle holds it
    uint8_t lock_took_record;  // squish_lock_area took it: squish_unlock_area releases it

    // Opened with AREA_OPEN_READ_ONLY: both files are open for reading only
    // and every writing operation fails with MB_ERR_WRITE.
    uint8_t read_only;
    // The handle has written to the base or changed a field of its header
    // (squish_begin_change): only then does close merge and rewrite the
    // header. A handle that only read changes nothing on disk.
    uint8_t changed;
};

inline SquishAreaState* squish_state(const AreaHandle* area)
{
    return static_cast<SquishAreaState*>(area->store_state);
}

// An open Squish message. The common fields come first, so a MessageHandle*
// of a Squish area is a SquishMessage*.
struct SquishMessage {
    MessageHandle handle;
    uint32_t text_written;  // MODE_CREATE only
    uint32_t position;      // where the last read began, advanced by what it read
    uint32_t text_length;   // stored_length - control_length - 238, checked at open
    uint32_t control_length;
    uint32_t message_number;  // the caller's number, or the special number of a shortcut
    uint32_t declared_text_length;  // MODE_CREATE only
    SquishFrameHeader frame;  // as read at open; zeros with MODE_CREATE
    uint32_t frame_offset;    // 0 with MODE_CREATE until the first write
    uint16_t open_mode;
};

inline SquishMessage* squish_message(MessageHandle* message)
{
    return reinterpret_cast<SquishMessage*>(message);
}

// ------------------------------------------------------- the area

// The Squish side of open_area: a new handle, or null with msgbase_error set
// (left alone only when the handle itself cannot be allocated).
AreaHandle* squish_open_area(const char* path, uint16_t mode, uint16_t kind);

// Slot 0: merges and writes the header when the handle changed anything
// (a handle that only read writes nothing), then (unless messages are still
// open: -1, MB_ERR_MESSAGES_OPEN, the area stays open) closes both files and
// frees everything. 0, or -1.
int squish_close_area(AreaHandle* area);

// 1 when both path.sqd and path.sqi exist, else 0.
int squish_area_exists(const char* path);

// Every operation that writes to the base or changes its header starts
// here: -1 with MB_ERR_WRITE in an area opened for reading only; else the
// area is marked changed (its close merges the header) and the result is 0.
int squish_begin_change(AreaHandle* area);

// Opens both files of the state's path. AREA_CREATE creates or empties them;
// AREA_OPEN_OR_CREATE creates what is missing and becomes AREA_CREATE when the
// data file had to be made; AREA_OPEN_READ_ONLY opens them for reading only.
// 0, or -1 with MB_ERR_NOT_FOUND and no file open.
int squish_open_files(SquishAreaState* state, uint16_t* mode);

// The operation table every Squish area gets a copy of.
extern const AreaOps squish_area_ops;

// ------------------------------------------------------------ the header

// Reads the area header at offset 0 of the data file: 0, or -1 with
// MB_ERR_IO when the file is too short to hold one or its frame header size
// is smaller than the frame header record itself (no frame of such a base
// can be read, and a frame written by its rule would overlap its own frame
// header). Opening, merging and refreshing all read the header here, so a
// header damaged while the base is open is refused like one damaged before.
int squish_read_area_header(FileHandle data_file, SquishAreaHeader* header);

// Copies header into the handle and the state, applying the limit rule (a
// limit whose protected count leaves no room to purge is cleared), keeping
// highest_message within what the index holds, and setting
// messages_beyond_index to the counted messages that the index lacks.
void squish_load_header(AreaHandle* area, const SquishAreaHeader* header);

// The header as this handle sees it (the inverse of squish_load_header).
void squish_build_header(const AreaHandle* area, SquishAreaHeader* header);

// Writes the built header at offset 0 and commits the data file; on success
// it becomes saved_header. 0, or -1 (msgbase_error untouched).
int squish_write_header(AreaHandle* area);

// Re-reads the header and rewrites it, keeping what other programs changed
// since this handle last read or wrote it: counts merge by difference, other
// fields are taken from this handle only where it changed them. Runs under
// the record lock on byte 0 (see squish_record_lock). Without force it does
// nothing while the area is locked. 0, or -1 with MB_ERR_IO (the header
// could not be read, or is damaged: squish_read_area_header) or MB_ERR_WRITE (it could not be written); after a
// failed write the handle still holds the merged header, and the next merge
// writes it.
int squish_merge_header(AreaHandle* area, int force);

// Re-reads the header and takes into the handle what other programs changed,
// keeping this handle's own changes for the next merge to write; nothing is
// written. The writing operations call it once they hold the record lock, so
// that they never act on a header that another writer has since changed.
// 0, or -1 with MB_ERR_IO (as squish_read_area_header).
int squish_refresh_header(AreaHandle* area);

// Takes the record lock on byte 0 of the data file unless the area already
// holds it or the system has no record locks. A refused lock is asked for
// again for about a second; then the caller goes on without it. Returns 1
// when this call took the lock (release it with squish_record_unlock), else 0.
int squish_record_lock(AreaHandle* area);
void squish_record_unlock(AreaHandle* area);

// The number of whole entries the index holds (file or cache, whichever is
// longer); all ones when the index file's size cannot be learnt.
uint32_t squish_index_entries(const AreaHandle* area);

// ------------------------------------------------------------ messages

// Slots 1, 2, 3, 14 and 15.
MessageHandle* squish_open_message(AreaHandle* area, uint16_t mode, uint32_t number);
int squish_close_message(MessageHandle* message);
uint32_t squish_read_message(MessageHandle* message, MessageHeader* header, uint32_t offset,
                             uint32_t count, char* text, uint32_t control_size, char* control);
uint32_t squish_text_length(MessageHandle* message);
uint32_t squish_control_length(MessageHandle* message);

// The area's text_in_memory: text that one read window holds.
const char* squish_text_in_memory(MessageHandle* message, uint32_t offset, uint32_t count,
                                  uint32_t* got);

// Slots 8 and 9: the read position of a message.
int squish_set_position(MessageHandle* message, uint32_t position);
uint32_t squish_get_position(MessageHandle* message);

// A zeroed message record of the area, not yet tagged or counted as open
// (the area's spare record when it has one); null with MB_ERR_NO_MEMORY.
// squish_close_message keeps it as the spare or frees it.
SquishMessage* squish_new_message(AreaHandle* area);

// Resolves a message number (or NUMBER_CURRENT / NUMBER_PREVIOUS /
// NUMBER_NEXT) against the current position, moves the position, and returns
// a new message record for a frame that holds a readable message, or null
// with msgbase_error set (except for an index entry without a frame).
SquishMessage* squish_locate_message(AreaHandle* area, uint32_t number);

// Moves the current position to before the first message: the next open of
// NUMBER_NEXT or of number 1 follows first_frame.
void squish_move_before_first(AreaHandle* area);

// Reads index entry number - 1 and the frame header it names. With update the
// number becomes the current position. 0, or -1.
int squish_lookup_index(AreaHandle* area, uint32_t number, int update, SquishFrameHeader* frame,
                        uint32_t* frame_offset);

// Reads index entry i (from 0), from the cache when the area is locked and
// has it. 0; -1 with MB_ERR_IO (MB_ERR_NOT_FOUND past the cache) or, for an
// entry without a frame, with msgbase_error untouched.
int squish_read_index_entry(AreaHandle* area, uint32_t i, SquishIndexEntry* entry);

// Reads the 28-byte frame header at offset. 0, or -1 with MB_ERR_IO when it
// cannot be read whole or does not begin with SQUISH_FRAME_ID. No length is
// examined.
int squish_read_frame_header(AreaHandle* area, uint32_t offset, SquishFrameHeader* frame);

// ------------------------------------------------------- the read window

// Bytes of the data file that one fill of the read window reads. Larger
// reads were slower here: from 128 KB on, the copy out of the page cache
// costs about three times as much per byte.
constexpr uint32_t SQUISH_WINDOW_SIZE = 64 * 1024;

// Reads count bytes of the data file at offset, like read_at, through the
// read windows: from memory when they hold them, else after filling one
// with a read around them (reads of more than half a window go to the file
// directly). The bytes are what the file held when the window was filled.
// The bytes read (fewer only where the file ended), or RAW_ERROR.
uint32_t squish_read_data(AreaHandle* area, uint64_t offset, void* buffer, uint32_t count);

// The count bytes of the data file at offset where one window holds them
// all, or null; valid until the next read of the data file.
const unsigned char* squish_window_bytes(const SquishAreaState* state, uint64_t offset, uint32_t count);

// Empties both windows: the next read comes from the file.
void squish_drop_window(SquishAreaState* state);

// Frees the windows' blocks (at close).
void squish_free_windows(SquishAreaState* state);

// write_at on the data file, after emptying the window. Every write of the
// data file goes through here.
uint32_t squish_write_data(AreaHandle* area, uint64_t offset, const void* buffer, uint32_t count);

// ------------------------------------------------------------ the index

// True while the area is locked and holds its index in index_cache: entries
// are then read from the cache and stored into it.
bool squish_index_cached(const AreaHandle* area);

// Loads the whole index file into index_cache. 0, or -1 with MB_ERR_NO_MEMORY
// or MB_ERR_IO (and no cache).
int squish_load_index(AreaHandle* area);

// Frees index_cache.
void squish_free_index(AreaHandle* area);

// True when entry i can be stored: it replaces an entry or comes right after
// the last one (of the cache while the area has it, else of the file). An
// index never gets a gap.
bool squish_index_room(AreaHandle* area, uint32_t i);

// Stores entry i: into the cache while the area is locked and has it (which
// grows as needed), else into the index file. 0, or -1 with MB_ERR_IO (no
// room: see squish_index_room; or the write failed) or MB_ERR_NO_MEMORY (the
// cache could not grow; nothing is stored).
int squish_put_index_entry(AreaHandle* area, const SquishIndexEntry* entry, uint32_t i);

// Writes the changed part of the cache back to the index file, commits the
// file and frees the cache. 0, or -1 (no cache; or MB_ERR_IO, the cache is
// freed all the same).
int squish_flush_index(AreaHandle* area);

// Slots 10 to 13.
uint32_t squish_number_to_uid(AreaHandle* area, uint32_t number);
uint32_t squish_uid_to_number(AreaHandle* area, uint32_t uid, uint16_t match_mode);
uint32_t squish_get_high_water(AreaHandle* area);
int squish_set_high_water(AreaHandle* area, uint32_t mark);

// ------------------------------------------------------------ locking

// Slot 6: takes the record lock on byte 0 of the data file (one attempt; a
// refusal is -1 with msgbase_error untouched), then loads the index into the
// cache and refreshes the header, so that what the locked area works on is
// what the disk holds. 0 when already locked.
int squish_lock_area(AreaHandle* area);

// Slot 7: writes the cached index back and merges the header while the lock
// is still held, then releases it. -1 when not locked; -1 with msgbase_error
// when the index or the header could not be written (the area is unlocked
// all the same).
int squish_unlock_area(AreaHandle* area);

// The index-holding half of the lock, for a write that already holds the
// record lock: the cache is loaded and header merges wait until
// squish_release_index, which flushes the cache and merges the header. Both
// leave the record lock alone. 0, or -1.
int squish_hold_index(AreaHandle* area);
int squish_release_index(AreaHandle* area);

// Closes both files and opens them again, as a write of an unlocked area
// does before it takes its record lock. The new descriptors are opened
// before the old ones are closed: when either cannot be opened, the handle
// keeps the files it had. 0, or -1 with MB_ERR_NOT_FOUND.
int squish_reopen_files(AreaHandle* area);

// ------------------------------------------------------------ frames

// Writes the first 28 bytes of a frame header at offset, with frame_id set.
// Offset 0 writes nothing and succeeds; an offset inside the area header is
// refused. 0, or -1 with MB_ERR_IO.
int squish_write_frame_header(AreaHandle* area, uint32_t offset, SquishFrameHeader* frame);

// Set one link of the frame at offset (read, changed, written back). Offset
// 0 does nothing and succeeds. 0, or -1 with MB_ERR_IO.
int squish_set_next_frame(AreaHandle* area, uint32_t offset, uint32_t next);
int squish_set_prev_frame(AreaHandle* area, uint32_t offset, uint32_t prev);

// Turns the frame at offset (whose header is frame) into a free frame at the
// tail of the free chain: its header is written first, then the old tail's
// link, then the state. 0, or -1 with MB_ERR_IO; a frame whose header was
// written but that could not be linked is lost to reuse, never doubly used.
int squish_free_frame(AreaHandle* area, uint32_t offset, SquishFrameHeader* frame);

// The frame a message goes into.
struct SquishFrameChoice {
    uint32_t offset;
    uint32_t capacity;  // after merging; for a new frame, the need itself
    int from_free_chain;
    // In the free chain: the neighbours of the (merged) frame, and whether
    // it reaches last_free_frame.
    uint32_t free_prev;
    uint32_t free_next;
    int reaches_last_free;
};

// Chooses the frame for a message of need bytes (stored header, control
// text and text). For a new message of an area with a message limit, first
// kills message protected_count + 1 until one more message fits the limit.
// Then the first frame of the free chain that holds need bytes, by itself
// or merged with the free frames that follow it directly in the file; else
// a new frame at end_of_data. Nothing is written but by the purge. 0, or -1
// (the purge failed; or MB_ERR_WRITE when a new frame would pass the 32-bit
// offsets of the format).
int squish_allocate_frame(AreaHandle* area, uint32_t need, int new_message,
                          SquishFrameChoice* choice);

// ------------------------------------------------------------ writing

// Slot 4: writes a message's stored header, control text and text. A
// message opened with MODE_CREATE gets a frame at its first write (a new
// message, or the replacement of message_number), and later calls with the
// append flag add text up to the declared total length. A message opened
// in any other mode is written in place: its header, and text from the
// start of its text up to its text length. 0, or -1 with msgbase_error.
int squish_write_message(MessageHandle* message, int append, const MessageHeader* header,
                         const char* text, uint32_t text_length, uint32_t total_length,
                         uint32_t control_length, const char* control);

// Slot 5: removes message number from the message chain and the index; its
// frame joins the free chain, later numbers move down by one. 0, or -1.
int squish_kill_message(AreaHandle* area, uint32_t number);

// The 31-bit hash of a name of at most size bytes (up to its NUL), as the
// index keeps it for the addressee.
uint32_t squish_name_hash(const char* name, size_t size);

// Sets message_limit, protected_count and extra_limit (the low 16 bits of
// extra); an argument of all ones leaves its field as it is.
void squish_set_limits(AreaHandle* area, uint32_t limit, uint32_t protected_count,
                       uint32_t extra);
