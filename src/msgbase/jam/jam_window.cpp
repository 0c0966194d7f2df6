// The read windows: one block of each of the header, text and index files
// kept in memory, so that a walk over neighbouring messages costs one system
// read per block of each file instead of one per slot, per header record and
// per piece of text.
//
// A walk from the top goes down through all three files (slots, header
// records and texts are appended in the order of their numbers), so a window
// filled for bytes below the ones it holds ends a little above its old
// start: a record that reaches into the old window still fits whole. Any
// other miss starts the window at the page that holds the asked bytes.
//
// What a window holds is what its file held when it was filled. Every
// window is dropped when this handle writes a file or starts a change (so
// every change works on what the disk holds), and a read that passes a
// window's end fills it again, so a file that has grown is seen as it now is.
#include "msgbase/jam/jam_store.h"

#include <cstring>

namespace {

constexpr uint64_t PAGE = 4096;

// A window filled for bytes below it reaches this far into the old one.
constexpr uint64_t DOWNWARD_OVERLAP = JAM_WINDOW_SIZE / 4;

bool window_holds(const JamWindow& window, uint64_t offset, uint32_t count)
{
    return window.length != 0 && offset >= window.start &&
           offset + count <= window.start + window.length;
}

// Where the window starts when it is filled for [offset, offset + count).
uint64_t fill_start(const JamWindow& window, uint64_t offset, uint32_t count)
{
    if (window.length != 0 && offset < window.start) {
        uint64_t end = window.start + DOWNWARD_OVERLAP;
        if (end < offset + count)
            end = offset + count;
        end = (end + PAGE - 1) / PAGE * PAGE;
        uint64_t start = end > JAM_WINDOW_SIZE ? end - JAM_WINDOW_SIZE : 0;
        if (start <= offset)  // else the bytes lie too far below to be reached so
            return start;
    }
    return offset / PAGE * PAGE;
}

// The room of all three windows, in one block made at the first fill of
// any: false when it cannot be had.
bool have_windows(JamAreaState* state)
{
    if (state->window_room != nullptr)
        return true;
    state->window_room = static_cast<unsigned char*>(mb_alloc(JAM_WINDOWED_FILES * JAM_WINDOW_SIZE));
    if (state->window_room == nullptr)
        return false;
    for (int i = 0; i < JAM_WINDOWED_FILES; ++i)
        state->windows[i].bytes = state->window_room + i * JAM_WINDOW_SIZE;
    return true;
}

// Fills the window for [offset, offset + count): true, or false when the
// read fails (the window is then empty).
bool fill_window(JamWindow* window, FileHandle file, uint64_t offset, uint32_t count)
{
    uint64_t start = fill_start(*window, offset, count);
    window->length = 0;
    uint32_t got = read_at(file, start, window->bytes, JAM_WINDOW_SIZE);
    if (got == RAW_ERROR)
        return false;
    window->start = start;
    window->length = got;
    return true;
}

}  // namespace

uint32_t jam_read_file(JamAreaState* state, int which, uint64_t offset, void* buffer,
                       uint32_t count)
{
    FileHandle file = state->files[which];
    if (file == NO_FILE)
        return 0;  // a file not made yet holds nothing
    JamWindow* window = &state->windows[which];
    if (!window_holds(*window, offset, count)) {
        // A large read gains nothing from the window; a window that cannot
        // be allocated leaves the read to the file.
        if (count > JAM_WINDOW_SIZE / 2 || !have_windows(state))
            return read_at(file, offset, buffer, count);
        if (!fill_window(window, file, offset, count))
            return RAW_ERROR;
    }
    uint64_t end = window->start + window->length;
    if (offset >= end)
        return 0;  // the file ends before the asked bytes
    uint64_t available = end - offset;
    uint32_t n = available < count ? static_cast<uint32_t>(available) : count;
    std::memcpy(buffer, window->bytes + (offset - window->start), n);
    return n;
}

void jam_drop_windows(JamAreaState* state)
{
    for (JamWindow& window : state->windows)
        window.length = 0;
}

uint32_t jam_write_file(JamAreaState* state, int which, uint64_t offset, const void* buffer,
                        uint32_t count)
{
    jam_drop_windows(state);
    state->wrote = true;
    uint32_t put = write_at(state->files[which], offset, buffer, count);
    if (put != RAW_ERROR && offset + put > state->sizes[which])
        state->sizes[which] = offset + put;
    return put;
}

int jam_make_file(JamAreaState* state, int which)
{
    if (state->files[which] != NO_FILE)
        return 0;
    // Another writer may have made it since the area was opened.
    FileHandle file = file_open(state->names[which], ACCESS_READ_WRITE, OPEN_EXISTING);
    if (file == NO_FILE)
        file = file_open(state->names[which], ACCESS_READ_WRITE, OPEN_CREATE_NEW);
    if (file == NO_FILE)
        file = file_open(state->names[which], ACCESS_READ_WRITE, OPEN_EXISTING);
    if (file == NO_FILE) {
        msgbase_error = MB_ERR_WRITE;
        return -1;
    }
    state->files[which] = file;
    state->wrote = true;
    int64_t size = file_size(file);
    if (size < 0) {
        msgbase_error = MB_ERR_IO;
        return -1;  // the file stays open; the next change learns its size
    }
    state->sizes[which] = static_cast<uint64_t>(size);
    return 0;
}
