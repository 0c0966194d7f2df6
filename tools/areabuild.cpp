// areabuild: builds a message area through the message base layer, the way
// a tosser stores what it receives.
//
//   areabuild DESCRIPTION AREA-PATH
//   areabuild -g MESSAGES [-s SEED] [-k KILLS] AREA-PATH
//
// AREA-PATH names a *.MSG directory, with a leading '$' a Squish base (the
// files AREA-PATH.sqd and .sqi), and with one of the extensions .jhr, .jdt,
// .jdx or .jlr (any letter case) the JAM base of the path without it (the
// four files); a path that is no directory and names an existing JAM base
// (its .jhr beside it) is that base too. A missing area is created (not its
// parent directories); an existing one is added to. The area is locked for
// the whole build; a lock that another program holds is waited for a few
// seconds.
//
// The first form reads the messages from a description ("-": standard
// input). The second generates MESSAGES messages of realistic echomail in
// the echo NORTH.GENERAL of zone 2, the same ones for the same SEED
// (default 1), and kills KILLS of them (default 0), chosen at random from
// those written so far and spread over the run, so that the area has gaps
// and, in a Squish base, free frames that later messages reuse.
//
// The description, line by line:
//
//   # comment                  (outside a message body)
//   @area TAG                  the echo tag: a *.MSG text holds an AREA:TAG line
//                              among the control lines at its front (a Squish
//                              or JAM base is the area and keeps no tag)
//   @zone N                    the zone of the system that keeps the area: a
//                              *.MSG file gets an INTL line when an address of
//                              its message is in another zone (default 0)
//   @message [NUMBER]          starts a message. Without NUMBER a new message,
//                              which the store numbers one above its highest;
//                              with NUMBER that message is replaced, or in a
//                              *.MSG area made when missing. A Squish base
//                              numbers its messages 1 to its count, so NUMBER
//                              may be at most one above the count there; in a
//                              JAM base NUMBER may be a killed message's (which
//                              gets a message again) or one above the highest.
//   From: name                 sender (at most 35 bytes kept)
//   To: name                   recipient (35)
//   Subject: text              subject (71)
//   Date: 02 Mar 94 14:07:09   date written (and arrived); the text is kept (19)
//   Origin: 2:5020/1042.3      sender's address
//   Destination: 2:5020/0      recipient's address
//   Kludge: MSGID: ...         a control line (byte 1 added); any number of them
//   Seen-by: 5020/1042 1043    a SEEN-BY line after the body; any number
//   Path: 5020/1042            a PATH control line after the seen-by lines; any number
//   Charset: CP866             the message's From, To, Subject and body, written
//                              in UTF-8 here, are stored in this charset (an
//                              iconv name); the kludges are stored as given, so
//                              a CHRS kludge names it. Without it every line
//                              is stored byte for byte as written
//   Body:                      every following line up to the next line that
//                              begins with '@' is a body line (blank lines at
//                              its end are dropped); a body line that begins
//                              with '@' is written with one more '@' in front
//   @kill NUMBER...            kills these messages, one after the other, by
//                              the numbers the area gives them at that point:
//                              a *.MSG area and a JAM base keep their numbers
//                              and have a gap, in a Squish base the later
//                              messages move down
//
// The kludges are a Squish frame's control text, and the control lines at
// the front of a *.MSG text (after the address lines that the store adds
// for the header's zones and points). The text is the body, the seen-by
// lines and the path lines, in this order, each line ended by a CR, and a
// NUL, as FidoNet software stores them. A JAM base keeps the kludges, the
// seen-by and the path lines in subfields of their own (they are handed to
// the store as control lines) and the body alone, without a NUL, as its text.
#include "areabuild/area_message.h"
#include "areabuild/description.h"
#include "areabuild/echomail.h"
#include "msgbase/msgbase.h"
#include "ascii.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

void build_failure(const std::string& what)
{
    std::fprintf(stderr, "areabuild: %s\n", what.c_str());
    std::exit(2);
}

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
        packed.time = static_cast<uint16_t>(((second / 2) & 31) | ((minute & 63) << 5) |
                                            ((hour & 31) << 11));
    }
    return packed;
}

namespace {

// The area being built.
struct AreaWriter {
    AreaHandle* area = nullptr;
    uint16_t kind = AREA_KIND_MSG;
    std::string name;      // the argument, for messages
    std::string area_tag;  // *.MSG only
    // The numbers of the messages this build wrote that are still there,
    // ascending (the generator's kills choose among them).
    std::vector<uint32_t> written;
};

const char* layer_error_text(int error)
{
    switch (error) {
    case MB_ERR_BAD_HANDLE: return "bad handle";
    case MB_ERR_IO: return "input/output error";
    case MB_ERR_NO_MEMORY: return "out of memory";
    case MB_ERR_WRITE: return "write error";
    case MB_ERR_NOT_FOUND: return "not found";
    case MB_ERR_DAMAGED: return "damaged chain";
    case MB_ERR_MESSAGES_OPEN: return "messages still open";
    default: return "error";
    }
}

// Before each call of the layer, so that a failure names its own cause.
void clear_layer_error()
{
    msgbase_error = MB_ERR_NONE;
    msgbase_errno = 0;
}

[[noreturn]] void layer_failure(const AreaWriter& writer, const std::string& what)
{
    std::string why = layer_error_text(msgbase_error);
    if (msgbase_errno != 0)
        why += std::string(": ") + std::strerror(msgbase_errno);
    build_failure(writer.name + ": " + what + " (" + why + ")");
}

void copy_field(char* field, size_t size, const std::string& text)
{
    std::memset(field, 0, size);
    text.copy(field, size - 1);
}

MessageHeader header_of(const AreaMessage& m)
{
    MessageHeader header = {};
    copy_field(header.sender, sizeof header.sender, m.from);
    copy_field(header.recipient, sizeof header.recipient, m.to);
    copy_field(header.subject, sizeof header.subject, m.subject);
    copy_field(header.text_date, sizeof header.text_date, m.date);
    header.origin = m.origin;
    header.destination = m.destination;
    header.written_at = parse_date(m.date);
    header.arrived_at = header.written_at;
    return header;
}

std::string control_text(const AreaWriter& writer, const AreaMessage& m)
{
    std::string control;
    if (writer.kind == AREA_KIND_MSG && !writer.area_tag.empty())
        control += "\x01" "AREA:" + writer.area_tag;
    for (const std::string& kludge : m.kludges)
        control += "\x01" + kludge;
    if (writer.kind == AREA_KIND_JAM) {
        for (const std::string& line : m.seen_by)
            control += "\x01SEEN-BY: " + line;
        for (const std::string& line : m.path)
            control += "\x01PATH: " + line;
    }
    return control;
}

std::string message_text(const AreaWriter& writer, const AreaMessage& m)
{
    std::string text;
    for (const std::string& line : m.body)
        text += line + "\r";
    if (writer.kind == AREA_KIND_JAM)
        return text;
    for (const std::string& line : m.seen_by)
        text += "SEEN-BY: " + line + "\r";
    for (const std::string& line : m.path)
        text += "\x01PATH: " + line + "\r";
    text += '\0';
    return text;
}

void note_written(AreaWriter* writer, uint32_t number)
{
    std::vector<uint32_t>& written = writer->written;
    if (written.empty() || written.back() < number) {
        written.push_back(number);
        return;
    }
    auto at = std::lower_bound(written.begin(), written.end(), number);
    if (*at != number)
        written.insert(at, number);
}

// A Squish base numbers its messages 1 to its count: a number beyond the
// next one would be written as the next one.
void check_squish_number(const AreaWriter& writer, uint32_t number)
{
    uint32_t count = writer.area->message_count;
    if (writer.kind == AREA_KIND_SQUISH && number > count && number - count > 1)
        build_failure(writer.name + ": message " + std::to_string(number) +
                      " cannot be written: the Squish base holds " + std::to_string(count) +
                      " messages");
}

void write_area_message(AreaWriter* writer, const AreaMessage& m)
{
    AreaHandle* area = writer->area;
    check_squish_number(*writer, m.number);
    const MessageHeader header = header_of(m);
    const std::string control = control_text(*writer, m);
    const std::string text = message_text(*writer, m);
    const std::string which = m.number == 0 ? "a new message" : "message " + std::to_string(m.number);

    clear_layer_error();
    MessageHandle* message = area->ops->open_message(area, MODE_CREATE, m.number);
    if (message == nullptr)
        layer_failure(*writer, "cannot create " + which);
    auto length = static_cast<uint32_t>(text.size());
    auto control_length = static_cast<uint32_t>(control.empty() ? 0 : control.size() + 1);
    int written = area->ops->write_message(message, 0, &header, text.data(), length, length,
                                           control_length, control.c_str());
    if (written != 0)
        layer_failure(*writer, "cannot write " + which);
    // A new Squish message gets its number, the last one, when it is written.
    uint32_t number = writer->kind != AREA_KIND_SQUISH ? area->current_message
                      : m.number != 0                   ? m.number
                                                        : area->message_count;
    clear_layer_error();
    if (area->ops->close_message(message) != 0)
        layer_failure(*writer, "cannot close " + which);
    note_written(writer, number);
}

void kill_area_message(AreaWriter* writer, uint32_t number)
{
    AreaHandle* area = writer->area;
    if (writer->kind == AREA_KIND_SQUISH && number > area->message_count)
        build_failure(writer->name + ": no message " + std::to_string(number) + " to kill");
    clear_layer_error();
    if (area->ops->kill_message(area, number) != 0)
        layer_failure(*writer, "cannot kill message " + std::to_string(number));
    std::vector<uint32_t>& written = writer->written;
    auto at = std::lower_bound(written.begin(), written.end(), number);
    if (at != written.end() && *at == number)
        at = written.erase(at);
    if (writer->kind == AREA_KIND_SQUISH)
        for (; at != written.end(); ++at)
            --*at;
}

void carry_out(AreaWriter* writer, const BuildStep& step)
{
    switch (step.kind) {
    case StepKind::WRITE:
        write_area_message(writer, step.message);
        break;
    case StepKind::KILL_NUMBERS:
        for (uint32_t number : step.numbers)
            kill_area_message(writer, number);
        break;
    case StepKind::KILL_WRITTEN:
        kill_area_message(writer, writer->written[step.position]);
        break;
    case StepKind::END:
        break;
    }
}

// A lock that another program holds is asked for again this often, this
// many times: a tosser or editor that holds it while it stores a message
// lets go within a few seconds.
constexpr useconds_t LOCK_RETRY_PAUSE_US = 50000;
constexpr int LOCK_RETRIES = 100;

// Locks the area, waiting up to about five seconds for a lock that another
// process holds; false when it stays held or the lock fails otherwise.
bool lock_waiting(AreaHandle* area)
{
    for (int attempt = 0;; ++attempt) {
        msgbase_errno = 0;
        if (area->ops->lock_area(area) == 0)
            return true;
        bool held_elsewhere = msgbase_errno == EAGAIN || msgbase_errno == EACCES;
        if (!held_elsewhere || attempt == LOCK_RETRIES)
            return false;
        usleep(LOCK_RETRY_PAUSE_US);
    }
}

// True when name ends in one of the four JAM extensions, any letter case.
bool has_jam_extension(const std::string& name)
{
    if (name.size() <= 4 || name[name.size() - 5] == '/')
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        c = ascii_lower(c);
    return tail == ".jhr" || tail == ".jdt" || tail == ".jdx" || tail == ".jlr";
}

bool is_directory(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The kind of the area an argument names, and the path its store opens.
std::string area_path(AreaWriter* writer, const std::string& argument)
{
    if (argument[0] == '$') {
        writer->kind = AREA_KIND_SQUISH;
        return argument.substr(1);
    }
    if (has_jam_extension(argument)) {
        writer->kind = AREA_KIND_JAM;
        return argument.substr(0, argument.size() - 4);
    }
    writer->kind = !is_directory(argument) && area_exists(AREA_KIND_JAM, argument.c_str()) != 0
                       ? AREA_KIND_JAM
                       : AREA_KIND_MSG;
    return argument;
}

void open_writer(AreaWriter* writer, const char* argument, uint16_t zone)
{
    writer->name = argument;
    LayerSettings settings = {0, zone, 0};
    open_layer(&settings);
    const std::string path = area_path(writer, argument);
    clear_layer_error();
    writer->area = open_area(path.c_str(), AREA_OPEN_OR_CREATE, writer->kind);
    if (writer->area == nullptr)
        layer_failure(*writer, "cannot open or create the area");
    clear_layer_error();
    if (!lock_waiting(writer->area))
        layer_failure(*writer, "cannot lock the area");
}

void close_writer(AreaWriter* writer)
{
    AreaHandle* area = writer->area;
    clear_layer_error();
    if (area->ops->unlock_area(area) != 0)
        layer_failure(*writer, "cannot unlock the area");
    clear_layer_error();
    if (area->ops->close_area(area) != 0)
        layer_failure(*writer, "cannot close the area");
    close_layer();
}

[[noreturn]] void usage()
{
    build_failure("usage: areabuild DESCRIPTION AREA-PATH\n"
                  "       areabuild -g MESSAGES [-s SEED] [-k KILLS] AREA-PATH");
}

uint64_t number_argument(const char* text)
{
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-')
        usage();
    return value;
}

}  // namespace

int main(int argc, char** argv)
{
    bool generate = false, tuned = false;
    EchomailSettings settings;
    int option;
    opterr = 0;
    while ((option = getopt(argc, argv, "g:s:k:")) != -1) {
        switch (option) {
        case 'g':
            generate = true;
            settings.messages = static_cast<uint32_t>(std::min<uint64_t>(number_argument(optarg), 0xFFFFFFFFu));
            break;
        case 's':
            tuned = true;
            settings.seed = number_argument(optarg);
            break;
        case 'k':
            tuned = true;
            settings.kills = static_cast<uint32_t>(std::min<uint64_t>(number_argument(optarg), 0xFFFFFFFFu));
            break;
        default: usage();
        }
    }
    if ((tuned && !generate) || argc - optind != (generate ? 1 : 2) || argv[argc - 1][0] == '\0')
        usage();

    AreaWriter writer;
    BuildStep step;
    if (generate) {
        EchomailGenerator generator;
        start_echomail(&generator, settings);
        open_writer(&writer, argv[optind], ECHOMAIL_ZONE);
        writer.area_tag = ECHOMAIL_AREA_TAG;
        do {
            next_echomail_step(&generator, writer.written.size(), &step);
            carry_out(&writer, step);
        } while (step.kind != StepKind::END);
    } else {
        DescriptionReader reader;
        open_description(&reader, argv[optind]);
        open_writer(&writer, argv[optind + 1], reader.zone);
        writer.area_tag = reader.area_tag;
        do {
            next_description_step(&reader, &step);
            carry_out(&writer, step);
        } while (step.kind != StepKind::END);
    }
    close_writer(&writer);
    return 0;
}
