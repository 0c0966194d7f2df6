/*
 * Turns the text of an area description into build steps, handed out one per call.
 * open_description must come first: it picks the input, takes the lines that apply to the area as
 * a whole and stops at the first message or kill. That line is put back, so that
 * next_description_step meets it again and passes it to the parser for its kind. Lines come in
 * through read_line, which keeps the count that error messages quote, and whatever cannot be
 * understood ends the program.
 */
#include "areabuild/description.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <iostream>

namespace {

// The number given is that of the last line taken from the stream, so an error found after a whole
// message was read points at its end.
[[noreturn]] void description_failure(const DescriptionReader& reader, const std::string& what)
{
    build_failure(reader.name + ":" + std::to_string(reader.line_number) + ": " + what);
}

// The next line without its line end (a CR before the line feed too, so a
// description written with CR LF reads the same); false at the end.
bool read_line(DescriptionReader* reader, std::string* line)
{
    // A line that was put back was counted when it was first read, so line_number stays as it is
    // here.
    if (reader->have_pending) {
        reader->have_pending = false;
        *line = reader->pending;
        return true;
    }
    if (!std::getline(*reader->in, *line))
        return false;
    ++reader->line_number;
    if (!line->empty() && line->back() == '\r')
        line->pop_back();
    return true;
}

void push_back_line(DescriptionReader* reader, const std::string& line)
{
    reader->pending = line;
    reader->have_pending = true;
}

// A line that starts with "@@" is body text whose first character is a real '@', so it does not
// end a message.
bool is_directive(const std::string& line)
{
    return !line.empty() && line[0] == '@' && line.compare(0, 2, "@@") != 0;
}

bool ignorable(const std::string& line)
{
    return line.empty() || line[0] == '#';
}

// When line begins with name, the rest after the blanks that follow it.
bool take_field(const std::string& line, const char* name, std::string* value)
{
    // Only the beginning is compared, so "@messages" also matches "@message";
    // next_description_step looks at the character that follows for that reason.
    size_t n = std::strlen(name);
    if (line.compare(0, n, name) != 0)
        return false;
    size_t start = line.find_first_not_of(' ', n);
    *value = start == std::string::npos ? "" : line.substr(start);
    return true;
}

// A decimal number that fills the whole text and fits in 32 bits.
bool parse_number(const std::string& text, uint32_t* number)
{
    // strtoull would accept leading blanks and a sign, and would turn "-1" into a huge number, so
    // anything but digits is refused first.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would be
    // taken for a new one.
    errno = 0;
    unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || value > 0xFFFFFFFFull)
        return false;
    *number = static_cast<uint32_t>(value);
    return true;
}

// zone:net/node.point, each part but net/node optional.
NetAddress parse_address(const DescriptionReader& reader, const std::string& text)
{
    unsigned zone = 0, net = 0, node = 0, point = 0;
    char rest = 0;
    // For "5020/1042" the first scan stops at the missing ':' with 5020 already in zone, so zone
    // is cleared before the second scan reads net 5020 and node 1042, and it stays 0.
    bool full = std::sscanf(text.c_str(), "%u:%u/%u.%u%c", &zone, &net, &node, &point, &rest) >= 3;
    if (!full) {
        zone = 0;
        point = 0;
        if (std::sscanf(text.c_str(), "%u/%u.%u%c", &net, &node, &point, &rest) < 2)
            description_failure(reader, "not an address: " + text);
    }
    // Checked before the casts, which would cut 65536 down to 0.
    if (rest != 0 || zone > 0xFFFF || net > 0xFFFF || node > 0xFFFF || point > 0xFFFF)
        description_failure(reader, "not an address: " + text);
    return {static_cast<uint16_t>(zone), static_cast<uint16_t>(net), static_cast<uint16_t>(node),
            static_cast<uint16_t>(point)};
}

// text (UTF-8) in the charset iconv opened as to_charset; the build fails on
// a character that charset cannot hold.
std::string in_charset(const DescriptionReader& reader, iconv_t to_charset, const std::string& text)
{
    std::string out(4 * text.size() + 16, '\0');
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    char* at = out.data();
    size_t room = out.size();
    // One descriptor serves all the texts of a message, so each conversion starts by putting it
    // back in its initial state.
    iconv(to_charset, nullptr, nullptr, nullptr, nullptr);
    // The second call, without input, writes whatever closing sequence a charset with shift states
    // needs; too little room in out would fail here as well.
    if (iconv(to_charset, &in, &in_left, &at, &room) == static_cast<size_t>(-1) ||
        iconv(to_charset, nullptr, nullptr, &at, &room) == static_cast<size_t>(-1))
        description_failure(reader, "cannot be written in the message's charset: " + text);
    out.resize(static_cast<size_t>(at - out.data()));
    return out;
}

// A message with a Charset line: its names, subject and body, written in
// UTF-8 in the description, are stored in that charset.
void convert_message(const DescriptionReader& reader, const std::string& charset, AreaMessage* m)
{
    iconv_t to_charset = iconv_open(charset.c_str(), "UTF-8");
    if (to_charset == reinterpret_cast<iconv_t>(-1))
        description_failure(reader, "no such charset: " + charset);
    for (std::string* text : {&m->from, &m->to, &m->subject})
        *text = in_charset(reader, to_charset, *text);
    for (std::string& line : m->body)
        line = in_charset(reader, to_charset, line);
    iconv_close(to_charset);
}

// One header line of a message; false on "Body:", which starts the body.
bool read_field(const DescriptionReader& reader, AreaMessage* m, std::string* charset,
                const std::string& line)
{
    // A repeated Kludge, Seen-by or Path line adds to its list, while for the other fields the
    // last one counts.
    std::string v;
    if (take_field(line, "From:", &v)) m->from = v;
    else if (take_field(line, "To:", &v)) m->to = v;
    else if (take_field(line, "Subject:", &v)) m->subject = v;
    else if (take_field(line, "Date:", &v)) m->date = v;
    else if (take_field(line, "Origin:", &v)) m->origin = parse_address(reader, v);
    else if (take_field(line, "Destination:", &v)) m->destination = parse_address(reader, v);
    else if (take_field(line, "Kludge:", &v)) m->kludges.push_back(v);
    else if (take_field(line, "Seen-by:", &v)) m->seen_by.push_back(v);
    else if (take_field(line, "Path:", &v)) m->path.push_back(v);
    else if (take_field(line, "Charset:", &v)) *charset = v;
    else if (line == "Body:") return false;
    else if (!ignorable(line)) description_failure(reader, "unknown line: " + line);
    return true;
}

// The message that "@message [NUMBER]" starts, up to the next directive.
void read_message(DescriptionReader* reader, const std::string& argument, BuildStep* step)
{
    step->kind = StepKind::WRITE;
    step->message = AreaMessage{};
    AreaMessage& m = step->message;
    if (!argument.empty() && !parse_number(argument, &m.number))
        description_failure(*reader, "not a message number: " + argument);
    std::string line;
    std::string charset;
    bool in_body = false;
    while (read_line(reader, &line)) {
        if (is_directive(line)) {
            push_back_line(reader, line);
            break;
        }
        // "@@kill" becomes the body line "@kill"; blank lines and lines with '#' are kept in a
        // body, though they are skipped among the header lines.
        if (in_body)
            m.body.push_back(line.compare(0, 2, "@@") == 0 ? line.substr(1) : line);
        else
            in_body = !read_field(*reader, &m, &charset, line);
    }
    while (!m.body.empty() && m.body.back().empty())
        m.body.pop_back();  // the blank lines before the next directive
    // Done once the message is complete, because the Charset line may come after the fields it
    // applies to; without one the bytes stay as they were read.
    if (!charset.empty())
        convert_message(*reader, charset, &m);
}

void read_kill(const DescriptionReader& reader, const std::string& argument, BuildStep* step)
{
    step->kind = StepKind::KILL_NUMBERS;
    step->numbers.clear();
    size_t at = 0;
    while ((at = argument.find_first_not_of(' ', at)) != std::string::npos) {
        size_t end = argument.find(' ', at);
        std::string word = argument.substr(at, end == std::string::npos ? end : end - at);
        uint32_t number;
        // 0 stands for a message that has no number yet, so it cannot be killed.
        if (!parse_number(word, &number) || number == 0)
            description_failure(reader, "not a message number: " + word);
        step->numbers.push_back(number);
        // After the last word end is npos, from where the next search finds nothing and the loop
        // ends.
        at = end;
    }
    if (step->numbers.empty())
        description_failure(reader, "@kill names no message");
}

}  // namespace

void open_description(DescriptionReader* reader, const char* name)
{
    reader->name = name;
    if (std::strcmp(name, "-") == 0) {
        reader->in = &std::cin;
        reader->name = "standard input";
    } else {
        reader->file.open(name, std::ios::binary);
        if (!reader->file)
            build_failure(std::string("cannot read ") + name + " (" + std::strerror(errno) + ")");
        // in now points into the reader itself, which must therefore not be moved while it is in
        // use.
        reader->in = &reader->file;
    }
    std::string line, value;
    while (read_line(reader, &line)) {
        if (take_field(line, "@area", &value)) {
            reader->area_tag = value;
        } else if (take_field(line, "@zone", &value)) {
            uint32_t zone;
            if (!parse_number(value, &zone) || zone > 0xFFFF)
                description_failure(*reader, "not a zone: " + value);
            reader->zone = static_cast<uint16_t>(zone);
        } else if (line.rfind("@message", 0) == 0 || line.rfind("@kill", 0) == 0) {
            push_back_line(reader, line);
            return;
        } else if (!ignorable(line)) {
            description_failure(*reader, "text before the first @message: " + line);
        }
    }
}

void next_description_step(DescriptionReader* reader, BuildStep* step)
{
    std::string line, argument;
    while (read_line(reader, &line)) {
        if (take_field(line, "@message", &argument) && (line.size() == 8 || line[8] == ' ')) {
            read_message(reader, argument, step);
            return;
        }
        if (take_field(line, "@kill", &argument) && (line.size() == 5 || line[5] == ' ')) {
            read_kill(*reader, argument, step);
            return;
        }
        if (line.rfind("@area", 0) == 0 || line.rfind("@zone", 0) == 0)
            description_failure(*reader, line.substr(0, 5) + " must come before the first @message");
        if (!ignorable(line))
            description_failure(*reader, "unknown line: " + line);
    }
    step->kind = StepKind::END;
}
