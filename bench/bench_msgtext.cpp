// The reading path: normalisation of single pieces (normalise_piece, and the
// one pass the reader runs over a raw piece as read), and the reader walking
// a whole *.MSG area (files opened, measured, read and closed per piece).
#include "msgtext/msgtext.h"
#include "real_base.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <fcntl.h>
#include <vector>

namespace {

// Echomail-like text: paragraphs written as one long line each, quoted
// lines that end with CR, now and then a blank line.
std::string echomail_text(size_t length, unsigned seed)
{
    static const char* words[] = {"the",  "message", "area",    "and",   "of",    "node",
                                  "point", "echo",    "reply",   "sysop", "that",  "with",
                                  "tosser", "about",  "FidoNet", "zone",  "mailer", "a"};
    std::string text;
    unsigned state = seed;
    auto next = [&] { return state = state * 1103515245u + 12345u; };
    while (text.size() < length) {
        if (next() % 4 == 0) {  // a few quoted lines
            for (unsigned lines = 1 + next() % 4; lines > 0; --lines) {
                text += " AB> ";
                for (unsigned n = 6 + next() % 6; n > 0; --n)
                    text += std::string(words[(next() >> 8) % 18]) + " ";
                text += "\r";
            }
            text += "\r";
        }
        for (unsigned n = 30 + next() % 90; n > 0; --n)  // a paragraph
            text += std::string(words[(next() >> 8) % 18]) + (n > 1 ? " " : "\r");
        text += "\r";
    }
    text.resize(length);
    return text;
}

void normalise_benchmark(benchmark::State& state, const std::string& raw)
{
    std::vector<char> scratch(normalise_scratch_size(raw.size()));
    std::vector<char> out(normalised_size_bound(raw.size()));
    for (auto _ : state) {
        size_t n = normalise_piece(raw.data(), raw.size(), false, scratch.data(), out.data());
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}

void BM_NormalisePiece(benchmark::State& state)
{
    normalise_benchmark(state, echomail_text(static_cast<size_t>(state.range(0)), 1));
}
BENCHMARK(BM_NormalisePiece)->Arg(8192)->Arg(32768);

// Every screen line ends with CR: the wrap only copies.
void BM_NormaliseShortLines(benchmark::State& state)
{
    std::string raw;
    while (raw.size() < 8192)
        raw += "A line of a text that its editor wrapped at under eighty columns.\r";
    raw.resize(8192);
    normalise_benchmark(state, raw);
}
BENCHMARK(BM_NormaliseShortLines);

// A piece with a transport tail and rendered control bytes.
void BM_NormaliseTailAndKludges(benchmark::State& state)
{
    std::string raw = "\x01MSGID: 2:5020/1042 4f8dc814\r\x01PID: X 1.0\r" + echomail_text(7000, 2) +
                      "--- tosser\r * Origin: somewhere (2:5020/1042)\r";
    for (int i = 0; i < 12; ++i)
        raw += "SEEN-BY: 20/1 25/2 30/3 46/50 50/0 60/1 5020/1042 1043 1044 1045 1046 1047\r";
    raw += "\x01PATH: 5020/1042 50/0 46/50\r";
    normalise_benchmark(state, raw);
}
BENCHMARK(BM_NormaliseTailAndKludges);

// Calls each(area, message) for every message of a copy of the real base
// (MOORSIFT_REALDATA, as for bench_squish_read), highest number first;
// false when the base cannot be opened.
template <typename Each>
bool each_real_message(const char* copy_name, Each each)
{
    const std::string base = copy_of_real_base(copy_name);
    LayerSettings settings = {};
    open_layer(&settings);
    AreaHandle* area = open_area(base.c_str(), AREA_OPEN_READ_ONLY, AREA_KIND_SQUISH);
    if (area == nullptr)
        return false;
    for (uint32_t number = area->highest_message; number != 0; --number) {
        MessageHandle* message = area->ops->open_message(area, MODE_READ, number);
        if (message == nullptr)
            continue;
        each(area, message);
        area->ops->close_message(message);
    }
    area->ops->close_area(area);
    close_layer();
    return true;
}

// The raw pieces of every message of the real base, read once through the
// layer; each piece stops at the message's first NUL, as the reader stops it.
std::vector<std::string> real_pieces()
{
    std::vector<std::string> pieces;
    std::string piece(RAW_PIECE_SIZE, '\0');
    each_real_message("moorsift-bench-msgtext", [&](AreaHandle* area, MessageHandle* message) {
        uint32_t length = area->ops->text_length(message);
        for (uint32_t offset = 0; offset < length;) {
            uint32_t got = area->ops->read_message(message, nullptr, offset, RAW_PIECE_SIZE,
                                                   piece.data(), 0, nullptr);
            if (got == 0 || got == MB_ALL_ONES)
                break;
            std::string raw = piece.substr(0, got);
            bool ends = raw.find('\0') != std::string::npos;
            pieces.push_back(raw.substr(0, raw.find('\0')));
            offset += got;
            if (ends)
                break;
        }
    });
    return pieces;
}

// Runs normalise (piece, scratch, out) over every piece in each round, with
// the rooms of one piece, and counts the pieces' bytes as processed.
template <typename Normalise>
void each_piece(benchmark::State& state, const std::vector<std::string>& pieces, Normalise normalise)
{
    std::vector<char> scratch(normalise_scratch_size(RAW_PIECE_SIZE));
    std::vector<char> out(normalised_size_bound(RAW_PIECE_SIZE));
    size_t bytes = 0;
    for (const std::string& piece : pieces)
        bytes += piece.size();
    for (auto _ : state) {
        for (const std::string& piece : pieces)
            normalise(piece, scratch.data(), out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Real echomail: short lines that end with CR, quotes, kludges and tails.
void BM_NormaliseRealText(benchmark::State& state)
{
    static const std::vector<std::string> pieces = real_pieces();
    if (pieces.empty()) {
        state.SkipWithError("cannot read the real base");
        return;
    }
    each_piece(state, pieces, [](const std::string& piece, char* scratch, char* out) {
        if (!piece.empty())
            benchmark::DoNotOptimize(normalise_piece(piece.data(), piece.size(), true, scratch, out));
    });
}
BENCHMARK(BM_NormaliseRealText)->Unit(benchmark::kMicrosecond);

// The reader's own step: raw pieces as read, each normalised in one pass
// that finds the NUL, renders the bytes 1, cuts the tail and wraps. The
// real base's messages up to 8 KB are each one piece, as the reader reads
// them; the generated pieces are echomail of 8 KB with a tail and a NUL.
// Argument 1 runs the pass in the baseline vectors (SSE2) where the
// processor has wider ones.
void raw_piece_benchmark(benchmark::State& state, const std::vector<std::string>& pieces)
{
    const VectorWidth width = state.range(0) == 1 ? VectorWidth::BASELINE : VectorWidth::WIDEST;
    each_piece(state, pieces, [width](const std::string& piece, char* scratch, char* out) {
        benchmark::DoNotOptimize(
            normalise_raw_piece(piece.data(), piece.size(), true, true, scratch, out, width));
    });
}

std::vector<std::string> real_raw_pieces()
{
    std::vector<std::string> pieces;
    std::string piece(RAW_PIECE_SIZE, '\0');
    each_real_message("moorsift-bench-raw-pieces", [&](AreaHandle* area, MessageHandle* message) {
        uint32_t length = area->ops->text_length(message);
        uint32_t got = length == 0 || length > RAW_PIECE_SIZE
                           ? 0
                           : area->ops->read_message(message, nullptr, 0, length, piece.data(), 0, nullptr);
        if (got != 0 && got != MB_ALL_ONES)
            pieces.push_back(piece.substr(0, got));
    });
    return pieces;
}

void BM_NormaliseRawPieceReal(benchmark::State& state)
{
    static const std::vector<std::string> pieces = real_raw_pieces();
    if (pieces.empty()) {
        state.SkipWithError("cannot read the real base");
        return;
    }
    raw_piece_benchmark(state, pieces);
}
BENCHMARK(BM_NormaliseRawPieceReal)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_NormaliseRawPieceEchomail(benchmark::State& state)
{
    std::vector<std::string> pieces;
    for (unsigned seed = 1; seed <= 16; ++seed) {
        std::string raw = echomail_text(7600, seed) + "--- tosser\r * Origin: somewhere (2:5020/1042)\r";
        for (int i = 0; i < 4; ++i)
            raw += "SEEN-BY: 20/1 25/2 30/3 46/50 50/0 60/1 5020/1042 1043 1044 1045 1046 1047\r";
        raw += "\x01PATH: 5020/1042 50/0 46/50\r";
        pieces.push_back(raw + '\0');
    }
    raw_piece_benchmark(state, pieces);
}
BENCHMARK(BM_NormaliseRawPieceEchomail)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A *.MSG area of a few thousand messages, read from the top the way the
// search buffer reads it. Header lines go to /dev/null.
class MsgAreaFixture : public benchmark::Fixture {
public:
    void SetUp(const benchmark::State&) override
    {
        if (!directory.empty())
            return;
        char pattern[] = "/tmp/moorsift-bench-XXXXXX";
        directory = mkdtemp(pattern);
        std::string header(190, '\0');
        for (unsigned n = 1; n <= 3000; ++n) {
            std::string text = "\x01MSGID: 2:5020/1042 " + std::to_string(n) + "\r" +
                               echomail_text(500 + (n * 7919) % 9000, n) +
                               "SEEN-BY: 20/1 25/2 30/3\r\x01PATH: 5020/1042\r";
            text += '\0';
            std::ofstream(directory + "/" + std::to_string(n) + ".msg", std::ios::binary)
                << header << text;
            text_bytes += text.size();
        }
    }
    ~MsgAreaFixture() override
    {
        if (!directory.empty())
            std::filesystem::remove_all(directory);
    }
    std::string directory;
    size_t text_bytes = 0;
};

BENCHMARK_F(MsgAreaFixture, BM_ReadMsgArea)(benchmark::State& state)
{
    std::fflush(stdout);
    int saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<char> buffer(8192);
    for (auto _ : state) {
        MessageSource source = {};
        if (open_message_source(&source, directory.c_str(), AREA_KIND_MSG) != 0)
            state.SkipWithError("cannot open the area");
        size_t total = 0;
        while (size_t n = read_message_text(&source, buffer.data(), buffer.size()))
            total += n;
        close_message_source(&source);
        benchmark::DoNotOptimize(total);
    }
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_bytes));
}

}  // namespace

BENCHMARK_MAIN();
