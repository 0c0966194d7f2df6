// The normaliser's one pass on arbitrary bytes. The first byte chooses
// whether the piece is the message's last, whether its transport tail is
// cut there and which vector width runs; the rest is the raw piece, at most
// one raw piece long, the way the reader hands it over. The output room is
// exactly as large as the bound for the bytes 1 of the text before its
// first NUL, and the scratch room as large as its bound, so a write past
// either is caught; both widths must give the same lines.
//
// What every output must be: within its bound, free of byte 1 (shown as
// ^A), and made of lines of at most 80 bytes before their line feed. And a
// stretch of the lines (chosen by the first byte's upper bits, in upper
// case when its top bit is set) that the reader's raw test of a needed
// text looks for must be found in the raw piece: else the reader would pass
// over a message that holds it.
#include "support.h"

#include "msgtext/msgtext.h"
#include "msgtext/needed_text.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

void check_raw_needed_text(const std::vector<char>& raw, const char* lines, size_t length,
                           uint8_t choice, size_t size)
{
    if (length == 0)
        return;
    const size_t start = (size_t{choice} * 131 + size) % length;
    const size_t span = std::min(length - start, 1 + size % 13);
    std::string needed(lines + start, span);
    const bool folded = (choice & 0x80) != 0;
    for (char& c : needed) {
        if (folded && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    ReaderOptions options = {};
    options.needed_text = needed.c_str();
    options.needed_length = needed.size();
    options.needed_folded = folded;
    NeededText test;
    prepare_raw_needed_text(&test, &options);
    if (test.test == NeededTest::SEARCH)
        FUZZ_CHECK(find_needed(&test, raw.data(), raw.size()) < raw.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    bool last_piece = (data[0] & 1) != 0;
    bool cut_tail = (data[0] & 2) == 0;
    size_t length = size - 1;
    if (length > RAW_PIECE_SIZE)
        length = RAW_PIECE_SIZE;
    std::vector<char> raw(data + 1, data + 1 + length);
    const auto* nul = static_cast<const char*>(std::memchr(raw.data(), '\0', length));
    size_t text = nul != nullptr ? static_cast<size_t>(nul - raw.data()) : length;
    auto controls = static_cast<size_t>(std::count(raw.data(), raw.data() + text, '\x01'));
    std::vector<char> scratch(normalise_scratch_size(length));
    std::vector<char> out(normalised_size_bound(length, controls));

    PieceLines lines = normalise_raw_piece(raw.data(), length, last_piece, cut_tail, scratch.data(),
                                           out.data(), VectorWidth::WIDEST);
    FUZZ_CHECK(lines.text_length == text);
    FUZZ_CHECK(lines.length <= out.size());
    FUZZ_CHECK(std::memchr(out.data(), '\x01', lines.length) == nullptr);
    size_t column = 0;
    for (size_t i = 0; i < lines.length; ++i) {
        column = out[i] == '\n' ? 0 : column + 1;
        FUZZ_CHECK(column <= WRAP_WIDTH + 1);
    }

    std::vector<char> baseline(out.size());
    PieceLines again = normalise_raw_piece(raw.data(), length, last_piece, cut_tail, scratch.data(),
                                           baseline.data(), VectorWidth::BASELINE);
    FUZZ_CHECK(again.length == lines.length && again.text_length == lines.text_length);
    FUZZ_CHECK(std::memcmp(out.data(), baseline.data(), lines.length) == 0);
    check_raw_needed_text(raw, out.data(), lines.length, data[0], size);
    return 0;
}
