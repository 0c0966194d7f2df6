// Writing and killing Squish messages through the layer, the way a tosser or
// the area-building tool does: new messages one by one (each with its own
// record lock, reopen and header merge), the same under one squish_lock_area,
// and killing every other message of a base (which fills the free chain) and
// then writing into the freed frames. Messages are 2 KB with a control text.
#include "msgbase/msgbase.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const std::string& text_of_a_message()
{
    static const std::string text = [] {
        std::string made;
        while (made.size() < 2048)
            made += "A line of an echomail message, quoted and requoted.\r";
        return made;
    }();
    return text;
}

std::string fresh_base()
{
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "moorsift-bench-write";
    std::filesystem::create_directories(dir);
    return (dir / "echo").string();
}

MessageHeader a_header()
{
    MessageHeader header = {};
    std::string("Sender Name").copy(header.sender, sizeof header.sender - 1);
    std::string("All").copy(header.recipient, sizeof header.recipient - 1);
    std::string("A subject").copy(header.subject, sizeof header.subject - 1);
    return header;
}

int write_one(AreaHandle* area, const MessageHeader& header)
{
    static const char control[] = "\x01MSGID: 2:5020/1042 4f8dc814\x01PID: bench";
    const std::string& text = text_of_a_message();
    MessageHandle* message = area->ops->open_message(area, MODE_CREATE, 0);
    if (message == nullptr)
        return -1;
    auto length = static_cast<uint32_t>(text.size());
    int result = area->ops->write_message(message, 0, &header, text.data(), length, length,
                                          sizeof control, control);
    area->ops->close_message(message);
    return result;
}

AreaHandle* create_area(const std::string& base)
{
    LayerSettings settings = {};
    open_layer(&settings);
    return open_area(base.c_str(), AREA_CREATE, AREA_KIND_SQUISH);
}

// Writes range(0) new messages into an empty base, locked or not.
void write_messages(benchmark::State& state, bool locked)
{
    const std::string base = fresh_base();
    const MessageHeader header = a_header();
    auto count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        AreaHandle* area = create_area(base);
        if (area == nullptr) {
            state.SkipWithError("cannot create the base");
            break;
        }
        if (locked)
            area->ops->lock_area(area);
        for (int i = 0; i < count; ++i) {
            if (write_one(area, header) != 0) {
                state.SkipWithError("a write failed");
                break;
            }
        }
        area->ops->close_area(area);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_SquishWriteUnlocked(benchmark::State& state)
{
    write_messages(state, false);
}

void BM_SquishWriteLocked(benchmark::State& state)
{
    write_messages(state, true);
}

// Kills every other message of a base of range(0) messages, then writes as
// many new ones, which take the freed frames; all under one lock.
void BM_SquishKillAndReuse(benchmark::State& state)
{
    const std::string base = fresh_base();
    const MessageHeader header = a_header();
    auto count = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        AreaHandle* area = create_area(base);
        if (area == nullptr) {
            state.SkipWithError("cannot create the base");
            break;
        }
        area->ops->lock_area(area);
        for (uint32_t i = 0; i < count; ++i)
            write_one(area, header);
        state.ResumeTiming();
        for (uint32_t number = 1; number <= area->highest_message; ++number)
            area->ops->kill_message(area, number);
        for (uint32_t i = 0; i < count / 2; ++i)
            write_one(area, header);
        area->ops->close_area(area);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace

BENCHMARK(BM_SquishWriteUnlocked)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SquishWriteLocked)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SquishKillAndReuse)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
