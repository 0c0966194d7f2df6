// Areas that the area-building tool writes through the message base layer,
// searched end to end: after writes, replacements and kills in each kind
// the search finds every message that is left, in order, and nothing that
// was killed; generated echomail is the same for the same seed and reads
// the same in every kind.
#include "driver/e2e.h"
#include "support/jam_fixture.h"
#include "support/squish_check.h"
#include "support/squish_fixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>

namespace {

// The body of version id of a message: a line that names it, then filler
// (some messages are long enough to be read in several pieces).
std::vector<std::string> body_of(uint32_t id)
{
    std::vector<std::string> body = {"tok" + std::to_string(id) + " first line"};
    uint32_t filler = id % 7 == 0 ? 150 : id % 11;
    for (uint32_t i = 0; i < filler; ++i)
        body.push_back("filler line " + std::to_string(i) + " of a message about the nodelist");
    return body;
}

enum class Kind { MSG, SQUISH, JAM };

// The text length the reader announces for such a message: a JAM base
// keeps the seen-by and path lines apart and stores no NUL.
size_t text_bytes_of(uint32_t id, Kind kind)
{
    size_t bytes = 0;
    for (const std::string& line : body_of(id))
        bytes += line.size() + 1;
    if (kind == Kind::JAM)
        return bytes;
    return bytes + std::string("SEEN-BY: 5020/0 1\r\x01PATH: 5020/1\r").size() + 1;
}

std::string description_of(uint32_t number, uint32_t id)
{
    std::string d = "@message" + (number != 0 ? " " + std::to_string(number) : std::string()) + "\n";
    d += "From: Writer " + std::to_string(id) + "\nTo: All\nSubject: Version " + std::to_string(id) +
         "\nDate: 01 Mar 94 10:00:00\nOrigin: 2:5020/" + std::to_string(id % 900 + 1) +
         ".3\nDestination: 2:5020/0\nKludge: MSGID: 2:5020/1 " + std::to_string(id) +
         "\nSeen-by: 5020/0 1\nPath: 5020/1\nBody:\n";
    for (const std::string& line : body_of(id))
        d += line + "\n";
    return d + "\n";
}

// The messages of an area in order, as the tool's numbering leaves them.
struct AreaModel {
    Kind kind;
    std::vector<uint32_t> ids;      // the version each message holds
    std::vector<uint32_t> numbers;  // *.MSG, JAM: its number (Squish: its place + 1)
    uint32_t slots = 0;             // JAM: numbers given so far, killed ones too

    uint32_t number_at(size_t place) const
    {
        return kind == Kind::SQUISH ? static_cast<uint32_t>(place + 1) : numbers[place];
    }
    // A *.MSG area numbers a new message one above its highest; a JAM base
    // one above the highest it ever gave.
    void add(uint32_t id)
    {
        ids.push_back(id);
        if (kind == Kind::JAM)
            numbers.push_back(++slots);
        else
            numbers.push_back(numbers.empty() ? 1 : numbers.back() + 1);
    }
    void remove(size_t place)
    {
        ids.erase(ids.begin() + static_cast<ptrdiff_t>(place));
        numbers.erase(numbers.begin() + static_cast<ptrdiff_t>(place));
    }
};

// A random run of new messages, replacements and kills, as two
// descriptions (the second one adds to the area that the first one built).
std::vector<std::string> random_run(uint32_t seed, AreaModel* model)
{
    std::vector<std::string> parts(2, "@area NORTH.TEST\n@zone 2\n");
    uint32_t next_id = 1;
    const int steps = 140;
    for (int step = 0; step < steps; ++step) {
        std::string& d = parts[step < steps / 2 ? 0 : 1];
        uint32_t r = next_random(&seed) % 100;
        size_t count = model->ids.size();
        if (count == 0 || r < 55) {
            d += description_of(0, next_id);
            model->add(next_id++);
        } else if (r < 75) {
            size_t place = next_random(&seed) % count;
            d += description_of(model->number_at(place), next_id);
            model->ids[place] = next_id++;
        } else {
            size_t place = next_random(&seed) % count;
            d += "@kill " + std::to_string(model->number_at(place)) + "\n";
            model->remove(place);
        }
    }
    return parts;
}

// What "moorsift -n ^tok" prints over the model's area: from the highest
// message down, each with its header line and the line that names it.
std::string expected_search(const AreaModel& model)
{
    std::string out;
    for (size_t place = model.ids.size(); place-- > 0;)
        out += message_line(model.number_at(place), text_bytes_of(model.ids[place], model.kind)) + "tok" +
               std::to_string(model.ids[place]) + " first line\n";
    return out;
}

TEST(BuiltArea, SearchFindsWhatIsLeftInOrder)
{
    for (uint32_t seed : {1u, 2u, 3u}) {
        for (Kind kind : {Kind::MSG, Kind::SQUISH, Kind::JAM}) {
            TempDir dir;
            const std::string path = dir.file("echo");
            const std::string area = kind == Kind::SQUISH ? "$" + path
                                     : kind == Kind::JAM  ? path + ".jhr"
                                                          : path;
            AreaModel model{kind, {}, {}};
            const std::vector<std::string> parts = random_run(seed, &model);
            for (size_t i = 0; i < parts.size(); ++i) {
                const std::string description = dir.file("part" + std::to_string(i));
                write_file(description, parts[i]);
                ProgramResult built = run_areabuild({description, area});
                ASSERT_EQ(built.status, 0) << built.err;
                EXPECT_EQ(built.err, "");
            }
            const std::string shown = "seed " + std::to_string(seed) +
                                      (kind == Kind::SQUISH ? " squish" : kind == Kind::JAM ? " jam" : " msg");
            ProgramResult r = run_moorsift({"^tok[0-9]", area});
            EXPECT_EQ(r.out, expected_search(model)) << shown;
            EXPECT_EQ(r.status, model.ids.empty() ? 1 : 0) << shown;
            EXPECT_EQ(r.err, BANNER) << shown;
            if (kind == Kind::SQUISH) {
                EXPECT_EQ(squish_problems(path), "") << shown;
            }
        }
    }
}

std::map<std::string, std::string> directory_files(const std::string& path)
{
    std::map<std::string, std::string> files;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return files;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            files[name] = read_file(path + "/" + name);
    }
    closedir(dir);
    return files;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t p = 0; p < text.size();) {
        size_t end = text.find('\n', p);
        end = end == std::string::npos ? text.size() : end;
        lines.push_back(text.substr(p, end - p));
        p = end + 1;
    }
    return lines;
}

size_t count_of(const std::string& out, const std::string& what)
{
    size_t n = 0;
    for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1))
        ++n;
    return n;
}

// Generated echomail: the same seed writes the same area, in every kind
// the same lines are found, and the kills leave as many messages fewer.
TEST(GeneratedArea, DeterministicAndSameInBothKinds)
{
    TempDir dir;
    const std::string base = dir.file("general"), again = dir.file("again"), other = dir.file("other");
    const std::string msg = dir.file("general_msg"), msg_again = dir.file("again_msg");
    const std::string jam = dir.file("general_jam"), jam_again = dir.file("again_jam");
    const std::vector<std::string> options = {"-g", "300", "-s", "7", "-k", "40"};
    for (const std::string& area : {"$" + base, "$" + again, msg, msg_again, jam + ".jhr", jam_again + ".jhr"}) {
        std::vector<std::string> args = options;
        args.push_back(area);
        ProgramResult built = run_areabuild(args);
        ASSERT_EQ(built.status, 0) << built.err;
    }
    ASSERT_EQ(run_areabuild({"-g", "300", "-s", "8", "-k", "40", "$" + other}).status, 0);

    // Only the stored name, the path the base was made with, differs.
    std::string data = read_file(squish_data_name(base)), data_again = read_file(squish_data_name(again));
    ASSERT_EQ(data.size(), data_again.size());
    data.replace(squish_offsets::BASE_NAME, 80, 80, '\0');
    data_again.replace(squish_offsets::BASE_NAME, 80, 80, '\0');
    EXPECT_TRUE(data == data_again);
    EXPECT_EQ(read_file(squish_index_name(base)), read_file(squish_index_name(again)));
    EXPECT_NE(read_file(squish_index_name(base)), read_file(squish_index_name(other)));
    std::map<std::string, std::string> msg_files = directory_files(msg);
    EXPECT_EQ(msg_files.size(), 260u);
    EXPECT_TRUE(msg_files == directory_files(msg_again));
    EXPECT_EQ(squish_problems(base), "");
    EXPECT_FALSE(squish_free_chain(base).empty());
    // Only the date the base was made differs.
    std::string jam_header = read_file(jam_header_name(jam));
    std::string jam_header_again = read_file(jam_header_name(jam_again));
    ASSERT_EQ(jam_header.size(), jam_header_again.size());
    jam_header.replace(4, 4, 4, '\0');
    jam_header_again.replace(4, 4, 4, '\0');
    EXPECT_TRUE(jam_header == jam_header_again);
    EXPECT_EQ(read_file(jam_index_name(jam)), read_file(jam_index_name(jam_again)));
    EXPECT_EQ(read_file(jam_text_name(jam)), read_file(jam_text_name(jam_again)));
    EXPECT_EQ(file_u32(jam_header_name(jam), jam_offsets::ACTIVE_MSGS), 260u);

    ProgramResult from_squish = run_moorsift({"-n", "", "$" + base});
    ProgramResult from_msg = run_moorsift({"-n", "", msg});
    EXPECT_EQ(count_of(from_squish.out, "Message #"), 260u);
    EXPECT_EQ(count_of(from_msg.out, "Message #"), 260u);
    EXPECT_TRUE(without_headers(from_squish.out) == without_headers(from_msg.out));
    EXPECT_EQ(from_squish.status, 0);
    // A JAM text holds no transport lines, so none can stay behind where a
    // long message's tail is split between two pieces of the reader: there
    // the JAM line is the other kinds' line without the rest of the tail.
    ProgramResult from_jam = run_moorsift({"-n", "", jam});
    EXPECT_EQ(count_of(from_jam.out, "Message #"), 260u);
    EXPECT_EQ(from_jam.status, 0);
    EXPECT_EQ(from_jam.err, BANNER);
    std::vector<std::string> jam_lines = lines_of(without_headers(from_jam.out));
    std::vector<std::string> msg_lines = lines_of(without_headers(from_msg.out));
    ASSERT_EQ(jam_lines.size(), msg_lines.size());
    size_t split_tails = 0;
    for (size_t i = 0; i < jam_lines.size(); ++i) {
        if (jam_lines[i] == msg_lines[i])
            continue;
        ++split_tails;
        EXPECT_EQ(msg_lines[i].compare(0, jam_lines[i].size(), jam_lines[i]), 0) << msg_lines[i];
        EXPECT_NE(jam_lines[i].find(" * Origin: "), std::string::npos) << jam_lines[i];
    }
    EXPECT_LT(split_tails, 10u);

    // Echomail as tossers store it: the kludges are not in the text, every
    // message ends with its origin line, quotes and 8-bit text occur.
    const std::string& out = from_squish.out;
    EXPECT_EQ(count_of(out, "MSGID"), 0u);
    EXPECT_EQ(count_of(out, ": * Origin: "), 260u);
    EXPECT_GT(count_of(out, "> "), 100u);
    EXPECT_EQ(run_moorsift({"-s", "[\xA0-\xAF\xE0-\xEF]", "$" + base}).status, 0);
}

// Another program holds the lock of a Squish base for a moment, as a tosser
// does while it stores a message: the tool waits for it and then builds.
TEST(AreaBuild, WaitsForALockThatAnotherProgramHolds)
{
    TempDir dir;
    const std::string base = dir.file("echo");
    const std::string description = dir.file("one.area");
    write_file(description, "@message\nBody:\nfirst hit\n");
    ASSERT_EQ(run_areabuild({description, "$" + base}).status, 0);

    int locked[2];
    ASSERT_EQ(pipe(locked), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        int fd = open(squish_data_name(base).c_str(), O_RDWR);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = 1;
        if (fd < 0 || fcntl(fd, F_SETLK, &lock) != 0)
            _exit(1);
        char held = 'L';
        if (write(locked[1], &held, 1) != 1)
            _exit(2);
        usleep(800 * 1000);
        _exit(0);  // the lock goes with the process
    }
    close(locked[1]);
    char held = '?';
    ASSERT_EQ(read(locked[0], &held, 1), 1);
    close(locked[0]);

    write_file(description, "@message\nBody:\nsecond hit\n");
    ProgramResult built = run_areabuild({description, "$" + base});
    int status = 0;
    waitpid(holder, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(without_headers(run_moorsift({"-c", "hit", "$" + base}).out), "2\n");
}

// What the tool refuses ends with status 2 and says why.
TEST(AreaBuild, RefusesWhatItCannotWrite)
{
    TempDir dir;
    struct Case {
        std::string description;
        bool squish;
        std::string says;
    } cases[] = {
        {"@message\nSender: x\n", false, ":2: unknown line: Sender: x"},
        {"@message\nBody:\nx\n@area LATE\n", false, ":4: @area must come before the first @message"},
        {"@kill 0\n", false, ":1: not a message number: 0"},
        {"@message 70000\nBody:\nx\n", false, ": cannot create message 70000 (not found)"},
        {"@message\nBody:\nx\n@kill 2\n", false, ": cannot kill message 2 (not found)"},
        {"@message\nBody:\nx\n@message 3\nBody:\ny\n", true,
         ": message 3 cannot be written: the Squish base holds 1 messages"},
        {"@message\nBody:\nx\n@kill 2\n", true, ": no message 2 to kill"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string description = dir.file(std::to_string(n) + ".area");
        std::string area = c.squish ? "$" : "";
        area += dir.file(std::to_string(n++) + "_area");
        write_file(description, c.description);
        ProgramResult r = run_areabuild({description, area});
        EXPECT_EQ(r.status, 2) << c.description;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(run_areabuild({"-s", "3", dir.file("x")}).status, 2);
}

}  // namespace
