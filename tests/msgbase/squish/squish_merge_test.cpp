// The close-time header merge keeps what other programs change while a base
// is open, and does its read and rewrite under the record lock on byte 0.
#include "msgbase/file_services.h"
#include "msgbase/msgbase.h"
#include "support/area_walk.h"
#include "support/area_write.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace {

class SquishMerge : public ::testing::Test {
protected:
    void SetUp() override
    {
        LayerSettings settings = {};
        open_layer(&settings);
        base = dir.file("echo");
        SquishFixture fixture = fixture_of_texts({"one", "two", "three"});
        fixture.base_name = base;
        write_squish_base(base, fixture);
        data_name = squish_data_name(base);
    }

    TempDir dir;
    std::string base;
    std::string data_name;
};

// Another program that locks byte 0 of the data file, changes the header's
// message count when told to, and unlocks when told to.
class OtherWriter {
public:
    explicit OtherWriter(const std::string& data_name)
    {
        if (pipe(orders_) != 0 || pipe(reports_) != 0)
            ADD_FAILURE() << "pipe";
        child_ = fork();
        if (child_ == 0)
            run(data_name);
        close(orders_[0]);
        close(reports_[1]);
        EXPECT_EQ(report(), 'L');  // the lock is held
    }

    ~OtherWriter()
    {
        close(orders_[1]);
        int status = 0;
        waitpid(child_, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // 'c': raise the count by 5; 'u': unlock; each is answered when done.
    char order(char what, int delay_ms = 0)
    {
        char message[2] = {what, static_cast<char>(delay_ms / 10)};
        if (write(orders_[1], message, 2) != 2)
            return '?';
        return delay_ms == 0 ? report() : 0;
    }

    char report()
    {
        char answer = '?';
        return read(reports_[0], &answer, 1) == 1 ? answer : '?';
    }

private:
    [[noreturn]] void run(const std::string& data_name)
    {
        close(orders_[1]);
        close(reports_[0]);
        int fd = open(data_name.c_str(), O_RDWR);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = 1;
        if (fd < 0 || fcntl(fd, F_SETLK, &lock) != 0)
            _exit(1);
        answer('L');
        char message[2];
        while (read(orders_[0], message, 2) == 2) {
            usleep(static_cast<useconds_t>(message[1]) * 10000);
            if (message[0] == 'c') {
                unsigned char count[4];
                if (pread(fd, count, 4, 4) != 4)
                    _exit(2);
                count[0] = static_cast<unsigned char>(count[0] + 5);
                if (pwrite(fd, count, 4, 4) != 4)
                    _exit(2);
            } else if (message[0] == 'u') {
                lock.l_type = F_UNLCK;
                fcntl(fd, F_SETLK, &lock);
            }
            answer(message[0]);
        }
        _exit(0);
    }

    void answer(char what)
    {
        if (write(reports_[1], &what, 1) != 1)
            _exit(3);
    }

    int orders_[2];
    int reports_[2];
    pid_t child_ = -1;
};

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST_F(SquishMerge, CloseKeepsCountsAndFieldsAnotherWriterChanged)
{
    AreaHandle* area = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH);
    ASSERT_NE(area, nullptr);
    walk_area(area);
    // Setting the mark it already holds makes the handle one that changed
    // something, so that its close merges.
    EXPECT_EQ(area->ops->set_high_water(area, 0), 0);

    // Between open and close another program adds two messages.
    patch_u32(data_name, squish_offsets::MESSAGE_COUNT, 5);
    patch_u32(data_name, squish_offsets::HIGHEST_MESSAGE, 5);
    patch_u32(data_name, squish_offsets::NEXT_UID, 6);
    patch_u32(data_name, squish_offsets::END_OF_DATA, 9000);
    patch_u32(data_name, squish_offsets::HIGH_WATER_UID, 4);
    std::string changed = read_file(data_name);

    EXPECT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(read_file(data_name), changed);
}

TEST_F(SquishMerge, CloseWaitsForAWriterHoldingTheLockAndKeepsItsChange)
{
    AreaHandle* area = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->ops->set_high_water(area, 2), 0);  // something for the merge to write
    {
        OtherWriter writer(data_name);
        // The writer changes the count while it holds the lock, 200 ms into
        // the close, and unlocks right after. The close may read the header
        // only once the lock is released.
        writer.order('c', 200);
        writer.order('u', 10);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(area->ops->close_area(area), 0);
        EXPECT_GE(seconds_since(start), 0.15);
        EXPECT_EQ(writer.report(), 'c');
        EXPECT_EQ(writer.report(), 'u');
    }
    EXPECT_EQ(file_u32(data_name, squish_offsets::MESSAGE_COUNT), 8u);
}

TEST_F(SquishMerge, ALockHeldTooLongDelaysTheCloseByAboutASecondOnly)
{
    AreaHandle* area = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->ops->set_high_water(area, 2), 0);  // something for the merge to write
    OtherWriter writer(data_name);

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(area->ops->close_area(area), 0);
    double waited = seconds_since(start);
    EXPECT_GE(waited, 0.9);
    EXPECT_LT(waited, 10.0);
    EXPECT_EQ(file_u32(data_name, squish_offsets::HIGH_WATER_UID), 2u);
    EXPECT_EQ(writer.order('u'), 'u');
}

TEST_F(SquishMerge, AHeaderDamagedWhileOpenStopsWritesAndIsNotRewritten)
{
    AreaHandle* area = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH);
    ASSERT_NE(area, nullptr);
    // Frame headers of 4 bytes: a frame written by that rule would hold its
    // stored header over its own frame header.
    patch_u16(data_name, squish_offsets::FRAME_HEADER_SIZE, 4);
    std::string damaged = read_file(data_name);

    msgbase_error = MB_ERR_NONE;
    EXPECT_EQ(write_whole(area, 0, "four"), -1);
    EXPECT_EQ(msgbase_error, MB_ERR_IO);
    msgbase_error = MB_ERR_NONE;
    EXPECT_EQ(area->ops->kill_message(area, 1), -1);
    EXPECT_EQ(msgbase_error, MB_ERR_IO);
    EXPECT_EQ(walk_summary(walk_area(area)), "3 three\n2 two\n1 one");
    EXPECT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(read_file(data_name), damaged);
}
