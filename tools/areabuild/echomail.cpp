/*
 * Makes up a stream of echomail messages, with kills mixed in, from pseudo-random numbers.
 * start_echomail must run first: it resets the generator, seeds it from the settings and has the
 * table of Cyrillic words filled. Each call of next_echomail_step then yields one kill, one
 * message or the end. A message is put together by make_message, which draws a sender, a topic and
 * a style and lets the helpers add text, seen-by and path lines. They draw from the one random
 * state in the generator, so adding, removing or moving a draw changes what comes after it.
 */
#include "areabuild/echomail.h"

#include <cstdio>
#include <string>

const char ECHOMAIL_AREA_TAG[] = "NORTH.GENERAL";

namespace {

// ------------------------------------------------------------- randomness

// splitmix64: small, fast and the same everywhere.
uint64_t next_random(uint64_t* state)
{
    // The state only moves on by an odd constant, so it runs through all 64-bit values before it
    // repeats and any seed will do, 0 included; the lines below scramble a copy.
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Holds a pointer, not a state of its own, so each Dice made on the generator carries on the same
// sequence. skewed nests three draws, each bounded by the result of the one before plus 1: for n =
// 300 the first gives at most 299, and if it gives 40 the second lies in 0 to 40, so the result
// stays below n.
struct Dice {
    uint64_t* state;

    // A number in [0, n); 0 when n is 0.
    uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(next_random(state) % n); }
    uint32_t between(uint32_t low, uint32_t high) { return low + below(high - low + 1); }
    bool percent(uint32_t p) { return below(100) < p; }
    // A rank in [0, n), the small ranks far more likely than the large ones,
    // roughly as the words of a language are used.
    uint32_t skewed(uint32_t n) { return below(below(below(n) + 1) + 1); }
};

template <typename T, size_t N>
constexpr uint32_t count_of(const T (&)[N])
{
    return static_cast<uint32_t>(N);
}

// ------------------------------------------------------------- the words

// Roughly in order of how often they are used.
const char* const WORDS[] = {
    "the", "to", "and", "a", "of", "I", "is", "it", "in", "you", "that", "for", "on", "with",
    "not", "be", "have", "this", "but", "are", "my", "was", "as", "at", "if", "can", "so", "do",
    "all", "or", "we", "from", "will", "there", "what", "one", "just", "about", "they", "no",
    "me", "your", "an", "by", "has", "would", "when", "more", "node", "out", "up", "some", "get",
    "like", "then", "only", "which", "message", "know", "any", "think", "time", "also", "how",
    "here", "now", "use", "other", "mail", "than", "because", "been", "into", "work", "file",
    "system", "them", "should", "still", "good", "people", "echo", "could", "who", "see", "new",
    "very", "same", "much", "even", "program", "board", "modem", "line", "first", "make", "after",
    "want", "last", "why", "way", "well", "too", "where", "net", "must", "old", "does", "problem",
    "right", "need", "find", "look", "back", "never", "over", "two", "long", "each", "sure",
    "point", "many", "say", "always", "thing", "help", "read", "write", "call", "night", "version",
    "number", "answer", "again", "while", "before", "those", "day", "number", "these", "might",
    "take", "nodelist", "tosser", "mailer", "packet", "area", "config", "disk", "drive", "memory",
    "computer", "setting", "week", "month", "year", "phone", "connect", "speed", "better", "both",
    "every", "another", "without", "since", "little", "local", "next", "keep", "let", "through",
    "around", "reply", "users", "sysop", "message", "hub", "uplink", "link", "poll", "session",
    "transfer", "archive", "bundle", "inbound", "outbound", "directory", "batch", "script", "driver",
    "port", "baud", "carrier", "dial", "busy", "queue", "route", "routing", "netmail", "echomail",
    "moderator", "rules", "topic", "offtopic", "flame", "quote", "quoting", "tagline", "origin",
    "coordinator", "segment", "region", "zone", "address", "password", "session", "handshake",
    "protocol", "error", "errors", "crash", "hold", "direct", "attach", "request", "freq",
    "magic", "files", "upload", "download", "ratio", "access", "level", "menu", "door", "game",
    "screen", "colour", "terminal", "editor", "reader", "offline", "online", "cable", "noise",
    "interrupt", "serial", "buffer", "fossil", "shell", "kernel", "partition", "backup", "restore",
    "weekend", "morning", "evening", "tomorrow", "yesterday", "finally", "actually", "probably",
    "exactly", "really", "simply", "perhaps", "however", "although", "anyway", "otherwise",
    "strange", "broken", "working", "cheap", "expensive", "fast", "slow", "quiet", "loud",
    "compressor", "pointlist", "nodediff", "hatch", "ticker", "announce", "flag", "flags",
    "baudrate", "firmware", "upgrade", "downgrade", "install", "remove", "configure", "compile",
    "library", "source", "binary", "patch", "release", "beta", "alpha", "bug", "bugs", "feature",
    "manual", "documentation", "example", "question", "questions", "idea", "opinion", "advice",
    "trouble", "solution", "reason", "result", "difference", "experience", "price", "shop",
    "dealer", "friend", "neighbour", "brother", "station", "winter", "summer", "holiday",
    "kilobytes", "megabytes", "sector", "cluster", "controller", "jumper", "motherboard", "mouse",
    "keyboard", "printer", "monitor", "power", "supply", "fan", "noise", "heat", "lightning",
    "thunderstorm", "telephone", "exchange", "company", "bill", "tariff", "minute", "hour",
    "second", "semaphore", "mailbox", "netmailer", "fidonet", "othernet", "gateway", "internet",
};

const char* const FIRST_NAMES[] = {
    "Ilse", "Tomas", "Mart", "Anneli", "Juri", "Kaja", "Priit", "Liis", "Oskar", "Maret",
    "Viktor", "Helmi", "Rein", "Tiina", "Andres", "Sirje", "Kalev", "Eha", "Boris", "Olga",
    "Henrik", "Greta", "Arvo", "Ene", "Lauri", "Piret", "Mihkel", "Urve", "Sten", "Hille",
};

const char* const SURNAMES[] = {
    "Varga", "Reiner", "Kolk", "Tamm", "Saar", "Sepp", "Mets", "Rebane", "Ilves", "Kask",
    "Lepik", "Kukk", "Parn", "Koppel", "Raud", "Vaher", "Lill", "Kuusk", "Jarv", "Kivi",
    "Orav", "Laur", "Toom", "Aasa", "Ploom", "Sild", "Roos", "Karu", "Luik", "Hunt",
};

const uint16_t NETS[] = {5020, 5030, 450, 461, 4641, 5054, 5010, 463};

const char* const PROGRAMS[] = {
    "Lantern 1.20", "Quillpad 3.02", "Tidewrite 2.51", "Ferret/386 1.7", "Moorpost 0.99b",
    "Ledger+ 2.10", "Kettle 4.0", "Beacon/2 1.03",
};

const char* const TOPICS[] = {
    "Moving the echo base to Squish", "Nodelist segment for March", "Modem drops carrier at night",
    "Which tosser for a point?", "Echo rules, once more", "Cheap hard disks at the market",
    "Mailer hangs after the handshake", "Zone 2 routing changes", "Lightning and phone lines",
    "Best offline reader", "Old BBS software", "Packet passwords", "New hub for net 5030",
    "Fossil driver settings", "Thunderstorm last night", "Compressors compared", "Lost netmail",
    "Upgrading the motherboard", "Phone tariffs again", "Weekend meeting of the sysops",
    "Freq does not work", "Colours in the editor", "Bad sectors on drive C", "Tic files and hatching",
    "Pointlist format", "Quoting style", "Second line for the node", "Flags in the nodelist",
    "Moderator wanted", "Summer holiday, the node is down",
};

const char* const BBS_WORDS[] = {
    "Harbour", "Light", "North", "Marsh", "Lantern", "Granite", "Bay", "Pine", "Iron", "Station",
    "Winter", "Gull", "Tower", "Bridge", "Stone", "Amber", "Fox", "Hill", "Mill", "River",
};

const char* const CITIES[] = {"Tallinn", "Tartu", "Narva", "Parnu", "Riga", "Helsinki", "Turku", "Pskov"};

const char* const COMMANDS[] = {
    "ATZ", "AT&F&C1&D2", "ATS0=1", "CONNECT 28800/ARQ/V34/LAPM/V42BIS", "NO CARRIER", "BUSY",
    "Address 2:5020/1042", "Inbound C:\\FIDO\\INBOUND", "Outbound C:\\FIDO\\OUT", "Baud 38400",
    "Port 2", "LockBaud", "Include C:\\FIDO\\AREAS.CFG", "Password secret", "Packer ARJ a -e %a %f",
};

// Cyrillic words in CP866, made once from a fixed seed: the same for every build.
constexpr uint32_t CYRILLIC_WORD_COUNT = 240;
// The longest word has 7 + 1 + 2 = 10 letters, which with the closing zero fits in 12 bytes.
char cyrillic_words[CYRILLIC_WORD_COUNT][12];

void make_cyrillic_words()
{
    // A made word has at least one letter and no letter is 0, so a first byte other than 0 means
    // that the table is filled.
    if (cyrillic_words[0][0] != 0)
        return;
    // A state apart from the generator's, so the seed in the settings does not affect the words
    // and making them uses up none of its draws.
    uint64_t state = 866;
    Dice dice{&state};
    for (auto& word : cyrillic_words) {
        uint32_t length = dice.skewed(8) + 1 + dice.below(3);
        for (uint32_t i = 0; i < length; ++i) {
            uint32_t letter = dice.below(32);
            // The 32 lower-case letters lie in two runs in CP866, 0xA0 to 0xAF and 0xE0 to 0xEF:
            // letter 15 becomes 0xAF and letter 16 becomes 0xE0.
            word[i] = static_cast<char>(letter < 16 ? 0xA0 + letter : 0xE0 + letter - 16);
        }
        word[length] = 0;
    }
}

// Makes the first letter of a word in upper case (ASCII or CP866).
void capitalise(std::string* text, size_t at)
{
    // Through unsigned char, since a plain char may be signed and bytes from 0x80 up would then be
    // negative. The two runs of small letters have their capitals at different distances: 0xA0
    // goes to 0x80, 0xE0 to 0x90. Anything else, such as a digit, stays.
    auto c = static_cast<unsigned char>((*text)[at]);
    if (c >= 'a' && c <= 'z')
        (*text)[at] = static_cast<char>(c - 'a' + 'A');
    else if (c >= 0xA0 && c <= 0xAF)
        (*text)[at] = static_cast<char>(c - 0x20);
    else if (c >= 0xE0 && c <= 0xEF)
        (*text)[at] = static_cast<char>(c - 0x50);
}

// ------------------------------------------------------------- the people

struct Person {
    std::string name;
    std::string first_name;
    std::string initials;
    NetAddress address;
    const char* program;
};

// Everything follows from the index without a draw, so a person keeps name, address and program
// through the whole build.
Person person(uint32_t p)
{
    Person who;
    who.first_name = FIRST_NAMES[p % count_of(FIRST_NAMES)];
    // The 30 first names repeat every 30 people, and p / 30 then moves the surname on by one: 1
    // and 31 share a first name but take surnames 7 and 8. The 300 people make_message draws from
    // thus all have different names.
    const char* surname = SURNAMES[(p / count_of(FIRST_NAMES) + p * 7) % count_of(SURNAMES)];
    who.name = who.first_name + " " + surname;
    who.initials = std::string(1, who.first_name[0]) + surname[0];
    uint32_t net_index = p % count_of(NETS);
    // One person in five is a point. Index 10 gets net 450, node 1 + 370 = 371 and point 1 + 1 =
    // 2.
    who.address = {ECHOMAIL_ZONE, NETS[net_index],
                   static_cast<uint16_t>(1 + (p * 37) % 999),
                   static_cast<uint16_t>(p % 5 == 0 ? 1 + p % 9 : 0)};
    who.program = PROGRAMS[p % count_of(PROGRAMS)];
    return who;
}

std::string address_text(const NetAddress& a)
{
    char text[40];
    if (a.point != 0)
        std::snprintf(text, sizeof text, "%u:%u/%u.%u", a.zone, a.net, a.node, a.point);
    else
        std::snprintf(text, sizeof text, "%u:%u/%u", a.zone, a.net, a.node);
    return text;
}

// ------------------------------------------------------------- the text

struct Style {
    bool cyrillic;
    bool one_line_paragraphs;  // whole paragraphs as one line, as many editors write them
    uint32_t width;            // the wrap width otherwise
};

std::string odd_token(Dice& dice)
{
    char text[40];
    switch (dice.below(5)) {
    case 0: std::snprintf(text, sizeof text, "%u", dice.between(2, 57600)); break;
    case 1: std::snprintf(text, sizeof text, "2:%u/%u", NETS[dice.below(count_of(NETS))], dice.between(1, 999)); break;
    case 2: std::snprintf(text, sizeof text, "NODEDIFF.A%02u", dice.below(100)); break;
    case 3: std::snprintf(text, sizeof text, "v%u.%02u", dice.between(1, 4), dice.below(100)); break;
    default: std::snprintf(text, sizeof text, "%uk", 1u << dice.between(4, 11)); break;
    }
    return text;
}

void add_sentence(Dice& dice, const Style& style, std::string* text)
{
    if (!text->empty())
        *text += ' ';
    // Kept so that the first letter of this sentence is capitalised, not that of the whole text;
    // at least four words follow, so there is a character at start.
    size_t start = text->size();
    uint32_t words = dice.between(4, 19);
    for (uint32_t i = 0; i < words; ++i) {
        if (i > 0)
            *text += dice.percent(10) ? ", " : " ";
        if (dice.percent(2))
            *text += odd_token(dice);
        else if (style.cyrillic && !dice.percent(10))
            *text += cyrillic_words[dice.skewed(CYRILLIC_WORD_COUNT)];
        else
            *text += WORDS[dice.skewed(count_of(WORDS))];
    }
    capitalise(text, start);
    uint32_t end = dice.below(100);
    *text += end < 78 ? "." : end < 93 ? "?" : "!";
}

std::string paragraph(Dice& dice, const Style& style)
{
    std::string text;
    uint32_t sentences = dice.between(2, 10);
    for (uint32_t i = 0; i < sentences; ++i)
        add_sentence(dice, style, &text);
    return text;
}

// Breaks text into lines of at most width bytes (after prefix) at blanks.
void add_wrapped(const std::string& text, const std::string& prefix, uint32_t width,
                 std::vector<std::string>* lines)
{
    // width must be above 0, or at would never move on. An empty text adds no line.
    size_t at = 0;
    while (at < text.size()) {
        size_t end = at + width;
        if (end >= text.size()) {
            end = text.size();
        } else {
            // Searching back from end itself lets a blank just past the full width count: "abc def
            // ghi" at width 7 gives "abc def" and "ghi". A word longer than width is cut, which
            // splits no character because the text made here has one byte for each.
            size_t blank = text.rfind(' ', end);
            end = blank != std::string::npos && blank > at ? blank : end;
        }
        lines->push_back(prefix + text.substr(at, end - at));
        at = end;
        while (at < text.size() && text[at] == ' ')
            ++at;
    }
}

void add_paragraph(Dice& dice, const Style& style, std::vector<std::string>* body)
{
    std::string text = paragraph(dice, style);
    if (style.one_line_paragraphs)
        body->push_back(text);
    else
        add_wrapped(text, "", style.width, body);
}

void add_quote(Dice& dice, const Style& style, const std::string& initials,
               std::vector<std::string>* body)
{
    std::string text;
    uint32_t sentences = dice.between(1, 3);
    for (uint32_t i = 0; i < sentences; ++i)
        add_sentence(dice, style, &text);
    // A quote is wrapped even when the style has one-line paragraphs, since each of its lines
    // needs the prefix. Its text is new, not taken from an earlier message.
    add_wrapped(text, " " + initials + "> ", 66, body);
}

void add_listing(Dice& dice, std::vector<std::string>* body)
{
    uint32_t lines = dice.between(2, 8);
    for (uint32_t i = 0; i < lines; ++i)
        body->push_back(std::string("  ") + COMMANDS[dice.below(count_of(COMMANDS))]);
}

std::string bbs_name(uint32_t p)
{
    // The two words never coincide: their indexes differ by 6p + 3, which is odd, while the list
    // has 20 entries. A list of odd length could break this.
    std::string name = BBS_WORDS[p % count_of(BBS_WORDS)];
    name += ' ';
    name += BBS_WORDS[(p * 7 + 3) % count_of(BBS_WORDS)];
    name += " BBS, ";
    name += CITIES[(p / 3) % count_of(CITIES)];
    return name;
}

// The seen-by lines: the echo's links, a few more or fewer each time, and
// the sender; each line names a net before its first node there, as in
// "5020/1042 1043 5030/7".
void add_seen_by(Dice& dice, const NetAddress& from, std::vector<std::string>* lines)
{
    std::string line;
    uint32_t line_net = 0;
    auto add = [&](uint32_t net, uint32_t node) {
        std::string item = std::to_string(node);
        bool new_net = line.empty() || net != line_net;
        if (new_net)
            item = std::to_string(net) + "/" + item;
        // The item that does not fit opens the next line and has to name its net again there; the
        // item of a new net already does.
        if (!line.empty() && line.size() + 1 + item.size() > 66) {
            lines->push_back(line);
            line.clear();
            if (!new_net)
                item = std::to_string(net) + "/" + item;
        }
        if (!line.empty())
            line += ' ';
        line += item;
        line_net = net;
    };
    for (uint32_t n = 0; n < count_of(NETS); ++n) {
        uint32_t nodes = dice.below(n < 2 ? 14 : 5);
        uint32_t node = 0;
        for (uint32_t i = 0; i < nodes; ++i) {
            // Each step is at least 1, so the nodes of a net rise and none is drawn twice.
            node += 1 + dice.skewed(200);
            add(NETS[n], node);
        }
    }
    add(from.net, from.node);
    lines->push_back(line);
}

void add_path(Dice& dice, const NetAddress& from, std::vector<std::string>* lines)
{
    // The path starts at the sender's own node; the up to three hops after it are drawn afresh and
    // not matched with the seen-by lines.
    std::string path = std::to_string(from.net) + "/" + std::to_string(from.node);
    uint32_t hops = dice.below(4);
    for (uint32_t i = 0; i < hops; ++i)
        path += " " + std::to_string(NETS[dice.below(count_of(NETS))]) + "/" +
                std::to_string(dice.between(1, 20));
    lines->push_back(path);
}

// "DD Mon YY  HH:MM:SS" for a number of minutes after 1 January 1995.
std::string date_text(uint32_t minutes, uint32_t seconds)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // minutes = 86525 is 60 days and 125 minutes: January takes 31 days and February 28, which
    // leaves 1, so the text begins "02 Mar 95  02:05".
    uint32_t days = minutes / 1440;
    uint32_t year = 1995;
    for (;;) {
        uint32_t in_year = (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 366 : 365;
        if (days < in_year)
            break;
        days -= in_year;
        ++year;
    }
    bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    const uint32_t lengths[] = {31, leap ? 29u : 28u, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    uint32_t month = 0;
    // days is now less than the length of the year, so this stops within the twelve months, as
    // long as both leap year tests agree.
    while (days >= lengths[month])
        days -= lengths[month++];
    char text[32];
    std::snprintf(text, sizeof text, "%02u %s %02u  %02u:%02u:%02u", days + 1, months[month],
                  year % 100, minutes / 60 % 24, minutes % 60, seconds);
    return text;
}

void make_message(EchomailGenerator* g, AreaMessage* m)
{
    Dice dice{&g->random_state};
    uint32_t from_index = dice.skewed(300);
    Person from = person(from_index);
    // The first message cannot be a reply, as no topic has been used yet.
    bool reply = g->written > 0 && dice.percent(60);
    uint32_t topic = reply ? g->recent_topics[dice.below(8)] : dice.below(count_of(TOPICS));
    // recent_topics is used as a ring of the last eight topics. written does not count this
    // message yet, so it gives its slot: message 0 and message 8 share slot 0. A reply stores its
    // topic again, which keeps a thread going.
    g->recent_topics[g->written % 8] = topic;
    // A new topic goes to "All", so person 0 is a filler here that nothing below uses.
    Person to = person(reply ? dice.skewed(300) : 0);

    *m = AreaMessage{};
    m->from = from.name;
    m->to = reply ? to.name : "All";
    m->subject = std::string(reply ? "Re: " : "") + TOPICS[topic];
    // At least one minute passes between messages, so the dates rise in the order of writing.
    g->minutes += 1 + dice.below(45);
    m->date = date_text(g->minutes, dice.below(60));
    m->origin = from.address;
    m->destination = {ECHOMAIL_ZONE, from.address.net, 0, 0};

    Style style;
    style.cyrillic = dice.percent(8);
    style.one_line_paragraphs = dice.percent(45);
    style.width = dice.between(60, 76);

    char serial[16];
    g->serial += 1 + dice.below(5000);
    std::snprintf(serial, sizeof serial, "%08x", g->serial);
    m->kludges.push_back("MSGID: " + address_text(from.address) + " " + serial);
    if (reply) {
        // A random number, not the serial from an earlier message's MSGID.
        std::snprintf(serial, sizeof serial, "%08x", static_cast<uint32_t>(next_random(&g->random_state)));
        m->kludges.push_back("REPLY: " + address_text(to.address) + " " + serial);
    }
    m->kludges.push_back(std::string("PID: ") + from.program);
    // The kludge must agree with the bytes of the text: a Cyrillic message is always marked as
    // CP866, while the others are plain ASCII and can go with or without a mark.
    if (style.cyrillic)
        m->kludges.push_back("CHRS: CP866 2");
    else if (dice.percent(50))
        m->kludges.push_back("CHRS: IBM437 2");
    if (dice.percent(30))
        m->kludges.push_back("TZUTC: 0200");

    if (style.cyrillic)
        m->body.push_back(std::string("\x8F\xE0\xA8\xA2\xA5\xE2, ") + (reply ? to.first_name : "All") + "!");
    else
        m->body.push_back(reply ? "Hello " + to.first_name + "!" : "Hello All!");
    m->body.push_back("");

    uint32_t rounds = reply ? dice.between(1, 3) : 0;
    for (uint32_t r = 0; r < rounds; ++r) {
        add_quote(dice, style, to.initials, &m->body);
        m->body.push_back("");
        uint32_t answers = dice.between(1, 2);
        for (uint32_t a = 0; a < answers; ++a) {
            add_paragraph(dice, style, &m->body);
            m->body.push_back("");
        }
    }
    // About 25 messages in 1000 become very long, with 30 to 110 paragraphs here; the rest get at
    // most 8.
    uint32_t paragraphs = dice.below(1000) < 25 ? dice.between(30, 110) : dice.between(reply ? 1 : 2, 8);
    for (uint32_t p = 0; p < paragraphs; ++p) {
        add_paragraph(dice, style, &m->body);
        m->body.push_back("");
        if (dice.percent(3)) {
            add_listing(dice, &m->body);
            m->body.push_back("");
        }
    }
    m->body.push_back(dice.percent(50) ? from.first_name : "Regards, " + from.first_name);
    m->body.push_back("");
    m->body.push_back(std::string("--- ") + from.program);
    m->body.push_back(" * Origin: " + bbs_name(from_index) + " (" + address_text(from.address) + ")");

    add_seen_by(dice, from.address, &m->seen_by);
    add_path(dice, from.address, &m->path);
}

}  // namespace

void start_echomail(EchomailGenerator* generator, const EchomailSettings& settings)
{
    *generator = EchomailGenerator{};
    generator->settings = settings;
    generator->random_state = settings.seed;
    make_cyrillic_words();
}

// written_left must be the current number of this build's messages that are still there, since the
// position of a kill is drawn below it. Only the parts of step that belong to its kind are set;
// the others may hold older values.
void next_echomail_step(EchomailGenerator* g, size_t written_left, BuildStep* step)
{
    const EchomailSettings& s = g->settings;
    // Kills due so far: the share of all kills that the messages written so
    // far stand for.
    uint64_t due = s.messages == 0 ? 0 : uint64_t{g->written} * s.kills / s.messages;
    // With 10 messages and 4 kills, due is 1 after 3 messages, 2 after 5, 3 after 8 and 4 after
    // 10, so the kills are spread over the build and the last ones come before END.
    while (g->kills_made < due) {
        // Counted before the test below, so that a kill that finds no message left is dropped
        // instead of being tried for ever.
        ++g->kills_made;
        if (written_left == 0)
            continue;
        Dice dice{&g->random_state};
        step->kind = StepKind::KILL_WRITTEN;
        step->position = dice.below(static_cast<uint32_t>(written_left));
        return;
    }
    if (g->written == s.messages) {
        step->kind = StepKind::END;
        return;
    }
    step->kind = StepKind::WRITE;
    make_message(g, &step->message);
    ++g->written;
}
