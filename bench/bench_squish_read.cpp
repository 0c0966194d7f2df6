// Walking a Squish base the way the program's reader does: open the area,
// and for every message from the highest number down, one open, read and
// close per piece of text; then close the area. MOORSIFT_REALDATA names the
// directory holding ru.linux.chainik.sqd and .sqi (default: the shared copy);
// the base is copied first, as a close rewrites its header.
#include "msgbase/msgbase.h"
#include "real_base.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Reads every message in pieces of piece_size; the bytes read.
uint64_t walk(AreaHandle* area, uint32_t piece_size, std::vector<char>& piece)
{
    uint64_t total = 0;
    for (uint32_t number = area->highest_message; number != 0; --number) {
        uint32_t offset = 0, length = 0;
        do {
            MessageHandle* message = area->ops->open_message(area, MODE_READ, number);
            if (message == nullptr)
                break;
            if (offset == 0)
                length = area->ops->text_length(message);
            uint32_t got = area->ops->read_message(message, nullptr, offset, piece_size,
                                                   piece.data(), 0, nullptr);
            area->ops->close_message(message);
            if (got == MB_ALL_ONES || got == 0)
                break;
            offset += got;
        } while (offset < length);
        total += offset;
    }
    return total;
}

void BM_SquishWalk(benchmark::State& state)
{
    static const std::string base = copy_of_real_base("moorsift-bench-squish");
    auto piece_size = static_cast<uint32_t>(state.range(0));
    std::vector<char> piece(piece_size);
    LayerSettings settings = {};
    uint64_t bytes = 0;
    for (auto _ : state) {
        open_layer(&settings);
        AreaHandle* area = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH);
        if (area == nullptr) {
            state.SkipWithError("cannot open the copy of the real base");
            break;
        }
        bytes += walk(area, piece_size, piece);
        area->ops->close_area(area);
        close_layer();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

}  // namespace

BENCHMARK(BM_SquishWalk)->Arg(8192)->Arg(32768)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
