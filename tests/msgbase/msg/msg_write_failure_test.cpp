// *.MSG writing when the system fails it: every failed read, write, seek or
// allocation on the way is reported, a short write is a failure, and the
// area still opens and reads afterwards.
#include "msgbase/file_services.h"
#include "msgbase/msg/msg_store.h"
#include "support/area_walk.h"
#include "support/msg_fixture.h"
#include "support/msg_layer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

// An area of messages 1 and 2.
struct Area : MsgTestArea {
    Area()
    {
        write("1.msg", {.body = "one\r"});
        write("2.msg", {.body = "two\r"});
    }
};

const MessageHeader HEADER = make_header("A", "B", "S", {2, 250, 9, 3}, {1, 100, 200, 7});
const std::string CONTROL = "\x01MSGID: 2:250/9.3 1";

int write_one(MessageHandle* message, const std::string& text)
{
    return msg_write_message(message, 0, &HEADER, text.data(), static_cast<uint32_t>(text.size()),
                             static_cast<uint32_t>(text.size()),
                             static_cast<uint32_t>(CONTROL.size() + 1), CONTROL.c_str());
}

// After any failure the area opens, and the walk reads every message it
// finds; messages 1 and 2 are as they were.
void expect_area_reads(const std::string& path, const std::string& context)
{
    AreaHandle* area = open_area(path.c_str(), AREA_OPEN_EXISTING, AREA_KIND_MSG);
    ASSERT_NE(area, nullptr) << context;
    std::vector<WalkedMessage> walk = walk_area(area);
    for (const WalkedMessage& walked : walk) {
        if (walked.number > 2) {
            EXPECT_TRUE(walked.read) << context << ": message " << walked.number;
        }
    }
    ASSERT_GE(walk.size(), 2u) << context;
    EXPECT_EQ(walk[walk.size() - 1].text, std::string("one\r\0", 5)) << context;
    EXPECT_EQ(walk[walk.size() - 2].text, std::string("two\r\0", 5)) << context;
    EXPECT_EQ(msg_close_area(area), 0);
}

}  // namespace

// Another program's 3.msg appears after the area was opened, so the new
// message is numbered after a second listing; every system call on the way
// fails once in turn.
TEST(MsgWriteFailures, EveryFailedSystemCallIsReported)
{
    DefaultZone zone(1);
    uint64_t call = 1;
    for (;; ++call) {
        Area a;
        a.open();
        write_msg_file(a.dir.file("3.msg"), {.body = "three\r"});
        set_fault_injection(0, call);
        MessageHandle* m = msg_open_message(a.area, MODE_CREATE, 0);
        int open_error = msgbase_error;
        int written = m == nullptr ? -1 : write_one(m, "Body\r");
        int write_error = msgbase_error;
        set_fault_injection(0, 0);
        std::string context = "call " + std::to_string(call);
        if (m == nullptr) {
            EXPECT_EQ(open_error, MB_ERR_IO) << context;
            // A failed second listing leaves the first one in place.
            std::vector<unsigned> listed = listed_numbers(a.area);
            EXPECT_TRUE(listed == std::vector<unsigned>({1, 2}) || listed == std::vector<unsigned>({1, 2, 3}))
                << context;
            EXPECT_EQ(walk_summary(walk_area(a.area)).substr(0, 1), listed.size() == 2 ? "2" : "3") << context;
        } else {
            EXPECT_EQ(msg_close_message(m), 0);
            if (written == 0) {
                EXPECT_EQ(a.area->current_message, 4u);
                break;
            }
            EXPECT_EQ(write_error, MB_ERR_WRITE) << context;
        }
        msg_close_area(a.area);
        a.area = nullptr;
        expect_area_reads(a.dir.path(), context);
    }
    EXPECT_GT(call, 16u);  // the listings, the name checks and four writes
}

// Allocations come before the file is emptied: a replacement that fails for
// want of memory leaves the old message whole.
TEST(MsgWriteFailures, RunningOutOfMemoryNeverCostsAMessageItsText)
{
    uint64_t call = 1;
    for (;; ++call) {
        Area a;
        const std::string before = read_file(a.dir.file("2.msg"));
        a.open();
        write_msg_file(a.dir.file("3.msg"), {.body = "three\r"});
        set_fault_injection(call, 0);
        MessageHandle* replace = msg_open_message(a.area, MODE_CREATE, 2);
        int replace_error = msgbase_error;
        MessageHandle* fresh = replace == nullptr ? nullptr : msg_open_message(a.area, MODE_CREATE, 0);
        int fresh_error = msgbase_error;
        int written = fresh == nullptr ? -1 : write_one(fresh, "Body\r");
        int write_error = msgbase_error;
        set_fault_injection(0, 0);
        std::string context = "allocation " + std::to_string(call);
        if (replace == nullptr) {
            EXPECT_EQ(replace_error, MB_ERR_NO_MEMORY) << context;
            EXPECT_EQ(read_file(a.dir.file("2.msg")), before) << context;
            continue;
        }
        ASSERT_EQ(write_one(replace, "two\r" + std::string(1, '\0')), 0);
        msg_close_message(replace);
        if (fresh == nullptr) {
            EXPECT_EQ(fresh_error, MB_ERR_NO_MEMORY) << context;
            EXPECT_EQ(listed_numbers(a.area), (std::vector<unsigned>{1, 2})) << context;
            continue;
        }
        msg_close_message(fresh);
        if (written == 0)
            break;
        EXPECT_EQ(write_error, MB_ERR_NO_MEMORY) << context;
        msg_close_area(a.area);
        a.area = nullptr;
        expect_area_reads(a.dir.path(), context);
    }
    EXPECT_GT(call, 3u);
}

// A replacement is written beside the old file and renamed over it at the
// close: whichever system call fails on the way (the writes, the rename),
// the message afterwards is either its old file, byte for byte, or the new
// message whole, and no other file is left in the directory.
TEST(MsgWriteFailures, AReplacementThatFailsMidwayLeavesTheOldTextWhole)
{
    const std::string text(5000, 'n');
    std::string replaced;
    for (uint64_t call = 1;; ++call) {
        std::string context = "call " + std::to_string(call);
        Area a;
        const std::string before = read_file(a.dir.file("2.msg"));
        chmod(a.dir.file("2.msg").c_str(), 0640);
        a.open();
        set_fault_injection(0, call);
        MessageHandle* m = msg_open_message(a.area, MODE_CREATE, 2);
        int written = m == nullptr ? -1 : write_one(m, text);
        int closed = m == nullptr ? -1 : msg_close_message(m);
        bool reached = fault_injection.io_calls >= call;
        set_fault_injection(0, 0);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(a.dir.path()))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"1.msg", "2.msg"})) << context;
        const std::string after = read_file(a.dir.file("2.msg"));
        if (written == 0 && closed == 0) {
            EXPECT_NE(after, before) << context;
            if (replaced.empty())
                replaced = after;
            EXPECT_EQ(after, replaced) << context;
            EXPECT_EQ(std::filesystem::status(a.dir.file("2.msg")).permissions(),
                      std::filesystem::perms(0640)) << context;
        } else {
            EXPECT_EQ(after, before) << context;
        }
        if (!reached)
            break;
    }
    EXPECT_FALSE(replaced.empty());
}

// The file size limit makes the system write part of a block and refuse the
// rest: a real short write.
TEST(MsgWriteFailures, AShortWriteIsAFailure)
{
    struct rlimit kept;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &kept), 0);
    auto kept_signal = std::signal(SIGXFSZ, SIG_IGN);
    const std::string text(1000, 't');
    // Cut in the header, the address lines, the control lines and the text.
    for (rlim_t limit : {rlim_t{100}, rlim_t{200}, rlim_t{240}, rlim_t{260}}) {
        Area a;
        a.open();
        MessageHandle* m = msg_open_message(a.area, MODE_CREATE, 0);
        ASSERT_NE(m, nullptr);
        struct rlimit small = kept;
        small.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        int written = write_one(m, text);
        int error = msgbase_error;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &kept), 0);
        EXPECT_EQ(written, -1) << limit;
        EXPECT_EQ(error, MB_ERR_WRITE) << limit;
        EXPECT_EQ(std::filesystem::file_size(a.dir.file("3.msg")), limit);
        msg_close_message(m);
        msg_close_area(a.area);
        a.area = nullptr;
        expect_area_reads(a.dir.path(), "limit " + std::to_string(limit));
    }
    std::signal(SIGXFSZ, kept_signal);
}
