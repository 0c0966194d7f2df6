// areabuild: builds a message area from a readable description.
//
//   areabuild DESCRIPTION AREA-PATH
//
// AREA-PATH names a *.MSG directory (created when missing; a message file
// that already exists is never overwritten). A path that begins with '$'
// names a Squish base, which this version cannot write yet.
//
// The description, line by line:
//
//   # comment                  (outside a message body)
//   @area TAG                  the echo tag; each *.MSG text then begins with AREA:TAG
//   @message [NUMBER]          starts a message; without NUMBER, the previous one + 1
//   From: name                 sender (at most 35 bytes kept)
//   To: name                   recipient (35)
//   Subject: text              subject (71)
//   Date: 02 Mar 94 14:07:09   date written (and arrived)
//   Origin: 2:5020/1042.3      sender's address
//   Destination: 2:5020/0      recipient's address
//   Kludge: MSGID: ...         a control line (byte 1 added); any number of them
//   Seen-by: 5020/1042 1043    a SEEN-BY line after the body; any number
//   Path: 5020/1042            a PATH control line after the seen-by lines; any number
//   Body:                      every following line up to the next @message
//                              is a body line (blank lines at its end are
//                              dropped); a body line that begins with
//                              '@' is written with one more '@' in front
//
// Each body, seen-by and control line is stored ended by a CR, and the text
// by a NUL, as FidoNet software stores them.
#include "msgbase/file_services.h"
#include "msgbase/msgbase.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The stored header of a *.MSG file: offsets and sizes of its fields.
constexpr size_t STORED_HEADER_SIZE = 190;
constexpr size_t FROM_OFFSET = 0;
constexpr size_t FROM_SIZE = 36;
constexpr size_t TO_OFFSET = 36;
constexpr size_t TO_SIZE = 36;
constexpr size_t SUBJECT_OFFSET = 72;
constexpr size_t SUBJECT_SIZE = 72;
constexpr size_t DATE_TEXT_OFFSET = 144;
constexpr size_t DATE_TEXT_SIZE = 20;
constexpr size_t TIMES_READ_OFFSET = 164;
constexpr size_t DEST_NODE_OFFSET = 166;
constexpr size_t ORIG_NODE_OFFSET = 168;
constexpr size_t COST_OFFSET = 170;
constexpr size_t ORIG_NET_OFFSET = 172;
constexpr size_t DEST_NET_OFFSET = 174;
constexpr size_t DATE_WRITTEN_OFFSET = 176;
constexpr size_t DATE_ARRIVED_OFFSET = 180;

struct Message {
    uint32_t number = 0;
    std::string from, to, subject, date;
    NetAddress origin{}, destination{};
    std::vector<std::string> kludges, seen_by, path, body;
};

struct Description {
    std::string area_tag;
    std::vector<Message> messages;
};

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "areabuild: %s\n", what.c_str());
    std::exit(2);
}

// zone:net/node.point, each part but net/node optional.
NetAddress parse_address(const std::string& text)
{
    NetAddress a{};
    unsigned zone = 0, net = 0, node = 0, point = 0;
    if (std::sscanf(text.c_str(), "%u:%u/%u.%u", &zone, &net, &node, &point) >= 3 ||
        (zone = 0, std::sscanf(text.c_str(), "%u/%u.%u", &net, &node, &point) >= 2)) {
        a.zone = static_cast<uint16_t>(zone);
        a.net = static_cast<uint16_t>(net);
        a.node = static_cast<uint16_t>(node);
        a.point = static_cast<uint16_t>(point);
        return a;
    }
    fail("not an address: " + text);
}

// "02 Mar 94 14:07:09" as the packed date and time of the stored header;
// zero when the text is not of that form.
PackedDateTime parse_date(const std::string& text)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    unsigned day = 0, year = 0, hour = 0, minute = 0, second = 0;
    char month[4] = {};
    PackedDateTime packed{};
    if (std::sscanf(text.c_str(), "%u %3s %u %u:%u:%u", &day, month, &year, &hour, &minute,
                    &second) != 6)
        return packed;
    for (unsigned m = 0; m < 12; ++m) {
        if (std::strcmp(month, months[m]) != 0)
            continue;
        unsigned full_year = year < 80 ? 2000 + year : year < 100 ? 1900 + year : year;
        packed.date = static_cast<uint16_t>((day & 31) | ((m + 1) << 5) |
                                            (((full_year - 1980) & 127) << 9));
        packed.time = static_cast<uint16_t>(((second / 2) & 31) | ((minute & 63) << 5) | ((hour & 31) << 11));
    }
    return packed;
}

bool take_field(const std::string& line, const char* name, std::string* value)
{
    size_t n = std::strlen(name);
    if (line.compare(0, n, name) != 0)
        return false;
    size_t start = line.find_first_not_of(' ', n);
    *value = start == std::string::npos ? "" : line.substr(start);
    return true;
}

void read_field(Message& m, const std::string& line, bool* in_body)
{
    std::string v;
    if (take_field(line, "From:", &v)) m.from = v;
    else if (take_field(line, "To:", &v)) m.to = v;
    else if (take_field(line, "Subject:", &v)) m.subject = v;
    else if (take_field(line, "Date:", &v)) m.date = v;
    else if (take_field(line, "Origin:", &v)) m.origin = parse_address(v);
    else if (take_field(line, "Destination:", &v)) m.destination = parse_address(v);
    else if (take_field(line, "Kludge:", &v)) m.kludges.push_back(v);
    else if (take_field(line, "Seen-by:", &v)) m.seen_by.push_back(v);
    else if (take_field(line, "Path:", &v)) m.path.push_back(v);
    else if (line == "Body:") *in_body = true;
    else if (!line.empty() && line[0] != '#') fail("unknown line: " + line);
}

Description read_description(const char* file_name)
{
    std::ifstream in(file_name, std::ios::binary);
    if (!in)
        fail(std::string("cannot read ") + file_name);
    Description d;
    bool in_body = false;
    uint32_t next_number = 1;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("@message", 0) == 0) {
            Message m;
            unsigned long number = std::strtoul(line.c_str() + 8, nullptr, 10);
            m.number = number != 0 ? static_cast<uint32_t>(number) : next_number;
            next_number = m.number + 1;
            d.messages.push_back(m);
            in_body = false;
        } else if (in_body) {
            d.messages.back().body.push_back(line.rfind("@@", 0) == 0 ? line.substr(1) : line);
        } else if (line.rfind("@area", 0) == 0) {
            take_field(line, "@area", &d.area_tag);
        } else if (!d.messages.empty()) {
            read_field(d.messages.back(), line, &in_body);
        } else if (!line.empty() && line[0] != '#') {
            fail("text before the first @message: " + line);
        }
    }
    for (Message& m : d.messages)
        while (!m.body.empty() && m.body.back().empty())
            m.body.pop_back();  // blank lines before the next @message
    return d;
}

void put_text(unsigned char* header, size_t offset, size_t size, const std::string& text)
{
    std::memcpy(header + offset, text.data(), std::min(text.size(), size - 1));
}

std::string stored_text(const Description& d, const Message& m)
{
    std::string text;
    if (!d.area_tag.empty())
        text += "AREA:" + d.area_tag + "\r";
    for (const std::string& k : m.kludges)
        text += "\x01" + k + "\r";
    for (const std::string& b : m.body)
        text += b + "\r";
    for (const std::string& s : m.seen_by)
        text += "SEEN-BY: " + s + "\r";
    for (const std::string& p : m.path)
        text += "\x01PATH: " + p + "\r";
    text += '\0';
    return text;
}

void write_message(const std::string& directory, const Description& d, const Message& m)
{
    unsigned char header[STORED_HEADER_SIZE] = {};
    put_text(header, FROM_OFFSET, FROM_SIZE, m.from);
    put_text(header, TO_OFFSET, TO_SIZE, m.to);
    put_text(header, SUBJECT_OFFSET, SUBJECT_SIZE, m.subject);
    put_text(header, DATE_TEXT_OFFSET, DATE_TEXT_SIZE, m.date);
    if (m.origin.point != 0) {
        // The origin point lives in the times-read field, its complement in cost.
        put_u16(header + TIMES_READ_OFFSET, m.origin.point);
        put_u16(header + COST_OFFSET, static_cast<uint16_t>(~m.origin.point));
    }
    put_u16(header + DEST_NODE_OFFSET, m.destination.node);
    put_u16(header + ORIG_NODE_OFFSET, m.origin.node);
    put_u16(header + ORIG_NET_OFFSET, m.origin.net);
    put_u16(header + DEST_NET_OFFSET, m.destination.net);
    PackedDateTime when = parse_date(m.date);
    put_u16(header + DATE_WRITTEN_OFFSET, when.date);
    put_u16(header + DATE_WRITTEN_OFFSET + 2, when.time);
    put_u16(header + DATE_ARRIVED_OFFSET, when.date);
    put_u16(header + DATE_ARRIVED_OFFSET + 2, when.time);

    std::string path = directory + "/" + std::to_string(m.number) + ".msg";
    FileHandle file = file_open(path.c_str(), ACCESS_WRITE, OPEN_CREATE_NEW);
    if (file == NO_FILE)
        fail("cannot create " + path + " (" + std::strerror(msgbase_errno) + ")");
    std::string text = stored_text(d, m);
    auto text_size = static_cast<uint32_t>(text.size());
    if (raw_write(file, header, STORED_HEADER_SIZE) != STORED_HEADER_SIZE ||
        raw_write(file, text.data(), text_size) != text_size || file_close(file) != 0)
        fail("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        fail("usage: areabuild DESCRIPTION AREA-PATH");
    std::string area = argv[2];
    if (!area.empty() && area[0] == '$')
        fail("Squish bases cannot be written yet: " + area);
    Description d = read_description(argv[1]);
    if (!path_is_directory(area.c_str()) && make_directory(area.c_str()) != 0)
        fail("cannot make the directory " + area);
    for (const Message& m : d.messages)
        write_message(area, d, m);
    return 0;
}
