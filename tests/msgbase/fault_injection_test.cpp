// Every allocation and every read, write and seek of a whole session with an
// area (open, walk, write, replace, kill, a write under the lock, the
// high-water mark, close) fails once in turn, for each kind of area. The operation that meets the failure
// returns its failure value with the reason the store gives for it, or, where
// the store may absorb it, goes on with a correct result; every other
// operation works; nothing crashes or leaks (the sanitizer build checks
// leaks); and afterwards the area opens and reads, with every message that
// was not being changed as it was.
#include "msgbase/file_services.h"
#include "msgbase/msgbase.h"
#include "support/jam_fixture.h"
#include "support/msg_fixture.h"
#include "support/msg_layer.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace {

// msgbase_error before each operation: a failure that leaves it alone shows
// as this value.
constexpr int UNTOUCHED = 1000;

enum class Fault { ALLOCATION, IO };

// What one session produced: the text and sender of every message read, and
// which of the changes went through.
struct Outcome {
    std::map<uint32_t, std::string> texts;
    std::map<uint32_t, std::string> senders;
    bool created = false;
    bool created_locked = false;  // written between lock and unlock
    bool replaced = false;
    bool killed = false;
};

// Runs operations with the Nth call of one kind made to fail, and checks each
// operation against the failure it met, if any.
class FaultRun {
public:
    FaultRun(Fault fault, uint64_t n) : fault_(fault), n_(n) {}

    void begin()
    {
        msgbase_error = UNTOUCHED;
        before_ = count();
        if (!started_) {
            set_fault_injection(fault_ == Fault::ALLOCATION ? n_ : 0, fault_ == Fault::IO ? n_ : 0);
            started_ = true;
            before_ = 0;
        }
    }

    // failed: the operation returned its failure value. allocation / io: the
    // reasons it may give when it meets that kind of failure. absorbs: it may
    // instead go on (its result is then checked by the caller).
    bool end(const std::string& what, bool failed, std::set<int> allocation, std::set<int> io,
             bool absorbs = false)
    {
        bool met = this->met();
        int error = msgbase_error;
        if (failed && !met) {
            ADD_FAILURE() << what << " failed without a failure to meet (error " << error << ")";
        } else if (failed) {
            const std::set<int>& allowed = fault_ == Fault::ALLOCATION ? allocation : io;
            EXPECT_TRUE(allowed.count(error) == 1) << what << " failed with error " << error;
        } else if (met && !absorbs) {
            ADD_FAILURE() << what << " met the failure and reported success";
        }
        return !failed;
    }

    // True when the operation since begin() met the failure.
    bool met() const { return before_ < n_ && n_ <= count(); }

    // True once the session has passed the Nth call: a later n fails nothing.
    bool reached() const { return count() >= n_; }

    ~FaultRun() { set_fault_injection(0, 0); }

private:
    uint64_t count() const
    {
        return fault_ == Fault::ALLOCATION ? fault_injection.allocations : fault_injection.io_calls;
    }

    Fault fault_;
    uint64_t n_;
    uint64_t before_ = 0;
    bool started_ = false;
};

std::string field(const char* text, size_t size)
{
    return std::string(text, strnlen(text, size));
}

// The layer's calls for one kind, with the reasons each gives.
struct KindErrors {
    uint16_t kind;
    std::set<int> open_allocation, open_io;
    std::set<int> read_io;  // text_length and read_message
    std::set<int> create_io, write_io;
    bool writes;  // the kind's write side is built
};

const KindErrors MSG_ERRORS = {
    AREA_KIND_MSG,
    {MB_ERR_NO_MEMORY},
    {MB_ERR_IO},
    {MB_ERR_IO},
    {MB_ERR_IO},
    {MB_ERR_WRITE, MB_ERR_IO},
    true,
};

// A Squish open that cannot allocate the handle itself leaves the error
// alone; a failed text read itself does too.
const KindErrors SQUISH_ERRORS = {
    AREA_KIND_SQUISH,
    {MB_ERR_NO_MEMORY, UNTOUCHED},
    {MB_ERR_IO},
    {MB_ERR_IO, UNTOUCHED},
    {MB_ERR_IO},
    {MB_ERR_WRITE, MB_ERR_IO},
    true,
};

// A JAM open that cannot allocate the handle itself leaves the error alone;
// a write that meets a failed read of what it replaces says MB_ERR_IO.
const KindErrors JAM_ERRORS = {
    AREA_KIND_JAM,
    {MB_ERR_NO_MEMORY, UNTOUCHED},
    {MB_ERR_IO},
    {MB_ERR_IO},
    {MB_ERR_IO},
    {MB_ERR_WRITE, MB_ERR_IO},
    true,
};

const std::set<int> NO_MEMORY = {MB_ERR_NO_MEMORY};

const std::string NEW_TEXT = "new text\r";
const std::string REPLACEMENT_TEXT = "two again\r";
const std::string LOCKED_TEXT = "written locked\r";

// Reads message number whole in pieces of 100 bytes, the header with the
// first piece, one open and close per piece. False when a step failed.
bool read_whole(FaultRun* run, const KindErrors& k, AreaHandle* area, uint32_t number,
                Outcome* outcome)
{
    std::string text;
    std::string sender;
    uint32_t length = 0;
    uint32_t offset = 0;
    do {
        std::string at = "message " + std::to_string(number) + " at " + std::to_string(offset);
        run->begin();
        MessageHandle* message = area->ops->open_message(area, MODE_READ, number);
        // A number without a message (a gap that a kill or a failed write
        // left) is no failure.
        if (message == nullptr && !run->met() &&
            (msgbase_error == MB_ERR_NOT_FOUND || msgbase_error == UNTOUCHED))
            return false;
        // An open may get past a failure another way (a Squish open that
        // cannot follow a link goes through the index); what it opened is
        // checked by the text read.
        if (!run->end("open " + at, message == nullptr, NO_MEMORY, k.read_io, true))
            return false;
        bool good = true;
        if (offset == 0) {
            run->begin();
            length = area->ops->text_length(message);
            good = run->end("text length of " + at, length == MB_ALL_ONES, NO_MEMORY, k.read_io);
        }
        char piece[100];
        MessageHeader header;
        uint32_t got = 0;
        if (good) {
            run->begin();
            got = area->ops->read_message(message, offset == 0 ? &header : nullptr, offset,
                                          sizeof piece, piece, 0, nullptr);
            good = run->end("read " + at, got == MB_ALL_ONES, NO_MEMORY, k.read_io);
        }
        run->begin();
        run->end("close " + at, area->ops->close_message(message) != 0, {}, {});
        if (!good)
            return false;
        if (offset == 0)
            sender = field(header.sender, sizeof header.sender);
        text.append(piece, got);
        offset += got;
        if (got == 0)
            break;
    } while (offset < length);
    outcome->texts[number] = text;
    outcome->senders[number] = sender;
    return true;
}

void walk(FaultRun* run, const KindErrors& k, AreaHandle* area, Outcome* outcome)
{
    for (uint32_t number = area->highest_message; number != 0; --number)
        read_whole(run, k, area, number, outcome);
}

// Creates (number 0) or replaces a message with a header, control text and
// text; true when every step went through.
bool write_one(FaultRun* run, const KindErrors& k, AreaHandle* area, uint32_t number,
               const std::string& text)
{
    static const MessageHeader header = make_header("Writer", "All", "Subject", {2, 5020, 1, 3},
                                                    {2, 5020, 2, 0});
    static const std::string control = "\x01MSGID: 2:5020/1.3 1";
    std::string what = number == 0 ? "new message" : "replacement of " + std::to_string(number);
    run->begin();
    MessageHandle* message = area->ops->open_message(area, MODE_CREATE, number);
    if (!run->end("open " + what, message == nullptr, NO_MEMORY, k.create_io))
        return false;
    run->begin();
    int written = area->ops->write_message(message, 0, &header, text.data(),
                                           static_cast<uint32_t>(text.size()),
                                           static_cast<uint32_t>(text.size()),
                                           static_cast<uint32_t>(control.size() + 1), control.c_str());
    bool good = run->end("write " + what, written != 0, NO_MEMORY, k.write_io, true);
    // A *.MSG replacement is put in place of the old file at its close.
    run->begin();
    bool closed = run->end("close " + what, area->ops->close_message(message) != 0, {}, k.write_io);
    return good && closed;
}

// One session with the area at path under the given failure.
Outcome session(FaultRun* run, const KindErrors& k, const std::string& path)
{
    Outcome outcome;
    // Every Squish operation that reads the area header (open, write, kill,
    // lock, unlock, close) also learns the index file's size, only to keep
    // the highest number within the index; a failure to learn it is passed
    // over. Those operations may therefore meet a failure and go on; what
    // they did is checked by what the area holds afterwards.
    run->begin();
    AreaHandle* area = open_area(path.c_str(), AREA_OPEN_EXISTING, k.kind);
    if (!run->end("open area", area == nullptr, k.open_allocation, k.open_io, true))
        return outcome;
    walk(run, k, area, &outcome);
    if (k.writes) {
        outcome.created = write_one(run, k, area, 0, NEW_TEXT);
        outcome.replaced = write_one(run, k, area, 2, REPLACEMENT_TEXT);
        run->begin();
        outcome.killed = run->end("kill 1", area->ops->kill_message(area, 1) != 0, NO_MEMORY,
                                  {MB_ERR_IO, MB_ERR_WRITE}, true);
        run->begin();
        bool locked = run->end("lock", area->ops->lock_area(area) != 0, NO_MEMORY, {MB_ERR_IO}, true);
        if (locked) {
            outcome.created_locked = write_one(run, k, area, 0, LOCKED_TEXT);
            run->begin();
            bool unlocked = run->end("unlock", area->ops->unlock_area(area) != 0, NO_MEMORY,
                                     {MB_ERR_IO, MB_ERR_WRITE}, true);
            outcome.created_locked = outcome.created_locked && unlocked;
        }
        // A mark whose uid cannot be read is set to none, and the call
        // succeeds.
        run->begin();
        run->end("set high water", area->ops->set_high_water(area, 3) != 0, {}, {}, true);
    }
    // Closing writes what it must (a header, a high-water message) without
    // reporting a failure to do so.
    run->begin();
    run->end("close area", area->ops->close_area(area) != 0, {}, {}, true);
    return outcome;
}

bool holds(const Outcome& outcome, const std::string& text)
{
    for (const auto& [number, held] : outcome.texts) {
        if (held == text)
            return true;
    }
    return false;
}

// Without any failure: what the session reads, and the area as it is after
// the session.
struct Baseline {
    Outcome during;
    Outcome after;
};

// Runs the session under every failure of both kinds, each on a fresh copy
// of the area that make_area writes at path.
void run_every_failure(const KindErrors& k, void (*make_area)(const std::string& path),
                       const std::string& name)
{
    Baseline baseline;
    {
        TempDir dir;
        std::string path = dir.file(name);
        make_area(path);
        FaultRun none(Fault::IO, 0);
        baseline.during = session(&none, k, path);
        FaultRun reread(Fault::IO, 0);
        baseline.after = session(&reread, KindErrors{k.kind, {}, {}, {}, {}, {}, false}, path);
    }
    ASSERT_FALSE(baseline.during.texts.empty());

    for (Fault fault : {Fault::ALLOCATION, Fault::IO}) {
        uint64_t n = 1;
        for (;; ++n) {
            SCOPED_TRACE((fault == Fault::ALLOCATION ? "allocation " : "file call ") +
                         std::to_string(n));
            TempDir dir;
            std::string path = dir.file(name);
            make_area(path);
            bool reached;
            Outcome outcome;
            {
                FaultRun run(fault, n);
                outcome = session(&run, k, path);
                reached = run.reached();
            }
            // What was read whole is what the area holds.
            for (const auto& [number, text] : outcome.texts) {
                EXPECT_EQ(text, baseline.during.texts[number]) << "message " << number;
                EXPECT_EQ(outcome.senders[number], baseline.during.senders[number]);
            }

            // Afterwards the area opens and reads whole (a failure there is
            // reported as one that met no injected failure); the message that
            // no session changes is there as it was, and a change that went
            // through is there as written. Numbers may have moved down (a
            // Squish kill), so texts are looked for, not numbers.
            FaultRun none(Fault::IO, 0);
            Outcome after = session(&none, KindErrors{k.kind, {}, {}, {}, {}, {}, false}, path);
            EXPECT_TRUE(holds(after, baseline.during.texts[3]));
            if (outcome.replaced) {
                EXPECT_TRUE(holds(after, REPLACEMENT_TEXT));
            }
            if (outcome.created) {
                EXPECT_TRUE(holds(after, NEW_TEXT));
            }
            if (outcome.created_locked) {
                EXPECT_TRUE(holds(after, LOCKED_TEXT));
            }
            if (outcome.killed) {
                EXPECT_FALSE(holds(after, baseline.during.texts[1]));
            }
            if (!reached)
                break;
        }
        EXPECT_GT(n, 10u);
    }
}

void make_msg_area(const std::string& path)
{
    std::filesystem::create_directory(path);
    write_msg_file(path + "/1.msg", {.from = "First", .kludges = {"MSGID: 2:5020/1 1"},
                                     .body = "one\r"});
    write_msg_file(path + "/2.msg", {.from = "Second", .destination_node = 1, .origin_node = 9,
                                     .origin_net = 250, .destination_net = 250,
                                     .kludges = {"INTL 2:250/1 2:250/9", "FMPT 3"},
                                     .body = "two\r"});
    write_msg_file(path + "/3.msg", {.from = "Third", .body = std::string(250, 't') + "\r",
                                     .seen_by = {"5020/1"}, .path = {"5020/1"}});
}

void make_squish_area(const std::string& path)
{
    SquishFixture fixture;
    fixture.messages = {fixture_message("one\r", "\x01MSGID: 2:5020/1 1"),
                        fixture_message("two\r"),
                        fixture_message(std::string(250, 't') + "\r")};
    fixture.messages[0].sender = "First";
    fixture.messages[1].sender = "Second";
    fixture.messages[2].sender = "Third";
    write_squish_base(path, fixture);
}

void make_jam_area(const std::string& path)
{
    JamFixture fixture = jam_fixture_of_texts({"one\r", "two\r", std::string(250, 't') + "\r"});
    fixture.messages[0].subfields[0].data = "First";
    fixture.messages[0].subfields.push_back({jam_ids::MSGID, "2:5020/1 1"});
    fixture.messages[1].subfields[0].data = "Second";
    fixture.messages[2].subfields[0].data = "Third";
    write_jam_base(path, fixture);
}

}  // namespace

TEST(FaultInjection, MsgAreaSurvivesEveryFailedCall)
{
    run_every_failure(MSG_ERRORS, make_msg_area, "area");
}

TEST(FaultInjection, SquishBaseSurvivesEveryFailedCall)
{
    run_every_failure(SQUISH_ERRORS, make_squish_area, "base");
}

TEST(FaultInjection, JamBaseSurvivesEveryFailedCall)
{
    run_every_failure(JAM_ERRORS, make_jam_area, "base");
}
