// Squish and JAM bases end to end, beside *.MSG areas: the same messages
// give the same lines in all three kinds, a '$' area is named with its '$',
// damaged bases are reported and passed over, and a search leaves a sound
// base as it was.
#include "driver/e2e.h"
#include "support/jam_fixture.h"
#include "support/squish_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace {

// One echomail message in the parts that the two kinds store differently.
struct Echo {
    std::vector<std::string> kludges;
    std::string body;
    std::vector<std::string> seen_by;
    std::vector<std::string> path;
};

// The kludges at the front of the *.MSG text, after the AREA: line.
MsgDescription msg_message(const Echo& e)
{
    return {.area_tag = "NORTH.TECH", .kludges = e.kludges, .body = e.body, .seen_by = e.seen_by,
            .path = e.path};
}

// The kludges in the frame's control text; the tail and the NUL in the text.
SquishFixtureMessage squish_message(const Echo& e)
{
    std::string control;
    for (const std::string& k : e.kludges)
        control += "\x01" + k;
    std::string text = e.body;
    for (const std::string& s : e.seen_by)
        text += "SEEN-BY: " + s + "\r";
    for (const std::string& p : e.path)
        text += "\x01PATH: " + p + "\r";
    return fixture_message(text + std::string(1, '\0'), control + std::string(1, '\0'));
}

// The kludges, the seen-by and the path lines in subfields of their own;
// the text is the body alone.
JamFixtureMessage jam_message(const Echo& e)
{
    JamFixtureMessage m = jam_fixture_message(e.body);
    const std::pair<const char*, uint16_t> kinds[] = {
        {"MSGID: ", jam_ids::MSGID}, {"REPLY: ", jam_ids::REPLYID}, {"PID: ", jam_ids::PID}};
    for (const std::string& k : e.kludges) {
        JamFixtureSubfield sub = {jam_ids::FTSKLUDGE, k};
        for (const auto& [prefix, id] : kinds) {
            if (k.rfind(prefix, 0) == 0)
                sub = {id, k.substr(std::string(prefix).size())};
        }
        m.subfields.push_back(sub);
    }
    for (const std::string& s : e.seen_by)
        m.subfields.push_back({jam_ids::SEENBY2D, s});
    for (const std::string& p : e.path)
        m.subfields.push_back({jam_ids::PATH2D, p});
    return m;
}

std::string long_body()
{
    std::string body = "Hello All!\r\r";
    for (int i = 0; body.size() < 20000; ++i)
        body += "line " + std::to_string(i) + " of a long message about the nodelist and modems\r";
    return body + "the last word of the long message\r";
}

class BothKinds : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::vector<std::string> seen = {"5020/0 1042 1100", "5030/12"};
        const std::vector<std::string> path = {"5020/1042 0"};
        const std::vector<Echo> echoes = {
            {{"MSGID: 2:5020/1042 2d5e0a11", "PID: Lantern 1.20"},
             "Hello All!\r\rThe modem drops the carrier every night.\r\x01" "FLAGS inside\r"
             "--- Lantern 1.20\r * Origin: Harbour Light (2:5020/1042)\r",
             seen, path},
            {{"MSGID: 2:5030/12 00000001", "REPLY: 2:5020/1042 2d5e0a11"},
             "Hello Ilse!\r\r IV> The modem drops the carrier every night.\r\r"
             "Set the modem to answer after two rings and the carrier stays, I had the same "
             "trouble with my modem last winter and it took me weeks to find the setting.\r"
             "--- Tidewrite 2.51\r * Origin: Granite Bay (2:5030/12)\r",
             seen, path},
            {{"MSGID: 2:5020/0 77"}, long_body(), seen, path},
            {{}, "No kludges here: the modem works.\r", {}, {}},
        };
        write_area(msg_area, {});
        SquishFixture fixture;
        JamFixture jam_fixture;
        for (size_t i = 0; i < echoes.size(); ++i) {
            write_msg_file(msg_area + "/" + std::to_string(i + 1) + ".msg", msg_message(echoes[i]));
            fixture.messages.push_back(squish_message(echoes[i]));
            jam_fixture.messages.push_back(jam_message(echoes[i]));
            jam_lengths.push_back(echoes[i].body.size());
        }
        write_squish_base(squish_base, fixture);
        write_jam_base(jam_base, jam_fixture);
    }
    TempDir dir;
    std::string msg_area = dir.file("tech");
    std::string squish_base = dir.file("tech_sq");
    std::string jam_base = dir.file("tech_jam");
    std::vector<size_t> jam_lengths;  // message 1 first
};

const std::vector<std::vector<std::string>> OPTION_SETS = {
    {"modem"},          {"-n", "modem"},         {"-b", "-i", "MODEM"},
    {"-v", "-n", "e"},  {"-w", "-c", "modem"},   {"-x", "Hello All!"},
    {"-n", "-C", "carrier"}, {"-n", "\\(modem\\).*\\1"}, {"-n", "long message\\|\\^A"},
    {"-n", "-A", "2", "line 14[0-9]"}, {"-n", "last word"}, {"-c", "SEEN-BY\\|PATH"},
};

TEST_F(BothKinds, SameLines)
{
    for (const std::vector<std::string>& options : OPTION_SETS) {
        std::vector<std::string> msg_args = options, squish_args = options;
        msg_args.push_back(msg_area);
        squish_args.push_back("$" + squish_base);
        ProgramResult from_msg = run_moorsift(msg_args);
        ProgramResult from_squish = run_moorsift(squish_args);
        EXPECT_EQ(from_msg.out, from_squish.out) << options.back();
        EXPECT_EQ(from_msg.status, from_squish.status) << options.back();
        EXPECT_EQ(from_squish.err, BANNER) << options.back();
    }
    // What both print: the kludges and the transport tail are gone, a
    // control byte in the body shows as ^A, the long paragraph is wrapped.
    EXPECT_EQ(run_moorsift({"-n", "carrier\\|\\^A\\|last word", "$" + squish_base}).out,
              message_line(4, 35) + message_line(3, 20120) + "357:the last word of the long message\n" +
                  message_line(2, 331) + "360: IV> The modem drops the carrier every night.\n"
                  "362:Set the modem to answer after two rings and the carrier stays, I had the same \n" +
                  message_line(1, 186) + "368:The modem drops the carrier every night.\n369:^AFLAGS inside\n");
}

// A JAM base keeps the kludges and the transport lines out of its texts:
// the lines are those of the other kinds, and each header line gives the
// length of the body alone.
TEST_F(BothKinds, JamGivesTheSameLines)
{
    std::string jam_headers;
    for (size_t number = jam_lengths.size(); number > 0; --number)
        jam_headers += message_line(static_cast<unsigned>(number), jam_lengths[number - 1]);
    for (const std::vector<std::string>& options : OPTION_SETS) {
        std::vector<std::string> msg_args = options, jam_args = options;
        msg_args.push_back(msg_area);
        jam_args.push_back(jam_base);
        ProgramResult from_msg = run_moorsift(msg_args);
        ProgramResult from_jam = run_moorsift(jam_args);
        EXPECT_EQ(without_headers(from_jam.out), without_headers(from_msg.out)) << options.back();
        EXPECT_EQ(from_jam.status, from_msg.status) << options.back();
        EXPECT_EQ(from_jam.err, BANNER) << options.back();
        std::string headers;
        for (size_t p = 0; p < from_jam.out.size();) {
            size_t end = from_jam.out.find('\n', p) + 1;
            if (from_jam.out.compare(p, 9, "Message #") == 0)
                headers += from_jam.out.substr(p, end - p);
            p = end;
        }
        EXPECT_EQ(headers, jam_headers) << options.back();
    }
}

// A '$' area is named as it was typed, with its '$', wherever names are
// printed; -h takes the names away.
TEST(SquishNames, PrefixesAndCounts)
{
    TempDir dir;
    const std::string area = dir.file("a1");
    const std::string base = dir.file("b1");
    write_area(area, {message_text({"red apple", "green pear"})});
    write_squish_base(base, fixture_of_texts({message_text({"apple pie"}),
                                              message_text({"blue sky", "apple tree"})}));
    const std::string sq = "$" + base;
    const std::string ha = message_line(1, 22), hb2 = message_line(2, 20), hb1 = message_line(1, 10);
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
    } cases[] = {
        {{"-c", "apple", area, sq}, ha + area + ":1\n" + hb2 + hb1 + sq + ":2\n", 0},
        {{"-c", "pear", sq, area}, hb2 + hb1 + sq + ":0\n" + ha + area + ":1\n", 0},
        {{"-c", "-h", "apple", sq, area}, hb2 + hb1 + "2\n" + ha + "1\n", 0},
        {{"-l", "sky", area, sq}, ha + hb2 + hb1 + sq + "\n", 0},
        {{"-l", "plum", sq, sq}, hb2 + hb1 + hb2 + hb1, 1},
        {{"-n", "apple", sq, area},
         hb2 + sq + ":2:apple tree\n" + hb1 + sq + ":3:apple pie\n" + ha + area + ":1:red apple\n", 0},
        {{"-b", "-A", "1", "sky", sq, area},
         hb2 + sq + ":0:blue sky\n" + sq + "-9-apple tree\n" + hb1 + ha, 0},
        {{"-h", "-n", "-b", "pie", sq, area}, hb2 + hb1 + "20:3:apple pie\n" + ha, 0},
        {{"-c", "apple", sq}, hb2 + hb1 + "2\n", 0},
    };
    for (const Case& c : cases) {
        ProgramResult r = run_moorsift(c.args);
        EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1];
    }
}

// An index that holds fewer entries than the header counts messages (cut
// short, emptied, or a header that claims four billion): the search reads
// what the index reaches, at once, says which base lacks how many, and ends
// with status 2. The header stays as it was.
TEST(SquishDamage, AnIndexShorterThanTheCountIsSearchedAsFarAsItGoes)
{
    struct Case {
        const char* what;
        uint32_t count;
        size_t index_entries;  // the index is cut to this many
        std::string out;
    };
    const std::string three = message_line(3, 10) + "1:three hit\n" + message_line(2, 8) + "2:two hit\n" +
                              message_line(1, 8) + "3:one hit\n";
    const Case cases[] = {
        {"a count of four billion", 4000000000u, 3, three},
        {"an index cut to two", 3, 2, message_line(2, 8) + "1:two hit\n" + message_line(1, 8) + "2:one hit\n"},
        {"an empty index", 3, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string base = dir.file("echo");
        SquishFixture fixture = fixture_of_texts({"one hit\r", "two hit\r", "three hit\r"});
        fixture.message_count = c.count;
        fixture.highest_message = c.count;
        write_squish_base(base, fixture);
        shorten_file(squish_index_name(base), 12 * c.index_entries);
        const std::string data = read_file(squish_data_name(base));
        ProgramResult r = run_moorsift({"-n", "hit", "$" + base});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string(BANNER) + "\bThe index of '" + base + "' holds " +
                             std::to_string(c.index_entries) + " entries, its header counts " +
                             std::to_string(c.count) + " messages: searched as far as the index goes.\n");
        EXPECT_EQ(read_file(squish_data_name(base)), data);
    }
}

// A search writes nothing: whatever the header holds (an empty stored name,
// as tossers leave it, limits that the writers' load rule would clear) and
// whatever spelling of the path names the base, both files keep their bytes
// and their modification times.
TEST(SquishSearch, LeavesEveryBaseAsItWas)
{
    TempDir dir;
    const std::string base = dir.file("echo");
    struct Case {
        const char* what;
        bool named;  // the stored name is the path; else it is empty
        uint32_t limit, protected_count;
        std::string operand;
    };
    const Case cases[] = {
        {"named, limit in force", true, 500, 2, "$" + base},
        {"empty name, limit 1", false, 1, 0, "$" + base},
        {"empty name, limit 500 with 499 protected", false, 500, 499, "$" + base},
        {"another spelling of the path", true, 0, 0, "$" + dir.path() + "/./echo"},
    };
    const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
    for (const Case& c : cases) {
        SquishFixture fixture = fixture_of_texts({"one hit\r", "two\r", "three hit\r"});
        fixture.base_name = c.named ? base : "";
        fixture.message_limit = c.limit;
        fixture.protected_count = c.protected_count;
        fixture.high_water_uid = 2;
        write_squish_base(base, fixture);
        for (const std::string& name : {squish_data_name(base), squish_index_name(base)})
            std::filesystem::last_write_time(name, old_time);
        const std::string data = read_file(squish_data_name(base));
        const std::string index = read_file(squish_index_name(base));
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"hit", c.operand}, {"-c", "-v", "x", c.operand},
              {"-l", "nothing", c.operand}}) {
            SCOPED_TRACE(std::string(c.what) + ": " + shown_args(args));
            ProgramResult r = run_moorsift(args);
            EXPECT_EQ(r.status, args[0] == "-l" ? 1 : 0) << r.err;
            EXPECT_EQ(read_file(squish_data_name(base)), data);
            EXPECT_EQ(read_file(squish_index_name(base)), index);
            EXPECT_EQ(std::filesystem::last_write_time(squish_data_name(base)), old_time);
            EXPECT_EQ(std::filesystem::last_write_time(squish_index_name(base)), old_time);
        }
    }
}

}  // namespace
