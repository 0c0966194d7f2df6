// Walking a Squish base the way the program's reader does: open the area,
// and for every message from the highest number down, one open, read and
// close per piece of text; then close the area. MOORSIFT_REALDATA names the
// directory holding ru.linux.chainik.sqd and .sqi (default: the shared copy);
// the base is copied first, as a close rewrites its header.
#include "msgbase/msgbase.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string copy_of_real_base()
{
    const char* dir = std::getenv("MOORSIFT_REALDATA");
    std::string from = std::string(dir != nullptr ? dir : "/work/shared/realdata") +
                       "/ru.linux.chainik";
    std::filesystem::path to = std::filesystem::temp_directory_path() / "moorsift-bench-squish";
    std::filesystem::create_directories(to);
    std::string base = (to / "ru.linux.chainik").string();
    for (const char* extension : {".sqd", ".sqi"}) {
        std::filesystem::copy_file(from + extension, base + extension,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(base + extension, std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_write);
    }
    return base;
}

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
    static const std::string base = copy_of_real_base();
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
