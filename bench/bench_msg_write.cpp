// The *.MSG writing path: new messages through the layer in a growing area,
// replacing one message over and over, and reading a header back with its
// address lines.
#include "msgbase/msgbase.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// A fresh directory that is removed with the object. The benchmarks declare it before the area and
// close the area themselves, so the files are closed before they are deleted.
struct ScratchArea {
    std::string path;
    ScratchArea()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/moorsift-bench-XXXXXX";
        // mkdtemp writes the final name over the six X's in place, so it needs the string's own
        // writable buffer. On failure the path is empty.
        path = mkdtemp(pattern.data()) != nullptr ? pattern : "";
    }
    ~ScratchArea() { std::filesystem::remove_all(path); }
};

MessageHeader bench_header()
{
    MessageHeader header = {};
    std::strcpy(header.sender, "Some Sender");
    std::strcpy(header.recipient, "All");
    std::strcpy(header.subject, "A subject of some length");
    header.origin = {2, 5020, 1042, 3};
    header.destination = {1, 100, 200, 0};
    // The shifts pack a DOS date: day 12, month 3 and year 13 counted from 1980, or 12 + 96 + 6656
    // = 6764.
    header.written_at = {static_cast<uint16_t>(12 | (3 << 5) | (13 << 9)), 0x7000};
    header.arrived_at = header.written_at;
    return header;
}

// Each control line begins with byte 1. A hex escape takes in every hex digit that follows, so a
// line whose name began with A to F would need the literal split after \x01.
const std::string CONTROL = "\x01MSGID: 2:5020/1042.3 4f8dc814\x01PID: bench 1";
const std::string TEXT = std::string(2000, 'x') + "\r";

// Number 0 adds a message, any other number writes that one. The control length counts the closing
// NUL, hence the + 1.
bool write_one(AreaHandle* area, uint32_t number, const MessageHeader& header)
{
    MessageHandle* message = area->ops->open_message(area, MODE_CREATE, number);
    if (message == nullptr)
        return false;
    int written = area->ops->write_message(message, 0, &header, TEXT.data(),
                                           static_cast<uint32_t>(TEXT.size()),
                                           static_cast<uint32_t>(TEXT.size()),
                                           static_cast<uint32_t>(CONTROL.size() + 1), CONTROL.c_str());
    // The close stands first in the condition so that the handle is released even when the write
    // failed.
    return area->ops->close_message(message) == 0 && written == 0;
}

// Each iteration adds one message; the area grows to as many messages as
// there are iterations (at most 65535).
void BM_MsgNewMessage(benchmark::State& state)
{
    ScratchArea scratch;
    AreaHandle* area = open_area(scratch.path.c_str(), AREA_OPEN_EXISTING, AREA_KIND_MSG);
    const MessageHeader header = bench_header();
    for (auto _ : state) {
        // At the highest number the area starts again from empty, with the clock stopped. The area
        // is closed before its files go, and the directory is made anew because the open expects
        // an existing one.
        if (area->highest_message == 65535) {
            state.PauseTiming();
            area->ops->close_area(area);
            std::filesystem::remove_all(scratch.path);
            std::filesystem::create_directory(scratch.path);
            area = open_area(scratch.path.c_str(), AREA_OPEN_EXISTING, AREA_KIND_MSG);
            state.ResumeTiming();
        }
        if (!write_one(area, 0, header)) {
            // The break still leads to the close below, so a failed write doesn't leave the area
            // open.
            state.SkipWithError("write failed");
            break;
        }
    }
    area->ops->close_area(area);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_MsgNewMessage);

void BM_MsgReplaceMessage(benchmark::State& state)
{
    ScratchArea scratch;
    AreaHandle* area = open_area(scratch.path.c_str(), AREA_OPEN_EXISTING, AREA_KIND_MSG);
    const MessageHeader header = bench_header();
    for (auto _ : state) {
        // The first round creates message 7 in the empty area and each later round replaces it, so
        // the directory doesn't grow as it does when messages are added.
        if (!write_one(area, 7, header)) {
            state.SkipWithError("write failed");
            break;
        }
    }
    area->ops->close_area(area);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_MsgReplaceMessage);

// Open, read the header (with the INTL and FMPT lines applied) and close.
void BM_MsgReadHeader(benchmark::State& state)
{
    ScratchArea scratch;
    AreaHandle* area = open_area(scratch.path.c_str(), AREA_OPEN_EXISTING, AREA_KIND_MSG);
    // The area is empty, so this message becomes number 1, the one the loop opens.
    write_one(area, 0, bench_header());
    for (auto _ : state) {
        MessageHandle* message = area->ops->open_message(area, MODE_READ, 1);
        MessageHeader header;
        // Zero lengths and null buffers ask for the header alone, without text or control lines.
        uint32_t got = area->ops->read_message(message, &header, 0, 0, nullptr, 0, nullptr);
        benchmark::DoNotOptimize(got);
        // Marks the zone as used, so that the compiler can't drop the work of filling it in.
        benchmark::DoNotOptimize(header.origin.zone);
        area->ops->close_message(message);
    }
    area->ops->close_area(area);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_MsgReadHeader);

}  // namespace

BENCHMARK_MAIN();
