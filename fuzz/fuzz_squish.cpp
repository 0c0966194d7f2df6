// A Squish base given as arbitrary bytes: the first two bytes (little-endian)
// are the length of the index file's bytes that follow them, and the rest is
// the data file. The base is opened and walked the way the program's reader
// walks it (from the highest number down, one open and close per piece),
// then from the lowest number up along the next-frame links, with the header
// and the control text requested, and finally through the reader itself.
//
// What must hold: every text read whole adds up to its length, a header's
// text fields end within them, and nothing but the close-time header rewrite
// changes a byte of the base: the index stays as it was, and the data file
// keeps its size and every byte after its 256-byte header.
#include "support.h"

#include "msgbase/file_services.h"
#include "msgbase/msgbase.h"
#include "msgtext/msgtext.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t AREA_HEADER_SIZE = 256;

// Reads message number whole in pieces of piece_size, one open per piece.
// Returns the bytes read, or all ones when the message did not open or a
// read failed (a free frame, for one). A read of 0 bytes before the end
// would make a reader spin: it must not happen.
uint64_t read_in_pieces(AreaHandle* area, uint32_t number, uint32_t piece_size, uint32_t* length)
{
    std::vector<char> piece(piece_size);
    uint64_t total = 0;
    uint32_t offset = 0;
    *length = 0;
    do {
        MessageHandle* message = area->ops->open_message(area, MODE_READ, number);
        if (message == nullptr) {
            FUZZ_CHECK(offset == 0);  // the current message opens again
            return MB_ALL_ONES;
        }
        if (offset == 0)
            *length = area->ops->text_length(message);
        uint32_t got = area->ops->read_message(message, nullptr, offset, piece_size, piece.data(), 0,
                                               nullptr);
        FUZZ_CHECK(area->ops->close_message(message) == 0);
        if (got == MB_ALL_ONES)
            return MB_ALL_ONES;
        FUZZ_CHECK(got <= piece_size && (got != 0 || offset >= *length));
        if (got == 0)
            break;
        offset += got;
        total += got;
    } while (offset < *length);
    return total;
}

void read_with_header(AreaHandle* area, uint32_t number)
{
    MessageHandle* message = area->ops->open_message(area, MODE_READ, number);
    if (message == nullptr)
        return;
    MessageHeader header;
    char control[64];
    char text[200];
    uint32_t got = area->ops->read_message(message, &header, 0, sizeof text, text, sizeof control,
                                           control);
    if (got != MB_ALL_ONES) {
        FUZZ_CHECK(got <= sizeof text);
        check_header_fields(header);
    }
    FUZZ_CHECK(area->ops->close_message(message) == 0);
}

void walk_through_layer(const std::string& base)
{
    AreaHandle* area = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH);
    if (area == nullptr)
        return;
    FUZZ_CHECK(area->highest_message != MB_ALL_ONES);
    for (uint32_t number = area->highest_message; number != 0; --number) {
        uint32_t length = 0;
        uint64_t read = read_in_pieces(area, number, RAW_PIECE_SIZE, &length);
        if (read != MB_ALL_ONES)
            FUZZ_CHECK(read == length);
    }
    for (uint32_t number = 1; number <= area->highest_message; ++number) {
        uint32_t length = 0;
        uint64_t read = read_in_pieces(area, number, 37, &length);
        if (read != MB_ALL_ONES)
            FUZZ_CHECK(read == length);
        read_with_header(area, number);
    }
    MessageHandle* message = area->ops->open_message(area, MODE_READ, NUMBER_PREVIOUS);
    if (message != nullptr)
        FUZZ_CHECK(area->ops->close_message(message) == 0);
    FUZZ_CHECK(area->ops->close_area(area) == 0);
}

void walk_through_reader(const std::string& base)
{
    MessageSource source = {};
    if (open_message_source(&source, base.c_str(), AREA_KIND_SQUISH) != 0)
        return;
    std::vector<char> buffer(RAW_PIECE_SIZE);
    while (read_message_text(&source, buffer.data(), buffer.size()) != 0) {
    }
    close_message_source(&source);
}

// The base as it must stay: the index whole, the data file but its header.
void check_unchanged(const std::string& base, const std::string& index, const std::string& data)
{
    FUZZ_CHECK(read_whole_file(base + ".sqi") == index);
    std::string now = read_whole_file(base + ".sqd");
    FUZZ_CHECK(now.size() == data.size());
    if (data.size() > AREA_HEADER_SIZE)
        FUZZ_CHECK(now.compare(AREA_HEADER_SIZE, std::string::npos, data, AREA_HEADER_SIZE) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    silence_stdout();
    set_fault_injection(0, 0);
    if (size < 2)
        return 0;
    size_t index_length = static_cast<size_t>(data[0] | (data[1] << 8));
    if (index_length > size - 2)
        index_length = size - 2;
    std::string index(reinterpret_cast<const char*>(data + 2), index_length);
    std::string bytes(reinterpret_cast<const char*>(data + 2 + index_length),
                      size - 2 - index_length);

    const std::string base = scratch_file("base");
    write_whole_file(base + ".sqi", reinterpret_cast<const uint8_t*>(index.data()), index.size());
    write_whole_file(base + ".sqd", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    LayerSettings settings = {0, 0, 0};
    open_layer(&settings);

    walk_through_layer(base);
    check_unchanged(base, index, bytes);
    walk_through_reader(base);
    check_unchanged(base, index, bytes);

    remove_scratch_dir();
    return 0;
}
