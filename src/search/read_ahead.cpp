// Reading ahead: one area's text read and normalised on a thread of its own
// while the scan runs on the search's thread.
//
// The reader thread calls read_message_text with a room that takes a whole
// piece, so each call gives the events of the messages it started (their
// header lines, the diagnostics) and the text of one piece. The scan's text
// source hands the pieces out as the reader would have for the room the
// buffer offers: a piece's events when the first of its bytes is asked for,
// then its bytes in as many fills as the room needs. The pieces go from one
// thread to the other in units of many, so that the threads meet rarely. The header lines thus
// come during the same fills as without the thread, and the output is the
// same byte for byte. Units read but never handed out (the scan stopped
// early) leave no trace: their events are dropped, and the messages that
// failed in them are not counted.
#include "search/search_output.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Units in flight between the two threads, and the text each holds: at most
// a few MB are read ahead of the scan.
constexpr size_t UNIT_COUNT = 4;
constexpr size_t UNIT_ROOM = size_t(512) << 10;
constexpr size_t UNIT_PIECES = 1024;
static_assert(UNIT_ROOM >= 2 * WHOLE_PIECE_ROOM, "a unit holds pieces");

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
    char* text;  // heap, UNIT_ROOM bytes
    size_t used;
    ReadPiece pieces[UNIT_PIECES];
    size_t piece_count;
    ReaderEvent* events;  // heap
    size_t event_count;
    size_t event_capacity;
    bool last;           // its last piece ends the area's text (it is empty)
    bool memory_failed;  // an event could not be kept: the thread stops here
};

}  // namespace

struct ReadAhead {
    Search* search;
    MessageSource* source;
    ReaderEvents events;  // the search's own, restored at the end
    TextSource text;      // likewise
    uint64_t failed_before;

    ReadUnit units[UNIT_COUNT];
    std::mutex lock;
    std::condition_variable changed;
    size_t produced;  // units filled so far (the next is units[produced % UNIT_COUNT])
    size_t consumed;  // units handed out and given back
    bool stop;        // the scan is over: the reader thread ends

    // The consumer's side, touched by the search's thread only.
    ReadUnit* current;  // the unit being handed out, or null
    size_t piece;       // the piece of it being handed out
    size_t handed;      // of that piece's bytes
    bool ended;         // the last unit has been handed out
    uint64_t failed;    // of the units handed out
    pthread_t thread;
};

namespace {

ReadUnit* unit_at(ReadAhead* ahead, size_t index)
{
    return &ahead->units[index % UNIT_COUNT];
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

// Reads pieces into the unit until it has no room for another or the text
// ends.
void fill_unit(ReadAhead* ahead, ReadUnit* unit)
{
    clear_events(unit);
    unit->used = 0;
    unit->piece_count = 0;
    unit->memory_failed = false;
    unit->last = false;
    ahead->source->events = {keep_start, keep_diagnostic, unit};
    while (!unit->last && UNIT_ROOM - unit->used >= WHOLE_PIECE_ROOM &&
           unit->piece_count < UNIT_PIECES) {
        ReadPiece& piece = unit->pieces[unit->piece_count++];
        piece.start = unit->used;
        piece.first_event = unit->event_count;
        uint64_t failed = ahead->source->failed_messages;
        piece.length = read_message_text(ahead->source, unit->text + unit->used, WHOLE_PIECE_ROOM);
        piece.failed = ahead->source->failed_messages - failed;
        piece.event_count = unit->event_count - piece.first_event;
        // Without room for an event the piece cannot be handed out as the
        // reader gave it: the text ends there, as the thread does.
        if (unit->memory_failed)
            piece.length = 0;
        unit->used += piece.length;
        unit->last = piece.length == 0;
    }
}

void* read_units(void* context)
{
    auto* ahead = static_cast<ReadAhead*>(context);
    for (size_t index = 0;; ++index) {
        {
            std::unique_lock<std::mutex> guard(ahead->lock);
            ahead->changed.wait(guard, [&] { return ahead->stop || index - ahead->consumed < UNIT_COUNT; });
            if (ahead->stop)
                return nullptr;
        }
        ReadUnit* unit = unit_at(ahead, index);
        fill_unit(ahead, unit);
        std::lock_guard<std::mutex> guard(ahead->lock);
        ahead->produced = index + 1;
        ahead->changed.notify_all();
        if (unit->last)
            return nullptr;
    }
}

// Gives the unit being handed out back to the reader thread.
void give_back(ReadAhead* ahead)
{
    ahead->current = nullptr;
    std::lock_guard<std::mutex> guard(ahead->lock);
    ahead->consumed += 1;
    ahead->changed.notify_all();
}

// The next unit, once the reader thread has filled it.
ReadUnit* take_unit(ReadAhead* ahead)
{
    std::unique_lock<std::mutex> guard(ahead->lock);
    ahead->changed.wait(guard, [&] { return ahead->produced > ahead->consumed; });
    return unit_at(ahead, ahead->consumed);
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

// Moves to the next piece: its events are replayed and its count of failed
// messages kept. False when the text had ended.
bool next_piece(ReadAhead* ahead)
{
    if (ahead->current != nullptr && ++ahead->piece == ahead->current->piece_count)
        give_back(ahead);
    if (ahead->current == nullptr) {
        ahead->current = take_unit(ahead);
        ahead->piece = 0;
    }
    const ReadPiece& piece = ahead->current->pieces[ahead->piece];
    replay_events(ahead, ahead->current, piece);
    ahead->failed += piece.failed;
    ahead->handed = 0;
    ahead->ended = piece.length == 0;
    return !ahead->ended;
}

// The search buffer's text source while reading ahead: what read_message_text
// would have handed out for this room.
size_t hand_out_ahead(void* context, char* buffer, size_t size)
{
    auto* ahead = static_cast<ReadAhead*>(context);
    if (ahead->ended || size == 0)
        return 0;
    if ((ahead->current == nullptr ||
         ahead->handed == ahead->current->pieces[ahead->piece].length) &&
        !next_piece(ahead))
        return 0;
    const ReadPiece& piece = ahead->current->pieces[ahead->piece];
    size_t n = piece.length - ahead->handed;
    if (n > size)
        n = size;
    std::memcpy(buffer, ahead->current->text + piece.start + ahead->handed, n);
    ahead->handed += n;
    return n;
}

void free_units(ReadAhead* ahead)
{
    for (ReadUnit& unit : ahead->units) {
        clear_events(&unit);
        std::free(unit.events);
        std::free(unit.text);
    }
}

}  // namespace

bool start_read_ahead(Search* search)
{
    auto* ahead = new (std::nothrow) ReadAhead{};
    if (ahead == nullptr)
        return false;
    bool ready = true;
    for (ReadUnit& unit : ahead->units) {
        unit.text = static_cast<char*>(std::malloc(UNIT_ROOM));
        ready = ready && unit.text != nullptr;
    }
    ahead->search = search;
    ahead->source = &search->source;
    ahead->events = search->source.events;
    ahead->text = search->text;
    ahead->failed_before = search->source.failed_messages;
    if (!ready || pthread_create(&ahead->thread, nullptr, read_units, ahead) != 0) {
        free_units(ahead);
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
    {
        std::lock_guard<std::mutex> guard(ahead->lock);
        ahead->stop = true;
        ahead->changed.notify_all();
    }
    pthread_join(ahead->thread, nullptr);
    search->source.events = ahead->events;
    search->source.failed_messages = ahead->failed_before + ahead->failed;
    search->text = ahead->text;
    search->ahead = nullptr;
    free_units(ahead);
    delete ahead;
}
