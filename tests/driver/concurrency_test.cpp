// A search while another process writes: one process appends and kills
// messages in a Squish or JAM base through the layer, each change under the
// area's lock, while the program searches the base again and again. Every
// search ends by itself with a defined status, and afterwards the base is
// sound, reads whole and holds the writer's final count: the searches'
// close-time header rewrites (Squish) lose none of the writer's changes, and
// a search of a JAM base writes nothing at all.
#include "driver/e2e.h"
#include "msgbase/msgbase.h"
#include "support/area_walk.h"
#include "support/area_write.h"
#include "support/jam_fixture.h"
#include "support/squish_check.h"
#include "support/squish_fixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

constexpr int WRITER_ROUNDS = 300;

// A lock is refused while a search rewrites the header at close; a writer
// asks again, as a tosser would.
bool lock_with_retries(AreaHandle* area)
{
    for (int attempt = 0; attempt < 2000; ++attempt) {
        if (area->ops->lock_area(area) == 0)
            return true;
        usleep(1000);
    }
    return false;
}

// The writer: every round locks the area, writes a new message, kills the
// lowest one every other round, and unlocks. Ends with status 0 when every
// step worked (else with one bit set for each step that failed), and writes
// the area's final count to the pipe.
[[noreturn]] void run_writer(const std::string& base, uint16_t kind, int report)
{
    const LayerSettings settings = {0, 0, 0};
    open_layer(&settings);
    AreaHandle* area = open_area(base.c_str(), AREA_OPEN_EXISTING, kind);
    // A Squish kill moves the later messages down; a JAM message keeps its
    // number, so the lowest one left is the next number up.
    uint32_t lowest = 1;
    if (area == nullptr)
        _exit(64);
    // What failed, one bit per step; the exit status.
    int failed = 0;
    for (int round = 0; round < WRITER_ROUNDS; ++round) {
        if (!lock_with_retries(area)) {
            failed |= 1;
            break;
        }
        std::string text = "apple round " + std::to_string(round) + "\rsecond line\r";
        if (write_whole(area, 0, text) != 0)
            failed |= 2;
        if (round % 2 == 1 && area->ops->kill_message(area, lowest) != 0)
            failed |= 4;
        if (round % 2 == 1 && kind == AREA_KIND_JAM)
            ++lowest;
        if (area->ops->unlock_area(area) != 0)
            failed |= 8;
        usleep(2000);
    }
    uint32_t count = area->message_count;
    if (area->ops->close_area(area) != 0)
        failed |= 16;
    if (write(report, &count, sizeof count) != sizeof count)
        failed |= 32;
    _exit(failed);
}

bool writer_running(pid_t writer, int* status)
{
    return waitpid(writer, status, WNOHANG) == 0;
}

// Runs the writer in a child while the program searches the area (named
// as the command line names it) again and again; returns the writer's final
// count, after checking that every search ended with a defined status.
uint32_t searches_beside_writer(const std::string& base, uint16_t kind, const std::string& operand)
{
    int report[2];
    if (pipe(report) != 0) {
        ADD_FAILURE() << "no pipe";
        return 0;
    }
    pid_t writer = fork();
    if (writer < 0) {
        ADD_FAILURE() << "no fork";
        return 0;
    }
    if (writer == 0) {
        close(report[0]);
        run_writer(base, kind, report[1]);
    }
    close(report[1]);

    // A search that does not end by itself within 20 seconds is a hang:
    // timeout(1) ends it and exits with 124.
    int searches = 0;
    int status = 0;
    bool running = true;
    while (running || searches < 10) {
        ProgramResult r = run_program("/usr/bin/timeout", {"20", MOORSIFT_PROGRAM, "-c", "apple", operand},
                                      {}, "timeout");
        ++searches;
        EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2)
            << "search " << searches << " ended with " << r.status << "\n" << r.err;
        if (running)
            running = writer_running(writer, &status);
    }
    if (running)
        waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the writer failed";
    uint32_t final_count = 0;
    EXPECT_EQ(read(report[0], &final_count, sizeof final_count), ssize_t(sizeof final_count));
    close(report[0]);
    EXPECT_GE(searches, 10);
    return final_count;
}

}  // namespace

TEST(Concurrency, SearchesWhileAnotherProcessWritesAndKills)
{
    TempDir dir;
    const std::string base = dir.file("echo");
    write_squish_base(base, fixture_of_texts({"apple one\r", "pear two\r", "apple three\r"}));
    uint32_t final_count = searches_beside_writer(base, AREA_KIND_SQUISH, "$" + base);
    EXPECT_EQ(final_count, 3u + WRITER_ROUNDS - WRITER_ROUNDS / 2);

    EXPECT_EQ(squish_problems(base), "");
    const LayerSettings settings = {0, 0, 0};
    open_layer(&settings);
    AreaHandle* area = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->message_count, final_count);
    EXPECT_EQ(area->highest_message, final_count);
    for (const WalkedMessage& walked : walk_area(area))
        EXPECT_TRUE(walked.read) << "message " << walked.number << " error " << walked.error;
    EXPECT_EQ(area->ops->close_area(area), 0);

    // A last search, alone: it finds every message and changes nothing.
    std::string index_before = read_file(squish_index_name(base));
    std::string data_before = read_file(squish_data_name(base));
    ProgramResult last = run_moorsift({"-c", "apple", "$" + base});
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(read_file(squish_index_name(base)), index_before);
    EXPECT_EQ(read_file(squish_data_name(base)), data_before);
}

TEST(Concurrency, SearchesOfAJamBaseWhileAnotherProcessWritesAndKills)
{
    TempDir dir;
    const std::string base = dir.file("echo");
    write_jam_base(base, jam_fixture_of_texts({"apple one\r", "pear two\r", "apple three\r"}));
    uint32_t final_count = searches_beside_writer(base, AREA_KIND_JAM, base);
    EXPECT_EQ(final_count, 3u + WRITER_ROUNDS - WRITER_ROUNDS / 2);

    // The killed messages are gaps; every other number reads whole, and the
    // count of those is the writer's.
    const LayerSettings settings = {0, 0, 0};
    open_layer(&settings);
    AreaHandle* area = open_area(base.c_str(), AREA_OPEN_READ_ONLY, AREA_KIND_JAM);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->message_count, final_count);
    EXPECT_EQ(area->highest_message, 3u + WRITER_ROUNDS);
    uint32_t read_whole = 0;
    for (const WalkedMessage& walked : walk_area(area)) {
        EXPECT_TRUE(walked.read || walked.error == MB_ERR_NOT_FOUND)
            << "message " << walked.number << " error " << walked.error;
        read_whole += walked.read ? 1 : 0;
    }
    EXPECT_EQ(read_whole, final_count);
    EXPECT_EQ(area->ops->close_area(area), 0);

    std::string before = jam_files(base);
    ProgramResult last = run_moorsift({"-c", "apple", base});
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(jam_files(base), before);
}
