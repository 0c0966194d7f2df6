// The search buffer: the part of an area's text that the scan works on.
#include "search/search.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t INITIAL_READ_SIZE = 8192;

// Doubles capacity and read_size together until the kept bytes leave more
// than read_size free, then resizes the block (contents preserved). False,
// with the buffer as it was, when the block cannot grow.
bool grow_for(SearchBuffer* b, size_t keep)
{
    if (b->capacity - keep > b->read_size)
        return true;
    size_t capacity = b->capacity;
    size_t read_size = b->read_size;
    while (capacity - keep <= read_size) {
        if (capacity > SIZE_MAX / 2) {
            errno = ENOMEM;
            return false;
        }
        capacity *= 2;
        read_size *= 2;
    }
    void* grown = std::realloc(b->data, capacity);
    if (grown == nullptr) {
        errno = ENOMEM;
        return false;
    }
    b->data = static_cast<unsigned char*>(grown);
    b->capacity = capacity;
    b->read_size = read_size;
    return true;
}

}  // namespace

bool buffer_init(SearchBuffer* b)
{
    *b = SearchBuffer{};
    b->read_size = INITIAL_READ_SIZE;
    b->capacity = b->read_size + b->read_size / 2;
    b->data = static_cast<unsigned char*>(std::malloc(b->capacity));
    if (b->data == nullptr) {
        *b = SearchBuffer{};
        errno = ENOMEM;
        return false;
    }
    return true;
}

void buffer_release(SearchBuffer* b)
{
    std::free(b->data);
    *b = SearchBuffer{};
}

void buffer_reset(SearchBuffer* b)
{
    b->length = 0;
    b->bytes_before = 0;
    b->at_end = false;
}

bool buffer_fill(SearchBuffer* b, const TextSource* source, size_t keep, size_t* added)
{
    *added = 0;
    if (!grow_for(b, keep))
        return false;
    b->bytes_before += b->length - keep;
    // Kept bytes that already start at the front (all of them kept) need no move.
    if (keep != 0 && keep != b->length)
        std::memmove(b->data, b->data + (b->length - keep), keep);
    b->length = keep;
    if (b->at_end)
        return true;

    size_t n = source->read(source->context, reinterpret_cast<char*>(b->data + b->length), b->read_size);
    if (n == 0 && b->length > 0 && b->data[b->length - 1] != '\n') {
        // The text ends without a line feed: supply one so the last line is whole.
        b->at_end = true;
        b->data[b->length] = '\n';
        n = 1;
    }
    b->length += n;
    *added = n;
    return true;
}
