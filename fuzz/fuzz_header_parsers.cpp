// The parsers of the *.MSG header conversion on arbitrary bytes: the first
// 20 bytes are a stored date text (which need not hold a NUL), the next 16
// the header's stored nets and nodes, and the rest a control text, read as
// an address and completed into the header the way a header read does.
//
// What must hold: a date text ends within its field once it was filled, and
// taking the address lines out never makes the control text longer.
#include "support.h"

#include "msgbase/file_services.h"
#include "msgbase/msg/msg_store.h"

#include <cstring>
#include <string>

namespace {

constexpr size_t ADDRESSES_SIZE = 16;

uint16_t word_at(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void parse_date(const uint8_t* data, size_t size)
{
    char text[DATE_TEXT_SIZE] = {};
    std::memcpy(text, data, size < DATE_TEXT_SIZE ? size : DATE_TEXT_SIZE);
    bool was_empty = text[0] == '\0';
    PackedDateTime date = {};
    parse_date_text(text, &date);
    if (was_empty)
        FUZZ_CHECK(strnlen(text, DATE_TEXT_SIZE) < DATE_TEXT_SIZE);
}

void parse_addresses(const uint8_t* stored, const std::string& control)
{
    NetAddress address = {1, 2, 3, 4};
    parse_net_address(control.c_str(), &address.zone, &address.net, &address.node, &address.point);
    parse_net_address(control.c_str(), nullptr, &address.net, nullptr, &address.point);

    MessageHeader header = {};
    header.origin = {1, word_at(stored), word_at(stored + 2), word_at(stored + 4)};
    header.destination = {1, word_at(stored + 6), word_at(stored + 8), word_at(stored + 10)};
    std::string text = control;
    size_t before = std::strlen(text.c_str());
    if (apply_address_kludges(text.data(), &header))
        FUZZ_CHECK(std::strlen(text.c_str()) <= before);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    set_fault_injection(0, 0);
    parse_date(data, size);
    if (size < DATE_TEXT_SIZE + ADDRESSES_SIZE)
        return 0;
    const uint8_t* stored = data + DATE_TEXT_SIZE;
    const uint8_t* rest = stored + ADDRESSES_SIZE;
    std::string control(reinterpret_cast<const char*>(rest), size - DATE_TEXT_SIZE - ADDRESSES_SIZE);
    parse_addresses(stored, control);
    return 0;
}
