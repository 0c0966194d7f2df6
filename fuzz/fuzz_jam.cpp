// A JAM base given as arbitrary bytes: three little-endian 16-bit lengths
// (of the index, text and lastread files, in this order; a text length of
// 0xFFFF: no text file), those three files' bytes, and the rest as the
// header file. The base is opened and walked the
// way the program's reader walks it (from the highest number down, one open
// and close per piece), then from the lowest up with the header and the
// control text requested and along the special numbers, then through the
// reader itself; last a session writes, replaces and kills a message and
// the base is walked again.
//
// What must hold: every text read whole adds up to its length, a header's
// text fields end within them, a control text ends with its NUL, and
// nothing that only reads changes a byte of any of the four files (or makes
// one that is missing).
#include "support.h"

#include "msgbase/file_services.h"
#include "msgbase/msgbase.h"
#include "msgtext/msgtext.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* EXTENSIONS[] = {".jdx", ".jdt", ".jlr", ".jhr"};

// Reads message number whole in pieces of piece_size, one open per piece.
// Returns the bytes read, or all ones when the message did not open or a
// read failed. A read of 0 bytes before the end would make a reader spin.
uint64_t read_in_pieces(AreaHandle* area, uint32_t number, uint32_t piece_size, uint32_t* length)
{
    std::vector<char> piece(piece_size);
    uint64_t total = 0;
    uint32_t offset = 0;
    *length = 0;
    do {
        MessageHandle* message = area->ops->open_message(area, MODE_READ, number);
        if (message == nullptr) {
            FUZZ_CHECK(offset == 0);  // a message that opened opens again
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
    uint32_t control_length = area->ops->control_length(message);
    if (control_length != MB_ALL_ONES) {
        std::vector<char> control(control_length + 1, 'x');
        MessageHeader header;
        char text[200];
        uint32_t got = area->ops->read_message(message, &header, 0, sizeof text, text, control_length,
                                               control.data());
        if (got != MB_ALL_ONES) {
            FUZZ_CHECK(got <= sizeof text);
            check_header_fields(header);
            FUZZ_CHECK(control_length >= 1 && control[control_length - 1] == '\0');
            FUZZ_CHECK(std::strlen(control.data()) == control_length - 1);
        }
    }
    FUZZ_CHECK(area->ops->close_message(message) == 0);
}

// The numbers the index can name: from the highest down over its slots.
uint32_t lowest_number(const AreaHandle* area, size_t index_length)
{
    uint64_t slots = index_length / 8;
    uint32_t highest = area->highest_message;
    return slots >= highest ? 1 : static_cast<uint32_t>(highest - slots + 1);
}

void walk_through_layer(const std::string& base, uint16_t mode, size_t index_length)
{
    AreaHandle* area = open_area(base.c_str(), mode, AREA_KIND_JAM);
    if (area == nullptr)
        return;
    uint32_t lowest = lowest_number(area, index_length);
    for (uint32_t number = area->highest_message; number >= lowest && number != 0; --number) {
        uint32_t length = 0;
        uint64_t read = read_in_pieces(area, number, RAW_PIECE_SIZE, &length);
        if (read != MB_ALL_ONES)
            FUZZ_CHECK(read == length);
    }
    for (uint32_t number = lowest; number <= area->highest_message && number != 0; ++number) {
        uint32_t length = 0;
        uint64_t read = read_in_pieces(area, number, 37, &length);
        if (read != MB_ALL_ONES)
            FUZZ_CHECK(read == length);
        read_with_header(area, number);
    }
    for (uint32_t special : {NUMBER_PREVIOUS, NUMBER_PREVIOUS, NUMBER_NEXT, NUMBER_CURRENT}) {
        MessageHandle* message = area->ops->open_message(area, MODE_READ, special);
        if (message != nullptr)
            FUZZ_CHECK(area->ops->close_message(message) == 0);
    }
    area->ops->uid_to_number(area, lowest + 1, 1);
    area->ops->uid_to_number(area, area->highest_message, 2);
    area->ops->get_high_water(area);
    FUZZ_CHECK(area->ops->close_area(area) == 0);
}

void walk_through_reader(const std::string& base)
{
    MessageSource source = {};
    if (open_message_source(&source, base.c_str(), AREA_KIND_JAM) != 0)
        return;
    std::vector<char> buffer(RAW_PIECE_SIZE);
    while (read_message_text(&source, buffer.data(), buffer.size()) != 0) {
    }
    close_message_source(&source);
}

// A writing session on whatever the base holds; then it reads as a base.
void write_session(const std::string& base)
{
    AreaHandle* area = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_JAM);
    if (area == nullptr)
        return;
    static const char control[] = "\x01MSGID: 1:2/3 4\x01" "FLAGS DIR XYZ\x01SEEN-BY: 2/3";
    MessageHeader header = {};
    std::strcpy(header.sender, "Fuzz");
    std::strcpy(header.recipient, "All");
    header.destination = {1, 2, 3, 4};
    uint32_t highest = area->highest_message;
    for (uint32_t number : {0u, highest}) {
        MessageHandle* message = area->ops->open_message(area, MODE_CREATE, number);
        if (message == nullptr)
            continue;
        area->ops->write_message(message, 0, number == 0 ? &header : nullptr, "text\r", 5, 9,
                                 sizeof control, control);
        area->ops->write_message(message, 1, nullptr, "more", 4, 0, 0, nullptr);
        FUZZ_CHECK(area->ops->close_message(message) == 0);
    }
    MessageHandle* message = area->ops->open_message(area, MODE_UPDATE, highest);
    if (message != nullptr) {
        area->ops->write_message(message, 0, &header, "XY", 2, 2, 0, nullptr);
        FUZZ_CHECK(area->ops->close_message(message) == 0);
    }
    area->ops->kill_message(area, highest);
    area->ops->set_high_water(area, highest);
    FUZZ_CHECK(area->ops->close_area(area) == 0);
    walk_through_layer(base, AREA_OPEN_READ_ONLY, read_whole_file(base + ".jdx").size());
}

std::string files_of(const std::string& base)
{
    std::string all;
    for (const char* extension : EXTENSIONS) {
        std::string name = base + extension;
        all += path_is_file(name.c_str()) ? read_whole_file(name) + "|" : std::string("none|");
    }
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    silence_stdout();
    set_fault_injection(0, 0);
    if (size < 6)
        return 0;
    size_t at = 6;
    const std::string base = scratch_file("base");
    size_t index_length = 0;
    for (int i = 0; i < 3; ++i) {
        size_t length = static_cast<size_t>(data[2 * i] | (data[2 * i + 1] << 8));
        if (i == 1 && length == 0xFFFF)
            continue;  // a base whose text file is missing
        if (length > size - at)
            length = size - at;
        if (i == 0)
            index_length = length;
        write_whole_file(base + EXTENSIONS[i], data + at, length);
        at += length;
    }
    write_whole_file(base + EXTENSIONS[3], data + at, size - at);
    LayerSettings settings = {0, 0, 0};
    open_layer(&settings);

    const std::string before = files_of(base);
    walk_through_layer(base, AREA_OPEN_READ_ONLY, index_length);
    FUZZ_CHECK(files_of(base) == before);
    walk_through_layer(base, AREA_OPEN_EXISTING, index_length);
    FUZZ_CHECK(files_of(base) == before);
    walk_through_reader(base);
    FUZZ_CHECK(files_of(base) == before);
    write_session(base);

    remove_scratch_dir();
    return 0;
}
