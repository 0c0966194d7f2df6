// Charset decoding: 64 MB of CP866 search lines (Russian echomail: Cyrillic
// words, ASCII quotes and addresses) into UTF-8, in the normalised pieces
// the reader hands out; and the same through iconv's own path, as a
// multi-byte charset goes, for comparison.
#include "msgtext/charset.h"
#include "msgtext/msgtext.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr size_t TEXT_SIZE = 64u << 20;

// CP866 lines of about 60 bytes: lower-case Cyrillic words (0xA0..0xAF and
// 0xE0..0xEF), now and then a capital, ASCII and a quote prefix.
std::string cp866_lines(size_t length)
{
    static const char* words[] = {"\xaf\xe0\xa8\xa2\xa5\xe2", "\xac\xa8\xe0", "\xe1\xa8\xe1\xe2\xa5\xac\xa0",
                                  "\xef\xa4\xe0\xae", "Linux", "\xad\xa5\xe2", "\xa4\xa0",
                                  "\x8f\xe0\xa8\xa2\xa5\xe2", "2:5020/1042", "\xe4\xa0\xa9\xab"};
    std::string text;
    text.reserve(length + 128);
    unsigned state = 1;
    auto next = [&] { return state = state * 1103515245u + 12345u; };
    while (text.size() < length) {
        if (next() % 5 == 0)
            text += " AB> ";
        for (unsigned n = 6 + (next() >> 8) % 6; n > 0; --n)
            text += std::string(words[(next() >> 8) % 10]) + (n > 1 ? " " : "\n");
    }
    text.resize(length);
    return text;
}

// Decodes the text in pieces of the size normalisation writes for one raw
// piece, as the reader will.
void decode_benchmark(benchmark::State& state, const char* charset)
{
    static const std::string text = cp866_lines(TEXT_SIZE);
    const size_t piece = normalised_size_bound(RAW_PIECE_SIZE);
    std::vector<char> out(decoded_size_bound(piece));
    CharsetDecoder decoder{};
    if (open_decoder(&decoder, "UTF-8", charset) != DECODER_OK) {
        state.SkipWithError("cannot open the decoder");
        return;
    }
    size_t written = 0;
    for (auto _ : state) {
        decoder_start_message(&decoder, nullptr);
        for (size_t at = 0; at < text.size(); at += piece) {
            size_t length = text.size() - at < piece ? text.size() - at : piece;
            ptrdiff_t n = decode_text(&decoder, text.data() + at, length, at + length == text.size(),
                                      out.data(), out.size());
            written += size_t(n);
            benchmark::DoNotOptimize(out.data());
        }
        benchmark::ClobberMemory();
    }
    close_decoder(&decoder);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["out/in"] = double(written) / double(state.iterations() * text.size());
}

void BM_DecodeCp866(benchmark::State& state)
{
    decode_benchmark(state, "CP866");
}
BENCHMARK(BM_DecodeCp866)->Unit(benchmark::kMillisecond);

// The same bytes as a multi-byte charset is decoded: iconv line by line
// (GB18030 reads ASCII as itself and most high bytes as undecodable pairs,
// so this measures iconv's path and its replacements, not a real text).
void BM_DecodeThroughIconv(benchmark::State& state)
{
    decode_benchmark(state, "GB18030");
}
BENCHMARK(BM_DecodeThroughIconv)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
