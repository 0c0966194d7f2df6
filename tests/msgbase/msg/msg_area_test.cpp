// *.MSG areas: which files count as messages, their numbers, the order of
// the list, and the failures of opening a directory.
#include "msgbase/file_services.h"
#include "msgbase/msg/msg_store.h"
#include "support/msg_fixture.h"
#include "support/msg_layer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The body of the file that is read for number: each fixture file holds its own name.
std::string body_read_for(AreaHandle* area, uint32_t number)
{
    MessageHandle* message = area->ops->open_message(area, MODE_READ, number);
    if (message == nullptr)
        return "<none>";
    char text[64] = {};
    uint32_t got = area->ops->read_message(message, nullptr, 0, sizeof text, text, 0, nullptr);
    area->ops->close_message(message);
    return got == MB_ALL_ONES ? "<failed>" : std::string(text, strnlen(text, got));
}

}  // namespace

TEST(MsgArea, NumbersComeFromTheFileNames)
{
    struct Case {
        std::vector<std::pair<std::string, size_t>> files;  // name, size (0: a small message)
        std::vector<unsigned> numbers;
        uint32_t highest;
    };
    const Case cases[] = {
        {{{"1.msg", 0}, {"5.msg", 0}, {"3.msg", 0}}, {1, 3, 5}, 5},
        {{{"7.msg", 189}}, {}, 0},
        {{{"7.msg", 190}}, {7}, 7},
        {{{"0.msg", 0}, {"abc.msg", 0}, {"-0.msg", 0}, {".msg", 0}}, {}, 0},
        // Only digits then ".msg": no sign, no blank, no other byte, no
        // number cut to fewer bits.
        {{{"12abc.msg", 0}, {"70000.msg", 0}, {"12.msg", 0}}, {12, 70000}, 70000},
        {{{"4294967297.msg", 0}, {"99999999999.msg", 0}, {"0x10.msg", 0}, {"1.5.msg", 0}}, {}, 0},
        {{{"00000000000000000003.msg", 0}, {"4294967292.msg", 0}}, {3, 4294967292u}, 4294967292u},
        // The layer's special numbers name no message.
        {{{"4294967293.msg", 0}, {"4294967295.msg", 0}}, {}, 0},
        {{{"40000.msg", 0}, {"2.msg", 0}}, {2, 40000}, 40000},  // unsigned order
        {{{"17.MSG", 0}, {"18.Msg", 0}, {"19.msg.bak", 0}, {"20.txt", 0}, {"21msg", 0}}, {17, 18}, 18},
        {{{" 8.msg", 0}, {"+9.msg", 0}, {"-5.msg", 0}, {"-3.msg", 0}}, {}, 0},
        {{{"1.msg", 0}, {"01.msg", 0}}, {1, 1}, 1},  // both files count
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string names;
        for (const auto& [name, size] : c.files) {
            names += name + " ";
            if (size == 0)
                write_msg_file(dir.file(name), {.body = name});
            else
                write_msg_file_of_size(dir.file(name), size);
        }
        AreaHandle* area = open_area(dir.path().c_str(), AREA_OPEN_EXISTING, AREA_KIND_MSG);
        ASSERT_NE(area, nullptr) << names;
        EXPECT_EQ(listed_numbers(area), c.numbers) << names;
        EXPECT_EQ(area->message_count, c.numbers.size()) << names;
        EXPECT_EQ(area->highest_message, c.highest) << names;
        EXPECT_EQ(msg_close_area(area), 0);
    }
}

TEST(MsgArea, DirectoriesAndLinksNamedLikeMessagesAreJudgedByWhatTheyAre)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("9.msg"));
    write_msg_file(dir.file("target"), {.body = "linked"});
    std::filesystem::create_symlink(dir.file("target"), dir.file("4.msg"));
    AreaHandle* area = open_area(dir.path().c_str(), AREA_OPEN_EXISTING, AREA_KIND_MSG);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(listed_numbers(area), std::vector<unsigned>{4});
    EXPECT_EQ(body_read_for(area, 4), "linked");
    msg_close_area(area);
}

TEST(MsgArea, OfSeveralFilesForOneNumberTheBytewiseFirstNameIsRead)
{
    TempDir dir;
    for (const char* name : {"17.msg", "17.MSG", "1.msg", "01.msg", "3.mSg", "3.msg"})
        write_msg_file(dir.file(name), {.body = name});
    AreaHandle* area = open_area(dir.path().c_str(), AREA_OPEN_EXISTING, AREA_KIND_MSG);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(listed_numbers(area), (std::vector<unsigned>{1, 1, 3, 3, 17, 17}));
    EXPECT_EQ(body_read_for(area, 17), "17.MSG");
    EXPECT_EQ(body_read_for(area, 1), "01.msg");
    EXPECT_EQ(body_read_for(area, 3), "3.mSg");
    msg_close_area(area);
}

TEST(MsgArea, TheListHasNoFixedCeiling)
{
    TempDir dir;
    const std::string header = stored_header_bytes({});
    const unsigned files = 33000;
    for (unsigned n = 1; n <= files; ++n) {
        std::string name = dir.file(std::to_string(n) + ".msg");
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, header.data(), header.size()), static_cast<ssize_t>(header.size()));
        ::close(fd);
    }
    AreaHandle* area = open_area(dir.path().c_str(), AREA_OPEN_EXISTING, AREA_KIND_MSG);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->message_count, files);
    EXPECT_EQ(area->highest_message, files);
    std::vector<unsigned> numbers = listed_numbers(area);
    for (unsigned i = 0; i < files; ++i)
        ASSERT_EQ(numbers[i], i + 1);
    msg_close_area(area);
}

TEST(MsgArea, OpenFailsWhenThePathIsNoDirectory)
{
    TempDir dir;
    write_file(dir.file("plain"), "x");
    struct Case {
        std::string path;
        int errno_value;
    };
    const Case cases[] = {
        {"", ENOENT},
        {dir.file("missing"), ENOENT},
        {dir.file("plain"), ENOTDIR},
        {dir.file("missing/deeper"), ENOENT},
    };
    for (const Case& c : cases) {
        msgbase_errno = 0;
        EXPECT_EQ(open_area(c.path.c_str(), AREA_OPEN_EXISTING, AREA_KIND_MSG), nullptr) << c.path;
        EXPECT_EQ(msgbase_error, MB_ERR_NOT_FOUND) << c.path;
        EXPECT_EQ(msgbase_errno, c.errno_value) << c.path;
    }
}

TEST(MsgArea, CreateModesMakeAMissingDirectoryAndOpenItEmpty)
{
    for (uint16_t mode : {AREA_CREATE, AREA_OPEN_OR_CREATE}) {
        TempDir dir;
        std::string path = dir.file("new");
        AreaHandle* area = open_area(path.c_str(), mode, AREA_KIND_MSG);
        ASSERT_NE(area, nullptr);
        EXPECT_TRUE(std::filesystem::is_directory(path));
        EXPECT_EQ(area->message_count, 0u);
        EXPECT_EQ(area->highest_message, 0u);
        EXPECT_EQ(msg_close_area(area), 0);
    }
    TempDir dir;
    write_file(dir.file("plain"), "x");
    EXPECT_EQ(open_area(dir.file("plain").c_str(), AREA_CREATE, AREA_KIND_MSG), nullptr);
    EXPECT_EQ(msgbase_error, MB_ERR_NOT_FOUND);
}

TEST(MsgArea, PathsOfAnyLengthWithOrWithoutTheirSlash)
{
    TempDir dir;
    std::string path = dir.path();
    while (path.size() < 400)
        path += "/a-rather-long-directory-name";
    std::filesystem::create_directories(path);
    write_msg_file(path + "/3.msg", {.body = "deep"});
    for (const std::string& given : {path, path + "/"}) {
        AreaHandle* area = open_area(given.c_str(), AREA_OPEN_EXISTING, AREA_KIND_MSG);
        ASSERT_NE(area, nullptr);
        EXPECT_STREQ(msg_state(area)->directory, (path + "/").c_str());
        EXPECT_EQ(body_read_for(area, 3), "deep");
        msg_close_area(area);
    }
}

// A listing that fails is a failed open, never an empty area.
TEST(MsgArea, ADirectoryThatCannotBeListedFailsToOpen)
{
    TempDir dir;
    write_msg_file(dir.file("1.msg"), {});
    write_msg_file(dir.file("2.msg"), {});
    // The opendir, each readdir and each stat of an entry, one after the other.
    for (uint64_t call = 1;; ++call) {
        set_fault_injection(0, call);
        AreaHandle* area = open_area(dir.path().c_str(), AREA_OPEN_EXISTING, AREA_KIND_MSG);
        set_fault_injection(0, 0);
        if (area != nullptr) {
            EXPECT_GT(call, 6u);  // opendir, 5 readdirs (. .. 1.msg 2.msg end), 2 stats
            msg_close_area(area);
            break;
        }
        EXPECT_EQ(msgbase_error, MB_ERR_IO) << call;
        EXPECT_EQ(msgbase_errno, EIO) << call;
    }
    if (geteuid() != 0) {  // the superuser reads every directory
        chmod(dir.path().c_str(), 0);
        EXPECT_EQ(open_area(dir.path().c_str(), AREA_OPEN_EXISTING, AREA_KIND_MSG), nullptr);
        EXPECT_EQ(msgbase_errno, EACCES);
        chmod(dir.path().c_str(), 0700);
    }
}

TEST(MsgArea, EveryAllocationFailureFailsTheOpenCleanly)
{
    TempDir dir;
    write_msg_file(dir.file("1.msg"), {});
    write_msg_file(dir.file("2.MSG"), {});  // needs the name pool
    for (uint64_t call = 1;; ++call) {
        set_fault_injection(call, 0);
        AreaHandle* area = open_area(dir.path().c_str(), AREA_OPEN_EXISTING, AREA_KIND_MSG);
        set_fault_injection(0, 0);
        if (area != nullptr) {
            EXPECT_GT(call, 5u);
            EXPECT_EQ(area->message_count, 2u);
            msg_close_area(area);
            break;
        }
        EXPECT_EQ(msgbase_error, MB_ERR_NO_MEMORY) << call;
    }
}

namespace {

// What a walk of the area opened so finds, from its highest number down:
// the number and body of every message that opens, and how every other
// listed number failed.
std::string walk_of(const std::string& path, uint16_t kind)
{
    AreaHandle* area = open_area(path.c_str(), AREA_OPEN_READ_ONLY, kind);
    if (area == nullptr)
        return "<no area>";
    std::string walk;
    for (uint32_t n = area->highest_message; n != 0; n = number_below(area, n)) {
        msgbase_error = MB_ERR_NONE;
        MessageHandle* message = area->ops->open_message(area, MODE_READ, n);
        if (message == nullptr) {
            walk += std::to_string(n) + ":error " + std::to_string(msgbase_error) + " ";
            continue;
        }
        char text[64] = {};
        uint32_t got = area->ops->read_message(message, nullptr, 0, sizeof text, text, 0, nullptr);
        uint32_t length = area->ops->text_length(message);
        walk += std::to_string(n) + ":" + std::string(text, strnlen(text, got)) + "/" +
                std::to_string(length) + " ";
        area->ops->close_message(message);
    }
    msg_close_area(area);
    return walk;
}

}  // namespace

// Sizes checked as the files are read: the listing may count files too
// short to be messages, but the walk opens the same messages, and a short
// file passes the number on to the next file of it. Every file that is not
// an ordinary one is still looked at as before.
TEST(MsgArea, SizesCheckedLateOpenTheSameMessages)
{
    TempDir dir;
    for (const char* name : {"1.msg", "3.msg", "5.msg", "17.msg", "17.MSG"})
        write_msg_file(dir.file(name), {.body = name});
    write_msg_file_of_size(dir.file("2.msg"), 189);
    write_msg_file_of_size(dir.file("05.msg"), 100);  // read before 5.msg, were it long enough
    write_msg_file_of_size(dir.file("17.Msg"), 10);   // between the two others of 17
    write_msg_file_of_size(dir.file("20.msg"), 189);  // the highest number
    write_msg_file_of_size(dir.file("4.msg"), 190);   // a stored header and no text
    std::filesystem::create_directory(dir.file("6.msg"));
    std::filesystem::create_symlink("nowhere", dir.file("7.msg"));
    std::filesystem::create_symlink("5.msg", dir.file("8.msg"));
    std::filesystem::create_symlink("2.msg", dir.file("9.msg"));  // to a short file

    const std::string checked = walk_of(dir.path(), AREA_KIND_MSG);
    EXPECT_EQ(checked, "17:17.MSG/7 8:5.msg/6 5:5.msg/6 4:/0 3:3.msg/6 1:1.msg/6 ");
    EXPECT_EQ(walk_of(dir.path(), AREA_KIND_MSG | AREA_CHECK_SIZES_LATE),
              "20:error 5 17:17.MSG/7 8:5.msg/6 5:5.msg/6 4:/0 3:3.msg/6 2:error 5 1:1.msg/6 ");

    // Opened for writing, the flag changes nothing: the listing is exact.
    AreaHandle* area = open_area(dir.path().c_str(), AREA_OPEN_EXISTING, AREA_KIND_MSG | AREA_CHECK_SIZES_LATE);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(listed_numbers(area), (std::vector<unsigned>{1, 3, 4, 5, 8, 17, 17}));
    msg_close_area(area);
}

// The special numbers step over a short file as the checked listing does,
// which never lists it: to the next number, or the one below.
TEST(MsgArea, SizesCheckedLateStepOverShortFiles)
{
    TempDir dir;
    for (const char* name : {"1.msg", "4.msg"})
        write_msg_file(dir.file(name), {.body = name});
    write_msg_file_of_size(dir.file("2.msg"), 10);
    write_msg_file_of_size(dir.file("3.msg"), 189);
    struct Case {
        uint32_t from;
        uint32_t special;
        const char* read;
    };
    const Case cases[] = {
        {1, NUMBER_NEXT, "4.msg"},
        {4, NUMBER_PREVIOUS, "1.msg"},
        {4, NUMBER_NEXT, "<none>"},
    };
    for (uint16_t kind : {uint16_t{AREA_KIND_MSG}, uint16_t{AREA_KIND_MSG | AREA_CHECK_SIZES_LATE}}) {
        AreaHandle* area = open_area(dir.path().c_str(), AREA_OPEN_READ_ONLY, kind);
        ASSERT_NE(area, nullptr);
        for (const Case& c : cases) {
            ASSERT_EQ(body_read_for(area, c.from), std::string(c.from == 1 ? "1.msg" : "4.msg"));
            EXPECT_EQ(body_read_for(area, c.special), c.read) << kind << " from " << c.from;
        }
        msg_close_area(area);
    }
}

// A read that fails while the open checks the size fails the message as it
// would without the check: the open succeeds, and the first need of the
// file's bytes fails.
TEST(MsgArea, SizesCheckedLateFailAsTheReadWouldHave)
{
    TempDir dir;
    write_msg_file(dir.file("1.msg"), {.body = "body"});
    for (uint16_t kind : {uint16_t{AREA_KIND_MSG}, uint16_t{AREA_KIND_MSG | AREA_CHECK_SIZES_LATE}}) {
        AreaHandle* area = open_area(dir.path().c_str(), AREA_OPEN_READ_ONLY, kind);
        ASSERT_NE(area, nullptr);
        set_fault_injection(0, 1);  // the first read of the file
        MessageHandle* message = area->ops->open_message(area, MODE_READ, 1);
        ASSERT_NE(message, nullptr) << kind;
        EXPECT_EQ(area->ops->text_length(message), MB_ALL_ONES) << kind;
        EXPECT_EQ(msgbase_error, MB_ERR_IO) << kind;
        set_fault_injection(0, 0);
        EXPECT_EQ(area->ops->text_length(message), 5u) << kind;  // read again, it succeeds
        area->ops->close_message(message);
        msg_close_area(area);
    }
}
