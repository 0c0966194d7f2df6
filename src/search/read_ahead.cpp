// Reading ahead: one area's text read and normalised on a thread of its own,
// or in runs on several, while the scan runs on the search's thread.
//
// A reader thread calls read_message_text with a room that takes a whole
// piece, so each call gives the events of the messages it started (their
// header lines, the diagnostics) and the text of one piece. The scan's text
// source hands the pieces out as the reader would have for the room the
// buffer offers: a piece's events when the first of its bytes is asked for,
// then its bytes in as many fills as the room needs. The pieces go from one
// thread to the other in units of many, so that the threads meet rarely. The
// header lines thus come during the same fills as without the threads, and
// the output is the same byte for byte. Units read but never handed out (the
// scan stopped early) leave no trace: their events are dropped, and the
// messages that failed in them are not counted.
//
// An area that several threads may read at once (a *.MSG directory, where
// every message costs system calls of its own, through the one handle; a
// Squish or JAM base through a handle of each run source's own) is read in
// runs of messages: reader k of n reads runs k, k + n, k + 2n,
// ... of the walk, each with a run source of its own, into a ring of units
// of its own, and the scan takes the rings' units in turn, run by run. A run
// source starts every run as the walk starts a message, so the pieces are
// those one reader would give; the empty piece that ends a run carries the
// events of the run's last messages when they gave no text.
#include "search/search_output.h"

#include <pthread.h>
#include <sched.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Reading ahead on one thread: units in flight between the two threads, and
// the text each holds; at most a few MB are read ahead of the scan.
constexpr size_t UNIT_COUNT = 4;
constexpr size_t UNIT_ROOM = size_t(512) << 10;
constexpr size_t UNIT_PIECES = 1024;
static_assert(UNIT_ROOM >= 2 * WHOLE_PIECE_ROOM, "a unit holds pieces");

// Reading in runs: every reader thread has a ring of its own of smaller
// units, and reads one run of this many messages after another. A walk of
// small message files costs a system call or three per message, so several
// threads reading at once finish long before one would; the runs are short
// enough that the readers keep close to the scan, and long enough that
// they meet it rarely. A base read through windows (Squish, JAM) costs less
// per message, and its readers meet the scan too often in runs that short:
// its runs are longer (measured: 32, 64, 128 and 256 messages; 128 fastest,
// 256 a run more than the ring holds).
constexpr size_t RUN_UNIT_COUNT = 2;
constexpr size_t RUN_UNIT_ROOM = size_t(256) << 10;
constexpr size_t RUN_MESSAGES = 32;
constexpr size_t BASE_RUN_MESSAGES = 128;
static_assert(RUN_UNIT_ROOM >= 2 * WHOLE_PIECE_ROOM, "a unit holds pieces");

// What one call of read_message_text gave.
struct ReadPiece {
    size_t start;  // of its text in the unit
    size_t length;
    size_t first_event;
    size_t event_count;
    uint64_t failed;  // messages that failed during the call
};

struct ReaderEvent {
    bool started;     // a message start, else a diagnostic
    uint32_t number;  // of the message started
    uint32_t length;
    MessageHeading* heading;  // heap: the heading of the message started, when it has one
    char* line;  // heap: the diagnostic
};

struct ReadUnit {
    char* text;  // heap, the ring's unit_room bytes
    size_t used;
    ReadPiece pieces[UNIT_PIECES];
    size_t piece_count;
    ReaderEvent* events;  // heap
    size_t event_count;
    size_t event_capacity;
    // Its last piece is empty: the text of its reader's source (the area,
    // or a run of it) has ended there.
    bool source_end;
    bool last;           // ... and so has the area's text
    bool memory_failed;  // an event could not be kept: the thread stops here
};

// One reader thread and the units it fills, in the order they are handed out.
struct Reader {
    ReadAhead* ahead;
    MessageSource* source;  // the search's own, or run below
    MessageSource run;      // when the area is read in runs
    bool run_open;
    ReadUnit* units;  // heap, unit_count of them
    size_t unit_count;
    size_t unit_room;
    size_t produced;  // units filled so far (the next is units[produced % unit_count])
    size_t consumed;  // units handed out and given back
    uint32_t next_run;  // the first number of the reader's next run; 0: none left
    bool started;       // the thread runs and must be joined
    pthread_t thread;
    // Signalled when produced or consumed change, or the scan is over: only
    // this reader and the scan wait on it, so that a unit handed over wakes
    // no other reader.
    std::condition_variable changed;
};

}  // namespace

struct ReadAhead {
    Search* search;
    ReaderEvents events;  // the search's own, restored at the end
    TextSource text;      // likewise
    uint64_t failed_before;

    // One reader reading the search's source, or several reading runs of
    // it: run k of the walk is reader k % reader_count's.
    Reader* readers;  // heap
    size_t reader_count;
    bool in_runs;
    size_t run_messages;  // in each run
    std::mutex lock;  // over every reader's produced and consumed, and stop
    bool stop;        // the scan is over: the reader threads end

    // The consumer's side, touched by the search's thread only.
    size_t run;         // of the unit being handed out (in runs)
    ReadUnit* current;  // the unit being handed out, or null
    size_t piece;       // the piece of it being handed out
    size_t handed;      // of that piece's bytes
    bool ended;         // the last unit has been handed out
    uint64_t failed;    // of the units handed out
};

namespace {

ReadUnit* unit_at(Reader* reader, size_t index)
{
    return &reader->units[index % reader->unit_count];
}

void clear_events(ReadUnit* unit)
{
    for (size_t i = 0; i < unit->event_count; ++i) {
        std::free(unit->events[i].heading);
        std::free(unit->events[i].line);
    }
    unit->event_count = 0;
}

bool add_event(ReadUnit* unit, const ReaderEvent& event)
{
    if (unit->event_count == unit->event_capacity) {
        size_t capacity = unit->event_capacity == 0 ? 4 : 2 * unit->event_capacity;
        void* grown = std::realloc(unit->events, capacity * sizeof(ReaderEvent));
        if (grown == nullptr)
            return false;
        unit->events = static_cast<ReaderEvent*>(grown);
        unit->event_capacity = capacity;
    }
    unit->events[unit->event_count++] = event;
    return true;
}

// The reader's events on the reader thread: kept in the unit being filled.
void keep_start(void* context, const MessageStart* start)
{
    auto* unit = static_cast<ReadUnit*>(context);
    MessageHeading* heading = nullptr;
    if (start->heading != nullptr) {
        heading = static_cast<MessageHeading*>(std::malloc(sizeof(MessageHeading)));
        if (heading == nullptr) {
            unit->memory_failed = true;
            return;
        }
        *heading = *start->heading;
    }
    if (!add_event(unit, {true, start->number, start->length, heading, nullptr})) {
        std::free(heading);
        unit->memory_failed = true;
    }
}

void keep_diagnostic(void* context, const char* line)
{
    auto* unit = static_cast<ReadUnit*>(context);
    size_t length = std::strlen(line);
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr || !add_event(unit, {false, 0, 0, nullptr, copy})) {
        std::free(copy);
        unit->memory_failed = true;
        return;
    }
    std::memcpy(copy, line, length + 1);
}

// Reads pieces of the reader's source into the unit until it has no room
// for another or the source's text ends; with final_run, that end is the
// end of the area's text.
void fill_unit(Reader* reader, ReadUnit* unit, bool final_run)
{
    MessageSource* source = reader->source;
    clear_events(unit);
    unit->used = 0;
    unit->piece_count = 0;
    unit->memory_failed = false;
    unit->source_end = false;
    unit->last = false;
    source->events = {keep_start, keep_diagnostic, unit};
    while (!unit->source_end && reader->unit_room - unit->used >= WHOLE_PIECE_ROOM &&
           unit->piece_count < UNIT_PIECES) {
        ReadPiece& piece = unit->pieces[unit->piece_count++];
        piece.start = unit->used;
        piece.first_event = unit->event_count;
        uint64_t failed = source->failed_messages;
        piece.length = read_message_text(source, unit->text + unit->used, WHOLE_PIECE_ROOM);
        piece.failed = source->failed_messages - failed;
        piece.event_count = unit->event_count - piece.first_event;
        // Without room for an event the piece cannot be handed out as the
        // reader gave it: the text ends there, as the thread does.
        if (unit->memory_failed)
            piece.length = 0;
        unit->used += piece.length;
        unit->source_end = piece.length == 0;
    }
    unit->last = unit->source_end && (final_run || unit->memory_failed);
}

// Waits until the reader has room for its next unit: false when the scan is
// over instead.
bool wait_for_room(Reader* reader)
{
    ReadAhead* ahead = reader->ahead;
    std::unique_lock<std::mutex> guard(ahead->lock);
    reader->changed.wait(guard, [&] {
        return ahead->stop || reader->produced - reader->consumed < reader->unit_count;
    });
    return !ahead->stop;
}

// Fills the reader's next unit and hands it over; true when it ends the
// reader's source.
bool produce_unit(Reader* reader, bool final_run)
{
    ReadUnit* unit = unit_at(reader, reader->produced);
    fill_unit(reader, unit, final_run);
    std::lock_guard<std::mutex> guard(reader->ahead->lock);
    reader->produced += 1;
    reader->changed.notify_all();
    return unit->source_end;
}

// The thread of the one reader: the search's source, unit after unit.
void* read_units(void* context)
{
    auto* reader = static_cast<Reader*>(context);
    while (wait_for_room(reader) && !produce_unit(reader, true)) {
    }
    return nullptr;
}

// The thread of a reader in runs: its runs one after another, each from its
// first message to its last, every reader_count-th run of the walk. A unit
// that ends in want of memory ends the area's text, and the thread.
void* read_runs(void* context)
{
    auto* reader = static_cast<Reader*>(context);
    const MessageSource* whole = &reader->ahead->search->source;
    // Every message file this thread opens is closed within the same read;
    // a base's reader opens none per message.
    if (walk_opens_files(whole))
        use_own_file_table();
    const size_t run_messages = reader->ahead->run_messages;
    const size_t others = (reader->ahead->reader_count - 1) * run_messages;
    while (reader->next_run != 0) {
        uint32_t last = walk_below(whole, reader->next_run, run_messages - 1);
        uint32_t after = walk_below(whole, last, 1);
        start_message_run(reader->source, reader->next_run, last);
        bool ended = false;
        while (!ended) {
            if (!wait_for_room(reader))
                return nullptr;
            ended = produce_unit(reader, after == 0);
        }
        if (unit_at(reader, reader->produced - 1)->last)
            return nullptr;
        reader->next_run = walk_below(whole, after, others);
    }
    return nullptr;
}

// Gives the unit being handed out back to its reader thread.
void give_back(ReadAhead* ahead, Reader* reader)
{
    ahead->current = nullptr;
    std::lock_guard<std::mutex> guard(ahead->lock);
    reader->consumed += 1;
    reader->changed.notify_all();
}

// The reader whose units are handed out now.
Reader* handing_reader(ReadAhead* ahead)
{
    return &ahead->readers[ahead->run % ahead->reader_count];
}

// The next unit of the text, once its reader thread has filled it.
ReadUnit* take_unit(ReadAhead* ahead)
{
    Reader* reader = handing_reader(ahead);
    std::unique_lock<std::mutex> guard(ahead->lock);
    reader->changed.wait(guard, [&] { return reader->produced > reader->consumed; });
    return unit_at(reader, reader->consumed);
}

// The piece's events, now, through the search's own handlers.
void replay_events(ReadAhead* ahead, const ReadUnit* unit, const ReadPiece& piece)
{
    const ReaderEvents& real = ahead->events;
    for (size_t i = piece.first_event; i < piece.first_event + piece.event_count; ++i) {
        const ReaderEvent& e = unit->events[i];
        if (e.started && real.message_started != nullptr) {
            const MessageStart start = {e.number, e.length, e.heading};
            real.message_started(real.context, &start);
        }
        else if (!e.started && real.diagnostic != nullptr)
            real.diagnostic(real.context, e.line);
    }
}

// Moves to the next piece of the text: its events are replayed and its
// count of failed messages kept. The empty piece that ends a run leads on
// to the first of the next run. False when the text had ended.
bool next_piece(ReadAhead* ahead)
{
    if (ahead->current != nullptr && ++ahead->piece == ahead->current->piece_count) {
        const bool run_ended = ahead->current->source_end;
        give_back(ahead, handing_reader(ahead));
        if (run_ended)
            ahead->run += 1;
    }
    if (ahead->current == nullptr) {
        ahead->current = take_unit(ahead);
        ahead->piece = 0;
    }
    const ReadPiece& piece = ahead->current->pieces[ahead->piece];
    replay_events(ahead, ahead->current, piece);
    ahead->failed += piece.failed;
    ahead->handed = 0;
    ahead->ended = piece.length == 0 && ahead->current->last;
    return !ahead->ended;
}

// The search buffer's text source while reading ahead: what read_message_text
// would have handed out for this room.
size_t hand_out_ahead(void* context, char* buffer, size_t size)
{
    auto* ahead = static_cast<ReadAhead*>(context);
    if (ahead->ended || size == 0)
        return 0;
    while (ahead->current == nullptr ||
           ahead->handed == ahead->current->pieces[ahead->piece].length) {
        if (!next_piece(ahead))
            return 0;
    }
    const ReadPiece& piece = ahead->current->pieces[ahead->piece];
    size_t n = piece.length - ahead->handed;
    if (n > size)
        n = size;
    std::memcpy(buffer, ahead->current->text + piece.start + ahead->handed, n);
    ahead->handed += n;
    return n;
}

// Stops the reader threads that run and frees everything the readers hold.
void end_readers(ReadAhead* ahead)
{
    {
        std::lock_guard<std::mutex> guard(ahead->lock);
        ahead->stop = true;
        for (size_t r = 0; r < ahead->reader_count; ++r)
            ahead->readers[r].changed.notify_all();
    }
    for (size_t r = 0; r < ahead->reader_count; ++r) {
        Reader* reader = &ahead->readers[r];
        if (reader->started)
            pthread_join(reader->thread, nullptr);
        if (reader->run_open)
            close_run_source(&reader->run);
        for (size_t u = 0; reader->units != nullptr && u < reader->unit_count; ++u) {
            clear_events(&reader->units[u]);
            std::free(reader->units[u].events);
            std::free(reader->units[u].text);
        }
        std::free(reader->units);
    }
    delete[] ahead->readers;
    ahead->readers = nullptr;
}

// The reader's units and, in runs, its run source and its first run: false
// when memory (or the decoder) cannot be had.
bool prepare_reader(ReadAhead* ahead, size_t index)
{
    Reader* reader = &ahead->readers[index];
    reader->ahead = ahead;
    reader->unit_count = ahead->in_runs ? RUN_UNIT_COUNT : UNIT_COUNT;
    reader->unit_room = ahead->in_runs ? RUN_UNIT_ROOM : UNIT_ROOM;
    reader->units = static_cast<ReadUnit*>(std::calloc(reader->unit_count, sizeof(ReadUnit)));
    if (reader->units == nullptr)
        return false;
    for (size_t u = 0; u < reader->unit_count; ++u) {
        reader->units[u].text = static_cast<char*>(std::malloc(reader->unit_room));
        if (reader->units[u].text == nullptr)
            return false;
    }
    MessageSource* whole = &ahead->search->source;
    if (!ahead->in_runs) {
        reader->source = whole;
        return true;
    }
    reader->source = &reader->run;
    if (open_run_source(&reader->run, whole) < 0)
        return false;
    reader->run_open = true;
    reader->next_run = walk_below(whole, whole->next_message, index * ahead->run_messages);
    return true;
}

// How many threads read the search's area, and whether in runs: an area
// that several threads may read at once, from the start of its walk, is
// read in runs by as many threads as the search may use (up to a few),
// else by one thread.
size_t reader_count(const Search* search, bool* in_runs)
{
    const MessageSource& source = search->source;
    *in_runs = search->threads > 1 && walk_reads_side_by_side(&source) &&
               source.next_message != 0 && source.read_offset == 0;
    if (!*in_runs)
        return 1;
    return search->threads < MAX_READERS ? search->threads : MAX_READERS;
}

}  // namespace

bool start_read_ahead(Search* search)
{
    auto* ahead = new (std::nothrow) ReadAhead{};
    if (ahead == nullptr)
        return false;
    ahead->search = search;
    ahead->events = search->source.events;
    ahead->text = search->text;
    ahead->failed_before = search->source.failed_messages;
    ahead->reader_count = reader_count(search, &ahead->in_runs);
    ahead->run_messages = walk_opens_files(&search->source) ? RUN_MESSAGES : BASE_RUN_MESSAGES;
    ahead->readers = new (std::nothrow) Reader[ahead->reader_count]{};
    bool ready = ahead->readers != nullptr;
    for (size_t r = 0; ready && r < ahead->reader_count; ++r)
        ready = prepare_reader(ahead, r);
    for (size_t r = 0; ready && r < ahead->reader_count; ++r) {
        Reader* reader = &ahead->readers[r];
        reader->started = pthread_create(&reader->thread, nullptr,
                                         ahead->in_runs ? read_runs : read_units, reader) == 0;
        ready = reader->started;
    }
    if (!ready) {
        // Nothing was handed out yet, and threads that ran read runs of
        // their own: the search reads its source itself, from where it was.
        if (ahead->readers != nullptr)
            end_readers(ahead);
        delete ahead;
        return false;
    }
    search->text = {hand_out_ahead, ahead};
    search->ahead = ahead;
    return true;
}

void stop_read_ahead(Search* search)
{
    ReadAhead* ahead = search->ahead;
    if (ahead == nullptr)
        return;
    end_readers(ahead);
    search->source.events = ahead->events;
    search->source.failed_messages = ahead->failed_before + ahead->failed;
    // Read in runs, the search's own source has not moved: it has nothing
    // more to hand out either way.
    if (ahead->in_runs)
        search->source.next_message = 0;
    search->text = ahead->text;
    search->ahead = nullptr;
    delete ahead;
}

void use_own_file_table()
{
    // ThreadSanitizer knows one table per process and would take the same
    // number in two tables for one descriptor shared without order.
#if !defined(__SANITIZE_THREAD__)
    unshare(CLONE_FILES);
#endif
}
