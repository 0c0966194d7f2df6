// The address lines of a *.MSG message. The stored header has no zones and
// no destination point, so a message between zones carries an INTL line and
// one between points FMPT and TOPT lines; reading completes the header's
// addresses from them, writing makes them from the header.
#include "msgbase/msg/msg_store.h"

#include <cstdio>
#include <cstring>

namespace {

bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The text of a kludge after its name and one blank ("INTL 2:250/1 ..."):
// the end of the line when it is shorter.
const char* kludge_argument(const char* line)
{
    size_t length = std::strlen(line);
    return length > 5 ? line + 5 : line + length;
}

void set_field(uint16_t* field, const char* text)
{
    if (field != nullptr)
        *field = leading_number(text);
}

// Where the first occurrence of name starts a control line, or null. A
// later occurrence is not looked for.
const char* find_kludge(const char* control_text, const char* name)
{
    const char* found = std::strstr(control_text, name);
    if (found == nullptr || found == control_text || found[-1] != 1)
        return nullptr;
    return found;
}

// Copies the line that starts with name into *line (null when there is
// none); false when the line is there but memory runs out.
bool take_line(const char* control_text, const char* name, char** line)
{
    *line = nullptr;
    if (find_kludge(control_text, name) == nullptr)
        return true;
    *line = take_kludge(control_text, name);
    return *line != nullptr;
}

// The INTL line names the destination, then the origin, each with its zone.
// It is believed only when its nets and nodes are the stored header's.
bool apply_intl(const char* line, MessageHeader* header)
{
    NetAddress destination = header->destination;
    NetAddress origin = header->origin;
    const char* text = kludge_argument(line);
    parse_net_address(text, &destination.zone, &destination.net, &destination.node, &destination.point);
    const char* blank = std::strchr(text, ' ');
    parse_net_address(blank != nullptr ? blank + 1 : text + std::strlen(text), &origin.zone,
                      &origin.net, &origin.node, &origin.point);
    if (destination.net != header->destination.net || destination.node != header->destination.node ||
        origin.net != header->origin.net || origin.node != header->origin.node)
        return false;
    header->destination = destination;
    header->origin = origin;
    return true;
}

// Adds the length of a line that snprintf formatted into the room left.
size_t advance(size_t used, int length)
{
    if (length < 0)
        return used;
    size_t end = used + static_cast<size_t>(length);
    return end < ADDRESS_LINES_SIZE ? end : ADDRESS_LINES_SIZE - 1;
}

}  // namespace

uint16_t leading_number(const char* text)
{
    while (is_space(*text))
        ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    uint64_t read = 0;
    bool exceeded = false;
    read_decimal(text, SIZE_MAX, 0, &read, &exceeded);
    auto value = static_cast<unsigned>(read & 0xFFFFu);
    return static_cast<uint16_t>(negative ? 0x10000u - value : value);
}

char* take_kludge(const char* control_text, const char* name)
{
    const char* found = find_kludge(control_text, name);
    if (found == nullptr)
        return nullptr;
    const char* end = std::strchr(found, 1);
    size_t length = end != nullptr ? static_cast<size_t>(end - found) : std::strlen(found);
    auto* copy = static_cast<char*>(mb_alloc(length + 1));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, found, length);
    copy[length] = '\0';
    return copy;
}

void remove_kludge(char* control_text, const char* name)
{
    size_t name_length = std::strlen(name);
    char* at = control_text;
    while ((at = std::strchr(at, 1)) != nullptr) {
        if (std::strncmp(at + 1, name, name_length) != 0) {
            ++at;
            continue;
        }
        char* next = std::strchr(at + 1, 1);
        if (next == nullptr) {
            *at = '\0';
            return;
        }
        std::memmove(at, next, std::strlen(next) + 1);
    }
}

void parse_net_address(const char* text, uint16_t* zone, uint16_t* net, uint16_t* node,
                       uint16_t* point)
{
    const char* at = text;
    if (const char* colon = std::strchr(at, ':'); colon != nullptr) {
        set_field(zone, at);
        at = colon;
        while (*at == ':')
            ++at;
        if (*at == '\0')
            return;
    }
    if (*at != '\0') {
        if (const char* slash = std::strchr(at, '/'); slash != nullptr) {
            set_field(net, at);
            at = slash;
            while (*at == '/')
                ++at;
            if (*at == '\0')
                return;
        }
    }
    if (*at != '\0' && *at != '.')
        set_field(node, at);
    while (is_digit(*at))
        ++at;
    if (*at == '.')
        set_field(point, at + 1);
}

bool apply_address_kludges(char* control_text, MessageHeader* header)
{
    // Every line is copied before anything changes, so that running out of
    // memory leaves the header and the text as they were.
    char* intl = nullptr;
    char* fmpt = nullptr;
    char* topt = nullptr;
    bool taken = take_line(control_text, "INTL", &intl) && take_line(control_text, "FMPT", &fmpt) &&
                 take_line(control_text, "TOPT", &topt);
    if (taken) {
        if (intl != nullptr && apply_intl(intl, header))
            remove_kludge(control_text, "INTL");
        if (fmpt != nullptr) {
            header->origin.point = leading_number(kludge_argument(fmpt));
            remove_kludge(control_text, "FMPT");
        }
        if (topt != nullptr) {
            header->destination.point = leading_number(kludge_argument(topt));
            remove_kludge(control_text, "TOPT");
        }
    }
    mb_free(intl);
    mb_free(fmpt);
    mb_free(topt);
    return taken;
}

uint32_t write_address_lines(const MessageHeader* header, char output[ADDRESS_LINES_SIZE])
{
    size_t used = 0;
    output[0] = '\0';
    const NetAddress& from = header->origin;
    const NetAddress& to = header->destination;
    if (to.zone != layer_settings.default_zone || from.zone != layer_settings.default_zone)
        used = advance(used, std::snprintf(output + used, ADDRESS_LINES_SIZE - used,
                                           "\x01INTL %u:%u/%u %u:%u/%u\r", unsigned{to.zone},
                                           unsigned{to.net}, unsigned{to.node}, unsigned{from.zone},
                                           unsigned{from.net}, unsigned{from.node}));
    if (from.point != 0)
        used = advance(used, std::snprintf(output + used, ADDRESS_LINES_SIZE - used,
                                           "\x01" "FMPT %u\r", unsigned{from.point}));
    if (to.point != 0)
        used = advance(used, std::snprintf(output + used, ADDRESS_LINES_SIZE - used,
                                           "\x01TOPT %u\r", unsigned{to.point}));
    return static_cast<uint32_t>(used);
}

char* control_to_lines(const char* control, size_t control_size)
{
    size_t length = strnlen(control, control_size);
    size_t lines = 0;
    for (size_t i = 0; i < length; ++i)
        lines += control[i] == 1 ? 1 : 0;
    auto* out = static_cast<char*>(mb_alloc(length + lines + 20));
    if (out == nullptr)
        return nullptr;
    size_t used = 0;
    size_t at = 0;
    while (at + 1 < length && control[at] == 1) {
        size_t start = at + 1;
        size_t end = start;
        while (end < length && control[end] != 1)
            ++end;
        bool area_line = end - start >= 5 && std::memcmp(control + start, "AREA:", 5) == 0;
        if (!area_line)
            out[used++] = 1;
        std::memcpy(out + used, control + start, end - start);
        used += end - start;
        out[used++] = '\r';
        at = end;
    }
    out[used] = '\0';
    return out;
}
