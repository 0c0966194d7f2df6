// The three memory operations of the automaton room. None of them returns
// failure: exhausted memory ends the program, as every pattern error does.
#include <cassert>
#include <cstdlib>

#include "automaton/automaton_internal.h"
#include "driver/fatal_error.h"

namespace {

[[noreturn]] void memory_exhausted()
{
    fatal_error("Memory exhausted");
}

}  // namespace

void* zero_alloc_or_fail(size_t count, size_t size)
{
    // calloc checks count * size for overflow; an empty request still gets
    // a block so that a null result always means failure.
    if (count == 0 || size == 0) {
        count = 1;
        size = 1;
    }
    void* block = std::calloc(count, size);
    if (block == nullptr)
        memory_exhausted();
    return block;
}

void* alloc_or_fail(size_t size)
{
    assert(size != 0);
    void* block = std::malloc(size);
    if (block == nullptr)
        memory_exhausted();
    return block;
}

void* resize_or_fail(void* block, size_t size)
{
    assert(size != 0);
    void* moved = std::realloc(block, size);
    if (moved == nullptr)
        memory_exhausted();
    return moved;
}

int32_t grow_capacity(int32_t capacity, int32_t needed, int32_t limit)
{
    int64_t grown = capacity < 1 ? 1 : capacity;
    while (grown <= needed)
        grown *= 2;
    if (grown > limit) {
        // Doubling overshoots the range; the largest capacity that still
        // holds `needed` is the limit itself.
        if (needed >= limit)
            memory_exhausted();
        grown = limit;
    }
    return static_cast<int32_t>(grown);
}
