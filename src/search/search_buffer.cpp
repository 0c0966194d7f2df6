// The search buffer: the part of an area's text that the scan works on.
#include "search/search.h"

#include "driver/fatal_error.h"
#include "msgtext/msgtext.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

RunSettings run_settings;
RunState run_state;
SearchBuffer search_buffer;

namespace {

constexpr size_t INITIAL_READ_SIZE = 8192;

// Doubles capacity and read_size together until the kept bytes leave more
// than read_size free, then resizes the block (contents preserved).
void grow_for(size_t keep)
{
    SearchBuffer& b = search_buffer;
    if (b.capacity - keep > b.read_size)
        return;
    while (b.capacity - keep <= b.read_size) {
        if (b.capacity > SIZE_MAX / 2) {
            errno = ENOMEM;
            fatal_memory_exhausted();
        }
        b.capacity *= 2;
        b.read_size *= 2;
    }
    void* grown = std::realloc(b.data, b.capacity);
    if (grown == nullptr)
        fatal_memory_exhausted();
    b.data = static_cast<unsigned char*>(grown);
}

}  // namespace

void buffer_init()
{
    SearchBuffer& b = search_buffer;
    b.read_size = INITIAL_READ_SIZE;
    b.capacity = b.read_size + b.read_size / 2;
    b.data = static_cast<unsigned char*>(std::malloc(b.capacity));
    if (b.data == nullptr)
        fatal_memory_exhausted();
    buffer_reset();
}

void buffer_reset()
{
    search_buffer.length = 0;
    search_buffer.bytes_before = 0;
    search_buffer.at_end = false;
}

size_t buffer_fill(size_t keep)
{
    SearchBuffer& b = search_buffer;
    grow_for(keep);
    b.bytes_before += b.length - keep;
    // Kept bytes that already start at the front (all of them kept) need no move.
    if (keep != 0 && keep != b.length)
        std::memmove(b.data, b.data + (b.length - keep), keep);
    b.length = keep;
    if (b.at_end)
        return 0;

    size_t n = read_message_text(reinterpret_cast<char*>(b.data + b.length), b.read_size);
    if (n == 0 && b.length > 0 && b.data[b.length - 1] != '\n') {
        // The text ends without a line feed: supply one so the last line is whole.
        b.at_end = true;
        b.data[b.length] = '\n';
        n = 1;
    }
    b.length += n;
    return n;
}
