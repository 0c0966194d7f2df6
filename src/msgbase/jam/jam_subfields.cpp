// A message's subfields as the layer hands them out: the MessageHeader
// filled from them and the control text rendered from them, and what the
// read and the write side share about the kinds of subfield.
//
// JAM keeps what FidoNet software puts into kludge lines in subfields of
// their own (the names, the addresses, MSGID, REPLY, PID, the time zone, the
// flags, SEEN-BY and PATH) and every other kludge as an FTSKLUDGE. The
// control text a reader gets back shows them all as kludge lines, in the
// order of the subfields; writing that text back gives the same subfields
// (jam_build.cpp).
#include "msgbase/jam/jam_store.h"

#include <cstring>

namespace {

// Appends bytes to the control text being measured (out null) or written.
struct ControlOut {
    char* out;
    size_t length;

    void add(const char* bytes, size_t count)
    {
        if (out != nullptr)
            std::memcpy(out + length, bytes, count);
        length += count;
    }
    // Data bytes that the text cannot carry (a NUL ends it, a byte 1 or a
    // line end would start a line) become spaces.
    void add_data(const unsigned char* data, uint32_t count)
    {
        count = jam_string_length(data, count);
        if (out != nullptr) {
            for (uint32_t i = 0; i < count; ++i) {
                unsigned char c = data[i];
                out[length + i] = c == 0 || c == 1 || c == '\r' || c == '\n' ? ' ' : static_cast<char>(c);
            }
        }
        length += count;
    }
};

// The flags line's names of the attribute bits it shows, each followed by a
// space when more follows.
void add_flag_names(ControlOut* out, uint32_t bits, bool more)
{
    bool first = true;
    for (const JamFlagBit& flag : JAM_FLAG_BITS) {
        if (!flag.shown || (bits & flag.bit) == 0)
            continue;
        if (!first)
            out->add(" ", 1);
        out->add(flag.name, std::strlen(flag.name));
        first = false;
    }
    if (!first && more)
        out->add(" ", 1);
}

void render(const JamMessageHeader& fixed, const unsigned char* subfields, ControlOut* out)
{
    uint32_t flag_bits = fixed.attribute & jam_shown_flag_bits();
    bool flags_shown = false;
    jam_each_subfield(subfields, fixed.subfield_length,
                      [&](const JamSubfieldHeader& sub, const unsigned char* data) {
                          for (const JamKludgeForm& form : JAM_KLUDGE_FORMS) {
                              if (form.kind != sub.lo_id)
                                  continue;
                              out->add("\x01", 1);
                              out->add(form.prefix, std::strlen(form.prefix));
                              if (form.kind == JAM_FLAGS && !flags_shown) {
                                  add_flag_names(out, flag_bits,
                                                 jam_string_length(data, sub.data_length) > 0);
                                  flags_shown = true;
                              }
                              out->add_data(data, sub.data_length);
                          }
                          return true;
                      });
    if (!flags_shown && flag_bits != 0) {
        out->add("\x01" "FLAGS ", 7);
        add_flag_names(out, flag_bits, false);
    }
    out->add("", 1);
}

}  // namespace

uint32_t jam_shown_flag_bits()
{
    uint32_t bits = 0;
    for (const JamFlagBit& flag : JAM_FLAG_BITS) {
        if (flag.shown)
            bits |= flag.bit;
    }
    return bits;
}

bool jam_is_control_kind(uint16_t kind)
{
    for (const JamKludgeForm& form : JAM_KLUDGE_FORMS) {
        if (form.kind == kind)
            return true;
    }
    return false;
}

bool jam_is_name_kind(uint16_t kind)
{
    return kind == JAM_SENDERNAME || kind == JAM_RECEIVERNAME || kind == JAM_SUBJECT;
}

bool jam_is_address_kind(uint16_t kind)
{
    return kind == JAM_OADDRESS || kind == JAM_DADDRESS;
}

uint32_t jam_string_length(const unsigned char* data, uint32_t length)
{
    while (length > 0 && data[length - 1] == 0)
        --length;
    return length;
}

void jam_copy_field(char* field, size_t size, const unsigned char* data, uint32_t length)
{
    size_t n = 0;
    while (n < length && n < size - 1 && data[n] != 0) {
        field[n] = static_cast<char>(data[n]);
        ++n;
    }
    field[n] = '\0';
    blank_control_chars(field);
}

JamFound jam_first_subfield(const unsigned char* subfields, uint32_t length, uint16_t kind)
{
    JamFound found = {nullptr, 0, false};
    jam_each_subfield(subfields, length, [&](const JamSubfieldHeader& sub, const unsigned char* data) {
        if (sub.lo_id != kind)
            return true;
        found = {data, sub.data_length, true};
        return false;
    });
    return found;
}

bool jam_subfields_sound(const unsigned char* subfields, uint32_t length)
{
    uint64_t at = 0;
    while (at < length) {
        if (length - at < JAM_SUBFIELD_HEADER_SIZE)
            return false;
        JamSubfieldHeader sub;
        decode_jam_subfield_header(subfields + at, &sub);
        at += JAM_SUBFIELD_HEADER_SIZE;
        if (sub.data_length > length - at)
            return false;
        at += sub.data_length;
    }
    return true;
}

void jam_fill_header(const JamMessageHeader& fixed, const unsigned char* subfields,
                     MessageHeader* header)
{
    std::memset(header, 0, sizeof *header);
    header->attributes = jam_msg_attributes(fixed.attribute);
    uint32_t length = fixed.subfield_length;
    struct {
        uint16_t kind;
        char* field;
        size_t size;
    } const names[] = {
        {JAM_SENDERNAME, header->sender, sizeof header->sender},
        {JAM_RECEIVERNAME, header->recipient, sizeof header->recipient},
        {JAM_SUBJECT, header->subject, sizeof header->subject},
    };
    for (const auto& name : names) {
        JamFound found = jam_first_subfield(subfields, length, name.kind);
        jam_copy_field(name.field, name.size, found.data, found.length);
    }
    JamFound origin = jam_first_subfield(subfields, length, JAM_OADDRESS);
    if (origin.present)
        jam_parse_address(reinterpret_cast<const char*>(origin.data), origin.length, &header->origin);
    JamFound destination = jam_first_subfield(subfields, length, JAM_DADDRESS);
    if (destination.present)
        jam_parse_address(reinterpret_cast<const char*>(destination.data), destination.length,
                          &header->destination);
    header->written_at = jam_packed_date(fixed.date_written);
    header->arrived_at = jam_packed_date(fixed.date_processed);
    header->reply_to = fixed.reply_to;
    header->replies[0] = fixed.reply_first;
    jam_date_text(fixed.date_written, header->text_date, sizeof header->text_date);
}

char* jam_render_control(const JamMessageHeader& fixed, const unsigned char* subfields,
                         uint32_t* length)
{
    ControlOut measure = {nullptr, 0};
    render(fixed, subfields, &measure);
    if (measure.length > UINT32_MAX) {
        msgbase_error = MB_ERR_NO_MEMORY;
        return nullptr;
    }
    auto* text = static_cast<char*>(mb_alloc(measure.length));
    if (text == nullptr) {
        msgbase_error = MB_ERR_NO_MEMORY;
        return nullptr;
    }
    ControlOut out = {text, 0};
    render(fixed, subfields, &out);
    *length = static_cast<uint32_t>(out.length);
    return text;
}
