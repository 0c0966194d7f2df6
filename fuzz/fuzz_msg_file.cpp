// A *.MSG message file of arbitrary bytes, in an area of its own, read the
// way the layer's callers read it: through the layer in pieces (as the
// program's reader does, and in small pieces at moving offsets), once more
// with the header and the control text requested (the header conversion and
// the address lines), and through the program's reader itself.
//
// What must hold: the pieces add up to the text length, the header's text
// fields end within them, and reading never changes a byte of the file.
#include "support.h"

#include "msgbase/file_services.h"
#include "msgbase/msgbase.h"
#include "msgtext/msgtext.h"

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

std::string make_area_dir()
{
    std::string path = scratch_file("area");
    mkdir(path.c_str(), 0700);
    return path;
}

// Reads the whole text in pieces of piece_size, opening and closing the
// message for each piece; returns the bytes read. A read of 0 bytes before
// the end would make a reader spin: it must not happen.
uint64_t read_in_pieces(AreaHandle* area, uint32_t number, uint32_t length, uint32_t piece_size)
{
    std::vector<char> piece(piece_size);
    uint64_t total = 0;
    for (uint32_t offset = 0; offset < length;) {
        MessageHandle* message = area->ops->open_message(area, MODE_READ, number);
        if (message == nullptr)
            break;
        uint32_t got = area->ops->read_message(message, nullptr, offset, piece_size, piece.data(), 0,
                                               nullptr);
        FUZZ_CHECK(area->ops->close_message(message) == 0);
        if (got == MB_ALL_ONES)
            break;
        FUZZ_CHECK(got != 0 && got <= piece_size);
        offset += got;
        total += got;
    }
    return total;
}

void read_with_header(AreaHandle* area, uint32_t number)
{
    MessageHandle* message = area->ops->open_message(area, MODE_READ, number);
    if (message == nullptr)
        return;
    MessageHeader header;
    char control[100];
    char text[300];
    for (int round = 0; round < 2; ++round) {
        uint32_t got = area->ops->read_message(message, &header, 0, sizeof text, text,
                                               sizeof control, control);
        if (got == MB_ALL_ONES)
            break;
        FUZZ_CHECK(got <= sizeof text);
        check_header_fields(header);
    }
    uint32_t control_length = area->ops->control_length(message);
    FUZZ_CHECK(control_length != 0);
    FUZZ_CHECK(area->ops->close_message(message) == 0);
}

void walk_through_layer(const std::string& dir)
{
    AreaHandle* area = open_area(dir.c_str(), AREA_OPEN_EXISTING, AREA_KIND_MSG);
    if (area == nullptr)
        return;
    for (uint32_t number = area->highest_message; number != 0; --number) {
        MessageHandle* message = area->ops->open_message(area, MODE_READ, number);
        if (message == nullptr)
            continue;
        uint32_t length = area->ops->text_length(message);
        FUZZ_CHECK(area->ops->close_message(message) == 0);
        if (length == MB_ALL_ONES)
            continue;
        FUZZ_CHECK(read_in_pieces(area, number, length, RAW_PIECE_SIZE) == length);
        FUZZ_CHECK(read_in_pieces(area, number, length, 61) == length);
        read_with_header(area, number);
    }
    FUZZ_CHECK(area->ops->close_area(area) == 0);
}

void walk_through_reader(const std::string& dir)
{
    MessageSource source = {};
    if (open_message_source(&source, dir.c_str(), AREA_KIND_MSG) != 0)
        return;
    std::vector<char> buffer(RAW_PIECE_SIZE);
    while (read_message_text(&source, buffer.data(), buffer.size()) != 0) {
    }
    close_message_source(&source);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    silence_stdout();
    set_fault_injection(0, 0);
    const std::string dir = make_area_dir();
    const std::string file = dir + "/1.msg";
    write_whole_file(file, data, size);
    LayerSettings settings = {0, 2, 0};
    open_layer(&settings);

    walk_through_layer(dir);
    walk_through_reader(dir);

    std::string after = read_whole_file(file);
    FUZZ_CHECK(after.size() == size && (size == 0 || std::memcmp(after.data(), data, size) == 0));
    remove_scratch_dir();
    return 0;
}
