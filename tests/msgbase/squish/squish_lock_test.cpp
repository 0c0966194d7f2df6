// Locking Squish areas, and the writing operations as cooperating writers
// see them: the record lock is real and held for as long as the area is
// locked, what a locked area works on is what the disk held when the lock
// was taken, and its changes are on disk before the lock is released.
#include "msgbase/file_services.h"
#include "msgbase/msgbase.h"
#include "msgbase/squish/squish_store.h"
#include "support/area_walk.h"
#include "support/area_write.h"
#include "support/squish_check.h"
#include "support/squish_base_test.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace {

using namespace squish_offsets;

// Whether another process can take the write lock on byte 0 of the file.
bool another_process_can_lock(const std::string& file)
{
    pid_t child = fork();
    if (child == 0) {
        int fd = open(file.c_str(), O_RDWR);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = 1;
        _exit(fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another process that holds the write lock on byte 0 until it is destroyed.
class LockHolder {
public:
    explicit LockHolder(const std::string& file)
    {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0)
            ADD_FAILURE() << "pipe";
        child_ = fork();
        if (child_ == 0) {
            close(release_[1]);
            close(ready[0]);
            int fd = open(file.c_str(), O_RDWR);
            struct flock lock = {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_len = 1;
            char done = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 'L' : '!';
            if (write(ready[1], &done, 1) != 1)
                _exit(1);
            char ignored;
            (void)!read(release_[0], &ignored, 1);
            _exit(0);
        }
        close(ready[1]);
        close(release_[0]);
        char done = '?';
        EXPECT_EQ(read(ready[0], &done, 1), 1);
        EXPECT_EQ(done, 'L');
        close(ready[0]);
    }

    ~LockHolder()
    {
        close(release_[1]);
        int status = 0;
        waitpid(child_, &status, 0);
    }

private:
    int release_[2];
    pid_t child_ = -1;
};

class SquishLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        LayerSettings settings = {};
        open_layer(&settings);
        base = dir.file("echo");
        SquishFixture fixture = fixture_of_texts({"one", "two", "three"});
        fixture.base_name = base;
        write_squish_base(base, fixture);
    }

    AreaHandle* open_base()
    {
        AreaHandle* opened = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH);
        EXPECT_NE(opened, nullptr);
        return opened;
    }

    std::string walk_of_base()
    {
        AreaHandle* area = open_base();
        if (area == nullptr)
            return "cannot open";
        std::string walk = walk_summary(walk_area(area));
        EXPECT_EQ(area->ops->close_area(area), 0);
        return walk;
    }

    std::string data_name() const { return squish_data_name(base); }
    std::string index_name() const { return squish_index_name(base); }

    TempDir dir;
    std::string base;
};

}  // namespace

TEST_F(SquishLock, LockThenUnlockWithoutChangesWritesNothingToTheIndex)
{
    // An old modification time shows whether anything was written.
    struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, index_name().c_str(), old_times, 0), 0);
    std::string index_before = read_file(index_name());
    AreaHandle* area = open_base();
    ASSERT_NE(area, nullptr);

    EXPECT_EQ(area->ops->unlock_area(area), -1);  // not locked
    ASSERT_EQ(area->ops->lock_area(area), 0);
    EXPECT_EQ(area->locked, 1);
    EXPECT_EQ(area->ops->lock_area(area), 0);  // already locked
    EXPECT_EQ(walk_summary(walk_area(area)), "3 three\n2 two\n1 one");  // from the cache
    ASSERT_EQ(area->ops->unlock_area(area), 0);
    EXPECT_EQ(area->locked, 0);
    EXPECT_EQ(area->ops->close_area(area), 0);

    struct stat info;
    ASSERT_EQ(stat(index_name().c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(read_file(index_name()), index_before);
}

TEST_F(SquishLock, WhileTheAreaIsLockedNoOtherProcessGetsTheRecordLock)
{
    AreaHandle* area = open_base();
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(another_process_can_lock(data_name()));
    ASSERT_EQ(area->ops->lock_area(area), 0);
    EXPECT_FALSE(another_process_can_lock(data_name()));

    // Writing, killing and the purge inside a locked area keep the lock.
    ASSERT_EQ(write_whole(area, 0, "four"), 0);
    ASSERT_EQ(area->ops->kill_message(area, 1), 0);
    squish_set_limits(area, 3, 0, MB_ALL_ONES);
    ASSERT_EQ(write_whole(area, 0, "five"), 0);  // purges "two"
    EXPECT_FALSE(another_process_can_lock(data_name()));

    ASSERT_EQ(area->ops->unlock_area(area), 0);
    EXPECT_TRUE(another_process_can_lock(data_name()));
    // Unlocked writes and kills take the lock for their own time only.
    ASSERT_EQ(write_whole(area, 0, "six"), 0);  // purges "three"
    ASSERT_EQ(area->ops->kill_message(area, 1), 0);
    EXPECT_TRUE(another_process_can_lock(data_name()));
    EXPECT_EQ(walk_summary(walk_area(area)), "2 six\n1 five");
    EXPECT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(squish_problems(base), "");
}

// An unlocked write holds the record lock from before its first change to
// after its header: another process that takes the lock as soon as the data
// file starts to grow finds the new message counted already. (A write that
// took the lock before it reopened the files would drop it at the reopen.)
TEST_F(SquishLock, AnUnlockedWriteHoldsTheLockWhileItChangesTheBase)
{
    AreaHandle* area = open_base();
    ASSERT_NE(area, nullptr);
    const auto size_before = static_cast<off_t>(read_file(data_name()).size());
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        int fd = open(data_name().c_str(), O_RDWR);
        struct stat info;
        while (fd >= 0 && fstat(fd, &info) == 0 && info.st_size == size_before) {
        }
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = 1;
        while (fcntl(fd, F_SETLK, &lock) != 0) {
        }
        unsigned char count[4] = {};
        (void)!pread(fd, count, 4, MESSAGE_COUNT);
        (void)!write(report[1], count, 1);
        _exit(0);
    }
    close(report[1]);
    ASSERT_EQ(write_whole(area, 0, std::string(32 << 20, 'w')), 0);
    unsigned char seen = 0;
    EXPECT_EQ(read(report[0], &seen, 1), 1);
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(seen, 4);
    EXPECT_EQ(area->ops->close_area(area), 0);
}

TEST_F(SquishLock, ALockHeldByAnotherProcessIsRefused)
{
    AreaHandle* area = open_base();
    ASSERT_NE(area, nullptr);
    {
        LockHolder holder(data_name());
        msgbase_error = MB_ERR_NONE;
        EXPECT_EQ(area->ops->lock_area(area), -1);
        EXPECT_EQ(msgbase_error, MB_ERR_NONE);
        EXPECT_EQ(area->locked, 0);
    }
    EXPECT_EQ(area->ops->lock_area(area), 0);
    EXPECT_EQ(area->ops->close_area(area), 0);  // unlocks
    EXPECT_TRUE(another_process_can_lock(data_name()));
}

// Another writer adds a message between this handle's open and its lock:
// the locked writes start from the header that writer left.
TEST_F(SquishLock, ALockedAreaWorksOnWhatTheDiskHeldWhenItWasLocked)
{
    AreaHandle* mine = open_base();
    ASSERT_NE(mine, nullptr);
    AreaHandle* other = open_base();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(write_whole(other, 0, "four, by the other"), 0);
    ASSERT_EQ(other->ops->close_area(other), 0);

    ASSERT_EQ(mine->ops->lock_area(mine), 0);
    EXPECT_EQ(mine->message_count, 4u);
    ASSERT_EQ(write_whole(mine, 0, "five, mine"), 0);
    ASSERT_EQ(mine->ops->unlock_area(mine), 0);
    EXPECT_EQ(mine->ops->close_area(mine), 0);
    EXPECT_EQ(walk_of_base(), "5 five, mine\n4 four, by the other\n3 three\n2 two\n1 one");
    EXPECT_EQ(squish_problems(base), "");
}

// Another writer comes between this handle's unlock and its close: it must
// find this handle's messages counted, else it would write over them.
TEST_F(SquishLock, UnlockWritesTheHeaderBeforeTheLockIsReleased)
{
    AreaHandle* mine = open_base();
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(mine->ops->lock_area(mine), 0);
    ASSERT_EQ(write_whole(mine, 0, "four, mine"), 0);
    ASSERT_EQ(mine->ops->unlock_area(mine), 0);
    EXPECT_EQ(file_u32(data_name(), MESSAGE_COUNT), 4u);

    AreaHandle* other = open_base();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(write_whole(other, 0, "five, by the other"), 0);
    ASSERT_EQ(other->ops->close_area(other), 0);
    EXPECT_EQ(mine->ops->close_area(mine), 0);
    EXPECT_EQ(walk_of_base(), "5 five, by the other\n4 four, mine\n3 three\n2 two\n1 one");
    EXPECT_EQ(squish_problems(base), "");
}

// An unlocked kill after another writer's message: it works from the header
// on disk, so the other's message stays the last one in the chain.
TEST_F(SquishLock, AnUnlockedKillWorksOnTheHeaderOnDisk)
{
    AreaHandle* mine = open_base();
    ASSERT_NE(mine, nullptr);
    AreaHandle* other = open_base();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(write_whole(other, 0, "four"), 0);
    ASSERT_EQ(other->ops->close_area(other), 0);

    ASSERT_EQ(mine->ops->kill_message(mine, 3), 0);
    ASSERT_EQ(write_whole(mine, 0, "five"), 0);
    EXPECT_EQ(mine->ops->close_area(mine), 0);
    EXPECT_EQ(walk_of_base(), "4 five\n3 four\n2 two\n1 one");
    EXPECT_EQ(squish_problems(base), "");
}

TEST_F(SquishLock, AWriteWhoseFilesCannotBeReopenedFailsAndTheAreaStillCloses)
{
    int descriptors = open_descriptors();
    AreaHandle* area = open_base();
    ASSERT_NE(area, nullptr);
    std::filesystem::rename(index_name(), base + ".away");

    msgbase_error = MB_ERR_NONE;
    EXPECT_EQ(write_whole(area, 0, "four"), -1);
    EXPECT_EQ(msgbase_error, MB_ERR_NOT_FOUND);
    EXPECT_EQ(read_whole(area, 3).text, "three");  // the handle keeps its files
    EXPECT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(open_descriptors(), descriptors);

    std::filesystem::rename(base + ".away", index_name());
    EXPECT_EQ(walk_of_base(), "3 three\n2 two\n1 one");
}

// A merge whose header write fails leaves the handle with what it merged,
// and the next merge counts another writer's change once only.
TEST_F(SquishLock, AFailedHeaderWriteDoesNotCountAnotherWritersChangeTwice)
{
    AreaHandle* area = open_base();
    ASSERT_NE(area, nullptr);
    patch_u32(data_name(), MESSAGE_COUNT, 8);  // another program's messages

    // The merge is one read then one write, each a seek and a transfer.
    set_fault_injection(0, 4);
    msgbase_error = MB_ERR_NONE;
    EXPECT_EQ(squish_merge_header(area, 0), -1);
    set_fault_injection(0, 0);
    EXPECT_EQ(msgbase_error, MB_ERR_WRITE);
    EXPECT_EQ(file_u32(data_name(), MESSAGE_COUNT), 8u);
    EXPECT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(file_u32(data_name(), MESSAGE_COUNT), 8u);
}
