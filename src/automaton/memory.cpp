// The memory operations of the automaton room. Each returns null when memory
// cannot be had; the caller passes the failure up as "Memory exhausted".
#include <cstdlib>

#include "automaton/automaton_internal.h"

thread_local AutomatonFaultInjection automaton_fault_injection = {};

void set_automaton_fault_injection(uint64_t fail_at)
{
    automaton_fault_injection = {fail_at, 0};
}

namespace {

bool injected_failure()
{
    AutomatonFaultInjection& f = automaton_fault_injection;
    ++f.allocations;
    return f.fail_at != 0 && f.allocations == f.fail_at;
}

}  // namespace

void* automaton_calloc(size_t count, size_t size)
{
    // calloc checks count * size for overflow.
    if (count == 0 || size == 0) {
        count = 1;
        size = 1;
    }
    return injected_failure() ? nullptr : std::calloc(count, size);
}

void* automaton_malloc(size_t size)
{
    return injected_failure() ? nullptr : std::malloc(size > 0 ? size : 1);
}

void* automaton_realloc(void* block, size_t size)
{
    return injected_failure() ? nullptr : std::realloc(block, size > 0 ? size : 1);
}

int32_t grow_capacity(int32_t capacity, int32_t needed, int32_t limit)
{
    if (needed >= limit)
        return -1;
    int64_t grown = capacity < 1 ? 1 : capacity;
    while (grown <= needed)
        grown *= 2;
    // Doubling may overshoot the range; the largest capacity that still
    // holds `needed` is the limit itself.
    return static_cast<int32_t>(grown > limit ? limit : grown);
}

bool resize_array(void** array, size_t count, size_t size)
{
    if (size != 0 && count > SIZE_MAX / size)
        return false;
    void* moved = automaton_realloc(*array, count * size);
    if (moved == nullptr)
        return false;
    *array = moved;
    return true;
}
