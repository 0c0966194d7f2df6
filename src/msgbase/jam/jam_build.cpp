// Building a message's header record from what the layer's writers give: a
// MessageHeader, a control text, and the record of the message it replaces,
// whose subfields that neither can express are kept.
#include "msgbase/jam/jam_store.h"

#include <cstring>

namespace {

// A growing list of subfields; failed once memory ran out or the list grew
// past what a header record can hold.
struct SubfieldList {
    unsigned char* bytes = nullptr;
    size_t length = 0;
    size_t capacity = 0;
    bool failed = false;
    bool too_long = false;

    bool reserve(size_t more)
    {
        if (failed)
            return false;
        if (more > UINT32_MAX - JAM_MESSAGE_HEADER_SIZE - length) {
            failed = too_long = true;
            return false;
        }
        if (length + more <= capacity)
            return true;
        size_t grown = capacity < 256 ? 256 : capacity * 2;
        if (grown < length + more)
            grown = length + more;
        void* block = mb_resize(bytes, grown);
        if (block == nullptr) {
            failed = true;
            return false;
        }
        bytes = static_cast<unsigned char*>(block);
        capacity = grown;
        return true;
    }

    void add(uint16_t kind, const void* data, size_t data_length)
    {
        if (!reserve(JAM_SUBFIELD_HEADER_SIZE + data_length))
            return;
        JamSubfieldHeader sub = {kind, 0, static_cast<uint32_t>(data_length)};
        encode_jam_subfield_header(&sub, bytes + length);
        if (data_length != 0)
            std::memcpy(bytes + length + JAM_SUBFIELD_HEADER_SIZE, data, data_length);
        length += JAM_SUBFIELD_HEADER_SIZE + data_length;
    }

    // A subfield of another list as it is: its HiID and data unchanged.
    void add_whole(const JamSubfieldHeader& sub, const unsigned char* data)
    {
        if (!reserve(JAM_SUBFIELD_HEADER_SIZE + sub.data_length))
            return;
        encode_jam_subfield_header(&sub, bytes + length);
        std::memcpy(bytes + length + JAM_SUBFIELD_HEADER_SIZE, data, sub.data_length);
        length += JAM_SUBFIELD_HEADER_SIZE + sub.data_length;
    }
};

// One line of a control text, without its byte 1.
struct Line {
    const char* text;
    size_t length;
};

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

Line trimmed(const char* text, size_t length)
{
    while (length > 0 && is_blank(*text)) {
        ++text;
        --length;
    }
    while (length > 0 && is_blank(text[length - 1]))
        --length;
    return {text, length};
}

// Calls visit(line) for every non-empty line of the control text, which
// ends at its NUL or after length bytes; lines are separated by bytes 1
// (and, leniently, line ends).
template <typename Visit>
void each_control_line(const char* control, uint32_t length, Visit visit)
{
    if (control == nullptr)
        return;
    size_t end = strnlen(control, length);
    size_t at = 0;
    while (at < end) {
        size_t stop = at;
        while (stop < end && control[stop] != 1 && control[stop] != '\r' && control[stop] != '\n')
            ++stop;
        Line line = trimmed(control + at, stop - at);
        if (line.length > 0)
            visit(line);
        at = stop + 1;
    }
}

// The value after a kludge's name, when the line is that kludge: name is
// "MSGID:" or, for a name followed by a blank, "FLAGS".
bool kludge_value(const Line& line, const char* name, Line* value)
{
    size_t n = std::strlen(name);
    if (line.length < n || std::memcmp(line.text, name, n) != 0)
        return false;
    if (name[n - 1] != ':' && line.length > n && !is_blank(line.text[n]))
        return false;
    *value = trimmed(line.text + n, line.length - n);
    return true;
}

// What the addressing lines (INTL, FMPT, TOPT) tell.
struct Addressing {
    NetAddress intl_destination = {0, 0, 0, 0};
    NetAddress intl_origin = {0, 0, 0, 0};
    bool intl = false;
    uint16_t origin_point = 0;
    uint16_t destination_point = 0;
};

uint16_t point_of(const Line& value)
{
    uint64_t n = 0;
    bool exceeded = false;
    read_decimal(value.text, value.length, 0xFFFF, &n, &exceeded);
    return exceeded ? 0 : static_cast<uint16_t>(n);
}

// True when the line is one of the addressing lines (which JAM never
// stores), with what it tells taken into addressing.
bool take_addressing(const Line& line, Addressing* addressing)
{
    Line value;
    if (kludge_value(line, "INTL", &value)) {
        size_t split = 0;
        while (split < value.length && !is_blank(value.text[split]))
            ++split;
        Line second = trimmed(value.text + split, value.length - split);
        addressing->intl = jam_parse_address(value.text, split, &addressing->intl_destination) &&
                           jam_parse_address(second.text, second.length, &addressing->intl_origin);
        return true;
    }
    if (kludge_value(line, "FMPT", &value)) {
        addressing->origin_point = point_of(value);
        return true;
    }
    if (kludge_value(line, "TOPT", &value)) {
        addressing->destination_point = point_of(value);
        return true;
    }
    return false;
}

// A header's address completed from the addressing lines: the zone (and
// net and node when it has none) of the INTL line, the point of FMPT or TOPT.
NetAddress completed(NetAddress address, const NetAddress& intl, bool have_intl, uint16_t point)
{
    if (have_intl && address.zone == 0) {
        address.zone = intl.zone;
        if (address.net == 0 && address.node == 0) {
            address.net = intl.net;
            address.node = intl.node;
        }
    }
    if (address.point == 0)
        address.point = point;
    return address;
}

// The flag words of a FLAGS line: those with an attribute bit into *bits,
// the others, joined by single spaces, into rest (which has the line's room).
size_t split_flags(const Line& value, uint32_t* bits, char* rest)
{
    size_t rest_length = 0;
    size_t at = 0;
    while (at < value.length) {
        while (at < value.length && is_blank(value.text[at]))
            ++at;
        size_t start = at;
        while (at < value.length && !is_blank(value.text[at]))
            ++at;
        if (at == start)
            break;
        bool known = false;
        for (const JamFlagBit& flag : JAM_FLAG_BITS) {
            if (std::strlen(flag.name) == at - start &&
                std::memcmp(flag.name, value.text + start, at - start) == 0) {
                *bits |= flag.bit;
                known = true;
            }
        }
        if (!known) {
            if (rest_length > 0)
                rest[rest_length++] = ' ';
            std::memcpy(rest + rest_length, value.text + start, at - start);
            rest_length += at - start;
        }
    }
    return rest_length;
}

// The subfields of the control lines, and the flag bits they set.
void add_control_lines(const char* control, uint32_t control_length, SubfieldList* list,
                       uint32_t* flag_bits)
{
    Addressing ignored;
    each_control_line(control, control_length, [&](const Line& line) {
        if (take_addressing(line, &ignored))
            return;
        Line value;
        for (const JamKludgeForm& form : JAM_KLUDGE_FORMS) {
            if (form.kind == JAM_FTSKLUDGE)
                continue;
            // "MSGID: " is matched as "MSGID:", "FLAGS " as "FLAGS".
            char name[16];
            size_t n = std::strlen(form.prefix) - 1;
            std::memcpy(name, form.prefix, n);
            name[n] = '\0';
            if (!kludge_value(line, name, &value))
                continue;
            if (form.kind != JAM_FLAGS) {
                list->add(form.kind, value.text, value.length);
                return;
            }
            auto* rest = static_cast<char*>(mb_alloc(value.length + 1));
            if (rest == nullptr) {
                list->failed = true;
                return;
            }
            size_t rest_length = split_flags(value, flag_bits, rest);
            if (rest_length > 0)
                list->add(JAM_FLAGS, rest, rest_length);
            mb_free(rest);
            return;
        }
        list->add(JAM_FTSKLUDGE, line.text, line.length);
    });
}

// Adds the old record's subfields of the kinds that pass the test.
template <typename Test>
void add_old(SubfieldList* list, const JamMessageHeader* old_fixed, const unsigned char* old,
             Test test)
{
    if (old_fixed == nullptr)
        return;
    jam_each_subfield(old, old_fixed->subfield_length,
                      [&](const JamSubfieldHeader& sub, const unsigned char* data) {
                          if (test(sub.lo_id))
                              list->add_whole(sub, data);
                          return true;
                      });
}

// The text of a name field and the size of the record's field it reads into.
struct NameField {
    const char* text;
    size_t size;
};

NameField name_field(const MessageHeader* header, uint16_t kind)
{
    switch (kind) {
    case JAM_SENDERNAME: return {header->sender, sizeof header->sender};
    case JAM_RECEIVERNAME: return {header->recipient, sizeof header->recipient};
    default: return {header->subject, sizeof header->subject};
    }
}

// A name, the receiver's or the subject from the header: the old subfield
// whole when the header holds what it reads as.
void add_name(SubfieldList* list, const MessageHeader* header, uint16_t kind,
              const JamMessageHeader* old_fixed, const unsigned char* old)
{
    if (header == nullptr) {
        JamFound kept = old_fixed != nullptr ? jam_first_subfield(old, old_fixed->subfield_length, kind) : JamFound{};
        if (kept.present)
            list->add(kind, kept.data, kept.length);
        else
            list->add(kind, "", 0);
        return;
    }
    NameField field = name_field(header, kind);
    size_t length = strnlen(field.text, field.size);
    if (old_fixed != nullptr) {
        JamFound kept = jam_first_subfield(old, old_fixed->subfield_length, kind);
        char reads_as[80];
        if (kept.present) {
            jam_copy_field(reads_as, field.size, kept.data, kept.length);
            if (std::strlen(reads_as) == length && std::memcmp(reads_as, field.text, length) == 0) {
                list->add(kind, kept.data, jam_string_length(kept.data, kept.length));
                return;
            }
        }
    }
    list->add(kind, field.text, length);
}

bool same_address(const NetAddress& a, const NetAddress& b)
{
    return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

// An address from the header: the old subfields of its kind whole when the
// first of them reads as the header's address; none for a zero address.
void add_address(SubfieldList* list, const NetAddress* address, uint16_t kind,
                 const JamMessageHeader* old_fixed, const unsigned char* old)
{
    if (old_fixed != nullptr) {
        JamFound kept = jam_first_subfield(old, old_fixed->subfield_length, kind);
        NetAddress old_address;
        bool keep = address == nullptr ||
                    (kept.present && jam_parse_address(reinterpret_cast<const char*>(kept.data),
                                                       kept.length, &old_address) &&
                     same_address(old_address, *address));
        if (keep) {
            add_old(list, old_fixed, old, [kind](uint16_t k) { return k == kind; });
            return;
        }
    }
    if (address == nullptr || same_address(*address, NetAddress{0, 0, 0, 0}))
        return;
    char text[32];
    size_t length = jam_format_address(*address, text);
    list->add(kind, text, length);
}

// A date from the header: the old one whole when the header holds what it
// reads as (the packed form keeps only even seconds).
uint32_t date_of(PackedDateTime packed, uint32_t old, bool have_old)
{
    PackedDateTime old_packed = jam_packed_date(old);
    if (have_old && old_packed.date == packed.date && old_packed.time == packed.time)
        return old;
    return jam_seconds(packed);
}

// The fixed part of a built record, but for the CRCs and the subfield length.
void build_fixed(const MessageHeader* header, bool keep_control, uint32_t control_flag_bits,
                 const JamMessageHeader* old_fixed, JamMessageHeader* fixed)
{
    if (old_fixed != nullptr) {
        *fixed = *old_fixed;
    } else {
        std::memset(fixed, 0, sizeof *fixed);
        fixed->password_crc = JAM_NONE;
    }
    fixed->signature = JAM_SIGNATURE;
    fixed->revision = JAM_REVISION;
    fixed->attribute &= ~JAM_MSG_DELETED;
    if (!keep_control)
        fixed->attribute = (fixed->attribute & ~jam_shown_flag_bits()) | control_flag_bits;
    if (header == nullptr)
        return;
    // The bits a *.MSG attribute stands for come from the header; the others
    // (undefined ones among them) stay as they were.
    uint32_t from_header = jam_attributes_of(header->attributes);
    fixed->attribute = (fixed->attribute & ~jam_mapped_bits()) | from_header;
    if (!keep_control)
        fixed->attribute |= control_flag_bits;
    bool have_old = old_fixed != nullptr;
    fixed->date_written = date_of(header->written_at, have_old ? old_fixed->date_written : 0, have_old);
    fixed->date_processed = date_of(header->arrived_at, have_old ? old_fixed->date_processed : 0,
                                    have_old);
    fixed->reply_to = header->reply_to;
    fixed->reply_first = header->replies[0];
}

}  // namespace

int jam_build_record(const MessageHeader* header, const char* control, uint32_t control_length,
                     bool keep_control, const JamMessageHeader* old_fixed,
                     const unsigned char* old_subfields, JamBuiltRecord* built)
{
    SubfieldList list;
    Addressing addressing;
    if (!keep_control)
        each_control_line(control, control_length, [&](const Line& line) {
            take_addressing(line, &addressing);
        });

    for (uint16_t kind : JAM_NAME_KINDS)
        add_name(&list, header, kind, old_fixed, old_subfields);
    if (header != nullptr) {
        NetAddress origin = completed(header->origin, addressing.intl_origin, addressing.intl,
                                      addressing.origin_point);
        NetAddress destination = completed(header->destination, addressing.intl_destination,
                                           addressing.intl, addressing.destination_point);
        add_address(&list, &origin, JAM_OADDRESS, old_fixed, old_subfields);
        add_address(&list, &destination, JAM_DADDRESS, old_fixed, old_subfields);
    } else {
        add_address(&list, nullptr, JAM_OADDRESS, old_fixed, old_subfields);
        add_address(&list, nullptr, JAM_DADDRESS, old_fixed, old_subfields);
    }
    uint32_t flag_bits = 0;
    if (keep_control)
        add_old(&list, old_fixed, old_subfields, jam_is_control_kind);
    else
        add_control_lines(control, control_length, &list, &flag_bits);
    // What neither the header nor the control text can express stays.
    add_old(&list, old_fixed, old_subfields, [](uint16_t kind) {
        return !jam_is_name_kind(kind) && !jam_is_address_kind(kind) && !jam_is_control_kind(kind);
    });
    if (list.failed) {
        mb_free(list.bytes);
        msgbase_error = list.too_long ? MB_ERR_WRITE : MB_ERR_NO_MEMORY;
        return -1;
    }

    build_fixed(header, keep_control, flag_bits, old_fixed, &built->header);
    auto subfield_length = static_cast<uint32_t>(list.length);
    built->header.subfield_length = subfield_length;
    JamFound msgid = jam_first_subfield(list.bytes, subfield_length, JAM_MSGID);
    JamFound reply = jam_first_subfield(list.bytes, subfield_length, JAM_REPLYID);
    JamFound receiver = jam_first_subfield(list.bytes, subfield_length, JAM_RECEIVERNAME);
    built->header.msgid_crc = msgid.present ? jam_crc(msgid.data, msgid.length) : JAM_NONE;
    built->header.reply_crc = reply.present ? jam_crc(reply.data, reply.length) : JAM_NONE;
    built->user_crc = jam_crc(receiver.data, receiver.length);
    built->subfields = list.bytes;
    return 0;
}
