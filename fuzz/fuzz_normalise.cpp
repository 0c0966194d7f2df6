// normalise_piece on arbitrary bytes. The first byte chooses whether the
// piece is the message's last; the rest is the raw piece, at most one raw
// piece long, the way the reader hands it over. The output and scratch rooms
// are exactly as large as the bounds say, so a write past them is caught.
//
// What every output must be: within its bound, free of byte 1 (shown as
// ^A), and made of lines of at most 80 bytes before their line feed.
#include "support.h"

#include "msgtext/msgtext.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    bool last_piece = (data[0] & 1) != 0;
    size_t length = size - 1;
    if (length > RAW_PIECE_SIZE)
        length = RAW_PIECE_SIZE;
    std::vector<char> raw(data + 1, data + 1 + length);
    std::vector<char> scratch(normalise_scratch_size(length));
    std::vector<char> out(normalised_size_bound(length));

    size_t produced = normalise_piece(raw.data(), length, last_piece, scratch.data(), out.data());
    FUZZ_CHECK(produced <= out.size());
    FUZZ_CHECK(std::memchr(out.data(), '\x01', produced) == nullptr);
    size_t column = 0;
    for (size_t i = 0; i < produced; ++i) {
        column = out[i] == '\n' ? 0 : column + 1;
        FUZZ_CHECK(column <= WRAP_WIDTH + 1);
    }
    return 0;
}
