// Areas searched on several threads, the output in list order.
//
// Each thread has a search of its own and takes the next area of the list
// when it is free. Standard output and standard error must read as if the
// areas had been searched one after another, so an area's output is held in
// memory until every area before it is done; the area at the head of the
// list (the first whose output is not all written) writes straight through.
// What is held is bounded: a search whose writes would hold more than
// HELD_BOUND bytes waits until the head catches up with it. The head never
// waits, so the run always moves on.
//
// One lock guards the list's state, the held output and both standard
// streams: only the thread holding it writes to them.
#include "driver/driver.h"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Output held for all areas not at the head, in bytes.
constexpr size_t HELD_BOUND = size_t(4) << 20;

// What a search gathers before each write to its sink.
constexpr size_t STAGING = size_t(64) << 10;

// Output held for one area: segments of either stream in the order they
// were written, each a header (its stream, its length) and its bytes.
struct HeldOutput {
    unsigned char* bytes;  // heap
    size_t length;
    size_t capacity;
    size_t last_header;  // offset of the last segment's header
    bool any;            // a segment exists
};

struct SegmentHeader {
    SinkStream stream;
    size_t length;
};

enum SlotState { SLOT_WAITING, SLOT_RUNNING, SLOT_DONE };

struct AreaSlot {
    HeldOutput held;
    AreaOutcome outcome;  // written by the area's thread, read once it is done
    SlotState state;
};

struct ParallelRun {
    const RunSettings* settings;
    const AreaList* areas;
    AreaSlot* slots;  // heap, one per area
    std::mutex lock;
    std::condition_variable moved;  // the head moved, or held output was written
    std::condition_variable go;     // every thread has been made
    bool all_made;
    size_t next_area;   // the next area a thread takes
    size_t head;        // the first area whose output is not all written
    size_t held_bytes;  // held for the areas after the head
    // The run ends at stop_area (a failure, or -q's first selected line):
    // no area after it is opened, and the output of those already open is
    // dropped, as one thread would never have searched them.
    bool stopped;
    size_t stop_area;
    RunOutcome outcome;  // of the areas before the head, in list order
    bool group_printed;  // some area before the head printed a group
};

struct Worker {
    ParallelRun* run;
    Search search;
    size_t area;  // the area being searched
    pthread_t thread;
    bool thread_started;
};

// With the lock held, for the area at the head: bytes of stream to their
// file. An area's first group separator is written when an area before it
// printed a group, as it is when one search prints them all.
void write_stream(const ParallelRun* run, SinkStream stream, const void* bytes, size_t length)
{
    if (stream == SINK_SEPARATOR && !run->group_printed)
        return;
    if (stream == SINK_DIAGNOSTICS) {
        // Standard output up to here comes before the diagnostic, as it
        // would in the terminal of a run on one thread that flushed.
        std::fflush(stdout);
        std::fwrite(bytes, 1, length, stderr);
    } else {
        std::fwrite(bytes, 1, length, stdout);
    }
}

bool dropped(const ParallelRun* run, size_t area)
{
    return run->stopped && area > run->stop_area;
}

// Appends bytes of stream to held; false (held as it was) when memory runs out.
bool hold(HeldOutput* held, SinkStream stream, const void* bytes, size_t length)
{
    const bool extend = held->any && [&] {
        SegmentHeader last;
        std::memcpy(&last, held->bytes + held->last_header, sizeof last);
        return last.stream == stream;
    }();
    size_t needed = held->length + length + (extend ? 0 : sizeof(SegmentHeader));
    if (needed > held->capacity) {
        size_t capacity = held->capacity == 0 ? STAGING : held->capacity;
        while (capacity < needed)
            capacity *= 2;
        void* grown = std::realloc(held->bytes, capacity);
        if (grown == nullptr)
            return false;
        held->bytes = static_cast<unsigned char*>(grown);
        held->capacity = capacity;
    }
    SegmentHeader header = {stream, length};
    if (extend) {
        std::memcpy(&header, held->bytes + held->last_header, sizeof header);
        header.length += length;
    } else {
        held->last_header = held->length;
        held->length += sizeof header;
        held->any = true;
    }
    std::memcpy(held->bytes + held->last_header, &header, sizeof header);
    std::memcpy(held->bytes + held->length, bytes, length);
    held->length += length;
    return true;
}

// Writes what held holds (unless dropped) and frees it; returns the bytes of
// output it held.
size_t release_held(const ParallelRun* run, HeldOutput* held, bool write)
{
    size_t text = 0;
    for (size_t at = 0; at < held->length;) {
        SegmentHeader header;
        std::memcpy(&header, held->bytes + at, sizeof header);
        at += sizeof header;
        if (write)
            write_stream(run, header.stream, held->bytes + at, header.length);
        at += header.length;
        text += header.length;
    }
    std::free(held->bytes);
    *held = HeldOutput{};
    return text;
}

// With the lock held: moves the head past the areas that are done, folding
// their outcomes into the run's in list order and writing the held output
// of each area that becomes the head.
void advance_head(ParallelRun* run)
{
    const size_t count = run->areas->count;
    while (run->head < count && run->slots[run->head].state == SLOT_DONE) {
        const AreaOutcome& done = run->slots[run->head].outcome;
        if (!dropped(run, run->head)) {
            run->group_printed |= done.printed_group;
            if (!add_area_outcome(&run->outcome, &done, run->settings)) {
                run->stopped = true;
                run->stop_area = run->head;
            }
        }
        ++run->head;
        if (run->head < count) {
            AreaSlot& next = run->slots[run->head];
            run->held_bytes -= release_held(run, &next.held, !dropped(run, run->head));
        }
    }
    run->moved.notify_all();
}

// The sink of a worker's search: straight through at the head, else held.
void write_held(void* context, SinkStream stream, const void* bytes, size_t length)
{
    auto* worker = static_cast<Worker*>(context);
    ParallelRun* run = worker->run;
    const size_t area = worker->area;
    std::unique_lock<std::mutex> guard(run->lock);
    auto at_head_or_dropped = [&] { return area == run->head || dropped(run, area); };
    if (!at_head_or_dropped()) {
        if (hold(&run->slots[area].held, stream, bytes, length)) {
            run->held_bytes += length;
            run->moved.wait(guard, [&] { return run->held_bytes <= HELD_BOUND || at_head_or_dropped(); });
            return;
        }
        // Without memory to hold it, the output waits for its turn.
        run->moved.wait(guard, at_head_or_dropped);
    }
    if (!dropped(run, area))
        write_stream(run, stream, bytes, length);
}

// The next area for a thread, or false when none is left to search.
bool take_area(ParallelRun* run, size_t* area)
{
    std::lock_guard<std::mutex> guard(run->lock);
    if (run->stopped || run->next_area >= run->areas->count)
        return false;
    *area = run->next_area++;
    run->slots[*area].state = SLOT_RUNNING;
    return true;
}

void finish_area(ParallelRun* run, size_t area)
{
    std::lock_guard<std::mutex> guard(run->lock);
    run->slots[area].state = SLOT_DONE;
    if (area == run->head)
        advance_head(run);
}

// Threads start searching once all are made: a search's first reads fault
// in fresh pages, and each thread made while they do waits on the memory
// map lock with them, so the last threads would start late.
void wait_for_all(ParallelRun* run)
{
    std::unique_lock<std::mutex> guard(run->lock);
    run->go.wait(guard, [&] { return run->all_made; });
}

void all_made(ParallelRun* run)
{
    std::lock_guard<std::mutex> guard(run->lock);
    run->all_made = true;
    run->go.notify_all();
}

void* work(void* context)
{
    auto* worker = static_cast<Worker*>(context);
    ParallelRun* run = worker->run;
    wait_for_all(run);
    // Areas are opened and closed on the thread that searches them.
    use_own_file_table();
    size_t area = 0;
    while (take_area(run, &area)) {
        worker->area = area;
        AreaOutcome& outcome = run->slots[area].outcome;
        search_area(&worker->search, &run->areas->areas[area], &outcome);
        search_flush(&worker->search);
        finish_area(run, area);
        if (outcome.failure != nullptr)
            break;  // the run ends at this area
    }
    return nullptr;
}

// Makes up to threads workers' searches; returns how many were made.
size_t make_workers(ParallelRun* run, const SearchPattern* pattern, Worker* workers, size_t threads)
{
    size_t made = 0;
    for (; made < threads; ++made) {
        Worker& w = workers[made];
        w.run = run;
        const OutputSink sink = {write_held, nullptr, &w, true};
        if (init_search(&w.search, run->settings, pattern, &sink, STAGING) != nullptr)
            break;
    }
    return made;
}

// Keeps the threads' heaps from growing and shrinking in small steps. Each
// change to the address space (a heap grown by mprotect or trimmed by
// madvise) holds the process's memory map lock, and every thread whose read
// copies into a page not yet touched waits for it: with many threads, those
// waits cost more than a few MB of heap held to the end.
void steady_heaps()
{
#ifdef M_TOP_PAD
    mallopt(M_TOP_PAD, 2 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

}  // namespace

size_t thread_count(uint64_t requested, size_t area_count)
{
    uint64_t threads = requested;
    if (threads == 0) {
        long cores = sysconf(_SC_NPROCESSORS_ONLN);
        threads = cores > 0 ? static_cast<uint64_t>(cores) : 1;
    }
    if (threads > area_count)
        threads = area_count;
    return threads > 0 ? static_cast<size_t>(threads) : 1;
}

bool search_in_parallel(const RunSettings* settings, const SearchPattern* pattern, size_t threads,
                        const AreaList* areas, RunOutcome* outcome)
{
    auto* slots = static_cast<AreaSlot*>(std::calloc(areas->count, sizeof(AreaSlot)));
    auto* workers = static_cast<Worker*>(std::calloc(threads, sizeof(Worker)));
    auto* run = new (std::nothrow) ParallelRun{};
    size_t made = 0;
    steady_heaps();
    if (slots != nullptr && workers != nullptr && run != nullptr) {
        run->settings = settings;
        run->areas = areas;
        run->slots = slots;
        made = make_workers(run, pattern, workers, threads);
    }
    if (made > 0) {
        // The first search works on this thread; a thread that cannot be
        // started leaves its areas to the others.
        for (size_t k = 1; k < made; ++k)
            workers[k].thread_started = pthread_create(&workers[k].thread, nullptr, work, &workers[k]) == 0;
        all_made(run);
        work(&workers[0]);
        for (size_t k = 1; k < made; ++k)
            if (workers[k].thread_started)
                pthread_join(workers[k].thread, nullptr);
        *outcome = run->outcome;
    }
    for (size_t k = 0; k < made; ++k)
        release_search(&workers[k].search);
    for (size_t i = 0; slots != nullptr && i < areas->count; ++i)
        release_held(run, &slots[i].held, false);
    delete run;
    std::free(workers);
    std::free(slots);
    return made > 0;
}
