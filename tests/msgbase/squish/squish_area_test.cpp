// Opening and closing Squish bases: the three open modes, what open refuses,
// the handle it gives, and what close writes back.
#include "msgbase/file_services.h"
#include "msgbase/msgbase.h"
#include "support/area_walk.h"
#include "support/squish_base_test.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

// Each test runs on a new object of this class, so it gets its own temporary directory and no base
// left by another test. The helpers work from base, the path without an extension, from which the
// names of the data and index files are derived.
class SquishArea : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The layer is opened with value-initialised settings before a test touches an area.
        LayerSettings settings = {};
        open_layer(&settings);
        base = dir.file("echo");
    }

    // The stored name is set to the path that the tests open. A close that merges the header then
    // finds the name already right, so a byte difference in a test comes from something else.
    SquishFixture three_messages() const
    {
        SquishFixture fixture = fixture_of_texts({"one", "two", "three"});
        fixture.base_name = base;
        return fixture;
    }

    std::string data() const { return read_file(squish_data_name(base)); }
    std::string index() const { return read_file(squish_index_name(base)); }

    TempDir dir;
    std::string base;
};

// Overwrites four bytes in place, lowest byte first: 10 becomes 0A 00 00 00 and 0x0102 becomes 02
// 01 00 00. Indexing is unchecked, so at + 3 must lie inside the string.
void put_le32(std::string& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

TEST_F(SquishArea, CreateMakesAnEmptyBaseNamedByThePath)
{
    // The two modes reach the same empty base from different starts: AREA_CREATE finds three
    // messages and has to drop them, AREA_OPEN_OR_CREATE finds no files at all.
    for (uint16_t mode : {AREA_CREATE, AREA_OPEN_OR_CREATE}) {
        SCOPED_TRACE(mode);
        // Removing a file that does not exist returns false and does not throw, so the first pass
        // needs no check.
        std::filesystem::remove(squish_data_name(base));
        std::filesystem::remove(squish_index_name(base));
        if (mode == AREA_CREATE)
            write_squish_base(base, three_messages());  // emptied by the create

        AreaHandle* area = open_area(base.c_str(), mode, AREA_KIND_SQUISH);
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(area->message_count, 0u);
        EXPECT_EQ(area->highest_message, 0u);
        // The snapshot is taken while the area is still open. It shows that open itself has
        // written the whole 256-byte header, and the last comparison shows that close adds nothing
        // to it.
        std::string created = data();
        ASSERT_EQ(created.size(), 256u);
        EXPECT_EQ(index(), "");
        // Only the low 16 bits hold the header size. The mask drops the spare word that follows at
        // offset 2.
        EXPECT_EQ(file_u32(squish_data_name(base), 0) & 0xFFFF, 256u);
        EXPECT_EQ(file_u32(squish_data_name(base), squish_offsets::NEXT_UID), 1u);
        EXPECT_EQ(file_u32(squish_data_name(base), squish_offsets::END_OF_DATA), 256u);
        // The read starts two bytes early and so covers two 16-bit fields: the low half is the one
        // before, the high half the frame header size. 28 << 16 is 0x001C0000, which also proves
        // the low half zero.
        EXPECT_EQ(file_u32(squish_data_name(base), squish_offsets::FRAME_HEADER_SIZE - 2),
                  28u << 16);  // extra_limit 0, frame_header_size 28
        // Building a string from the pointer stops at the first zero byte, which cuts off the
        // padding of the field. The comparison needs a temporary path of at most 79 bytes, as
        // longer ones are stored shortened.
        EXPECT_EQ(std::string(created.c_str() + squish_offsets::BASE_NAME), base);
        EXPECT_EQ(area->ops->close_area(area), 0);
        EXPECT_EQ(data(), created);
    }
}

TEST_F(SquishArea, OpenOrCreateKeepsAnExistingDataFileWhoseIndexIsMissing)
{
    write_squish_base(base, three_messages());
    std::string before = data();
    // With only the index gone, the open has to add an empty index without emptying the data file.
    // The count of 3 comes from the surviving header, while the highest number depends on the
    // index.
    std::filesystem::remove(squish_index_name(base));

    AreaHandle* area = open_area(base.c_str(), AREA_OPEN_OR_CREATE, AREA_KIND_SQUISH);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->message_count, 3u);
    EXPECT_EQ(area->highest_message, 0u);  // an empty index offers no number
    EXPECT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(data(), before);
    EXPECT_EQ(index(), "");
}

TEST_F(SquishArea, OpenRefusesWhatItCannotUseAndLeavesNothingOpen)
{
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table can capture nothing and get the
        // base path as their argument.
        void (*damage)(const std::string& base);
        int error;
    };
    const Case cases[] = {
        {"index missing", [](const std::string& b) { std::filesystem::remove(b + ".sqi"); },
         MB_ERR_NOT_FOUND},
        {"data missing", [](const std::string& b) { std::filesystem::remove(b + ".sqd"); },
         MB_ERR_NOT_FOUND},
        {"data read-only",
         [](const std::string& b) {
             // Setting permissions replaces the old ones by default, so this leaves read access
             // for the owner and takes write access from everybody.
             std::filesystem::permissions(b + ".sqd", std::filesystem::perms::owner_read);
         },
         MB_ERR_NOT_FOUND},
        {"data of 255 bytes", [](const std::string& b) { shorten_file(b + ".sqd", 255); },
         MB_ERR_IO},
        {"frame header size 0",
         [](const std::string& b) { patch_u16(b + ".sqd", squish_offsets::FRAME_HEADER_SIZE, 0); },
         MB_ERR_IO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files from the case before are removed first, because one left read-only could stop the
        // fixture from being written again. The error code overload keeps a failed removal from
        // throwing.
        std::error_code ignored;
        std::filesystem::remove(squish_data_name(base), ignored);
        std::filesystem::remove(squish_index_name(base), ignored);
        write_squish_base(base, three_messages());
        c.damage(base);
        // The damage is already done here, so this tells whether the permission change has any
        // effect for the current user. The skip finds its case by the text of the name, so
        // renaming that case means changing the string below as well.
        bool writable = access(squish_data_name(base).c_str(), W_OK) == 0;
        if (std::string(c.name) == "data read-only" && writable)
            continue;  // run by root: the permission does not hold
        // Counted after the fixture and the damage are finished, so a different number after the
        // refused open can only be a descriptor that the open left behind.
        int descriptors = open_descriptors();
        // Several cases in a row expect the same error. Without this reset, a value left by the
        // case before could pass for one set by this open.
        msgbase_error = MB_ERR_NONE;
        EXPECT_EQ(open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH), nullptr);
        EXPECT_EQ(msgbase_error, c.error);
        EXPECT_EQ(open_descriptors(), descriptors);
    }
}

TEST_F(SquishArea, HandleCarriesTheHeaderAndTheSquishTable)
{
    SquishFixture fixture = three_messages();
    fixture.high_water_uid = 2;
    write_squish_base(base, fixture);

    // The handle reports kind 2 for all three values, so extra bits are not carried over. 0x82 is
    // 2 with the bit 0x80 added, and it is the one value here that turns on reserve_first.
    for (uint16_t kind : {uint16_t{2}, uint16_t{3}, uint16_t{0x82}}) {
        SCOPED_TRACE(kind);
        AreaHandle* area = open_area(base.c_str(), AREA_OPEN_EXISTING, kind);
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(area->tag, AREA_TAG);
        EXPECT_EQ(area->record_length, sizeof(AreaHandle));
        EXPECT_EQ(area->kind, 2);
        EXPECT_EQ(area->message_count, 3u);
        EXPECT_EQ(area->highest_message, 3u);
        EXPECT_EQ(area->current_message, 0u);
        EXPECT_EQ(area->high_water, 2u);  // the uid, as stored
        EXPECT_EQ(area->header_length, 238);
        EXPECT_EQ(area->locked, 0);
        EXPECT_EQ(area->reserve_first, kind == 0x82 ? 1 : 0);
        EXPECT_EQ(area->ops->close_area(area), 0);
    }
}

TEST_F(SquishArea, SearchingLeavesASoundBaseByteIdentical)
{
    SquishFixture fixture = three_messages();
    // Non-zero limits and a high water mark make a lost or reset field show up as changed bytes. A
    // protected count of 9 with a limit of 10 would fall under the clearing rule; 8 is the largest
    // that stays.
    fixture.message_limit = 10;
    fixture.protected_count = 8;  // kept by the load rule
    fixture.extra_limit = 3;
    fixture.high_water_uid = 2;
    write_squish_base(base, fixture);
    std::string data_before = data();
    std::string index_before = index();

    AreaHandle* area = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(walk_summary(walk_area(area)), "3 three\n2 two\n1 one");
    EXPECT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(data(), data_before);
    EXPECT_EQ(index(), index_before);
}

// A handle that only read leaves the header as it was, whatever it holds; one
// that locked the area (as a writer does) rewrites it at close by the merge's
// rules for the name, the spare bytes and the limits.
TEST_F(SquishArea, OnlyAHandleThatChangedSomethingRewritesTheHeader)
{
    // A null stored_name means that the fixture stores the open path. The limit and protected
    // count go in as given, and the written fields are what the header must hold after a locked
    // handle is closed.
    struct Case {
        const char* stored_name;
        uint32_t limit, protected_count;
        const char* written_name;  // null: the open path
        uint32_t written_limit, written_protected;
    };
    // The table below keeps a pointer into this string, so it must be declared first and stay
    // unchanged while the cases run. The cast to unsigned char is needed because toupper is
    // undefined for negative values other than EOF.
    const std::string upper = [this] {
        std::string name = base;
        for (char& c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return name;
    }();
    // The limit rows fit one rule: with a non-zero limit, both values are cleared when
    // protected_count + 1 reaches the limit. So 10/9 gives 10 and is cleared, 10/8 gives 9 and
    // stays, 1/0 and 2/1 are cleared and 2/0 stays. A limit of zero leaves the protected count
    // alone, as 0/5 shows.
    const Case cases[] = {
        {"", 0, 0, nullptr, 0, 0},
        {"/elsewhere/echo", 0, 0, nullptr, 0, 0},
        {upper.c_str(), 0, 0, upper.c_str(), 0, 0},  // differs only in case: stays
        {nullptr, 10, 9, nullptr, 0, 0},              // no room to purge: cleared
        {nullptr, 10, 8, nullptr, 10, 8},
        {nullptr, 1, 0, nullptr, 0, 0},
        {nullptr, 2, 0, nullptr, 2, 0},
        {nullptr, 2, 1, nullptr, 0, 0},
        {nullptr, 0, 5, nullptr, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored_name != nullptr ? c.stored_name : "path") + " " +
                     std::to_string(c.limit) + "/" + std::to_string(c.protected_count));
        SquishFixture fixture = three_messages();
        fixture.base_name = c.stored_name != nullptr ? c.stored_name : base;
        fixture.message_limit = c.limit;
        fixture.protected_count = c.protected_count;
        write_squish_base(base, fixture);
        // Both spare areas get non-zero bytes. Otherwise the test could not tell a close that
        // clears them from one that leaves them as they were.
        patch_bytes(squish_data_name(base), 2, "\x7\x7");                     // spare word
        patch_bytes(squish_data_name(base), squish_offsets::SPARE_BYTES + 5, "junk");
        std::string before = data();

        // A handle opened for writing must behave like a read-only one as long as it changes
        // nothing. The whole file is compared, so the foreign name, the junk and the unusable
        // limits all have to survive.
        for (uint16_t mode : {AREA_OPEN_EXISTING, AREA_OPEN_READ_ONLY}) {
            AreaHandle* area = open_area(base.c_str(), mode, AREA_KIND_SQUISH);
            ASSERT_NE(area, nullptr);
            EXPECT_EQ(walk_summary(walk_area(area)), "3 three\n2 two\n1 one");
            EXPECT_EQ(area->ops->close_area(area), 0);
            EXPECT_EQ(data(), before) << "mode " << mode;
        }

        AreaHandle* area = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH);
        ASSERT_NE(area, nullptr);
        // Locking and unlocking is enough to make the close rewrite the header, although no
        // message was added, changed or killed.
        EXPECT_EQ(area->ops->lock_area(area), 0);
        EXPECT_EQ(area->ops->unlock_area(area), 0);
        EXPECT_EQ(area->ops->close_area(area), 0);

        // The expectation starts from the old bytes and replaces only what the merge may touch, so
        // frames and other header fields must come through unchanged. Each replacement has the
        // length of what it replaces, which keeps the later offsets valid.
        std::string expected = before;
        std::string name_field(80, '\0');
        std::string name = c.written_name != nullptr ? c.written_name : base;
        // The field stays 80 bytes long with a closing zero only if the name has at most 79 bytes,
        // so this too relies on a short temporary path.
        name_field.replace(0, name.size(), name);
        expected.replace(squish_offsets::BASE_NAME, 80, name_field);
        expected.replace(2, 2, std::string(2, '\0'));
        expected.replace(squish_offsets::SPARE_BYTES, 124, std::string(124, '\0'));
        put_le32(expected, squish_offsets::MESSAGE_LIMIT, c.written_limit);
        put_le32(expected, squish_offsets::PROTECTED_COUNT, c.written_protected);
        std::string after = data();
        EXPECT_EQ(after, expected);
    }
}

TEST_F(SquishArea, PathsOfAnyLengthOpenAndKeepTheirFirst79BytesAsName)
{
    std::string deep = dir.path();
    // Each round adds 29 characters, and the loop stops at 150 or more, well past the 79 bytes
    // that the name field can hold. The length is spread over several directories because a single
    // file name has a limit of its own.
    while (deep.size() < 150)
        deep += "/a-rather-long-directory-name";
    std::filesystem::create_directories(deep);
    std::string long_base = deep + "/echo";

    AreaHandle* area = open_area(long_base.c_str(), AREA_CREATE, AREA_KIND_SQUISH);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->ops->close_area(area), 0);
    std::string created = read_file(squish_data_name(long_base));
    // Adding the character '\0' really appends a byte and makes 80; a string literal "\0" would
    // append nothing.
    EXPECT_EQ(created.substr(squish_offsets::BASE_NAME, 80), long_base.substr(0, 79) + '\0');
    EXPECT_EQ(area_exists(AREA_KIND_SQUISH, long_base.c_str()), 1);

    // The stored name is now shorter than the path being opened. The base must still open by its
    // path, and closing an unchanged handle must not rewrite the name.
    area = open_area(long_base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(read_file(squish_data_name(long_base)), created);
}

TEST_F(SquishArea, CloseWaitsForOpenMessages)
{
    write_squish_base(base, three_messages());
    AreaHandle* area = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH);
    ASSERT_NE(area, nullptr);
    MessageHandle* message = area->ops->open_message(area, MODE_READ, 3);
    ASSERT_NE(message, nullptr);

    // A refused close must leave the handle alive. The tag is read again afterwards, and the same
    // handle closes normally once its message is closed.
    EXPECT_EQ(area->ops->close_area(area), -1);
    EXPECT_EQ(msgbase_error, MB_ERR_MESSAGES_OPEN);
    EXPECT_EQ(area->tag, AREA_TAG);
    EXPECT_EQ(area->ops->close_message(message), 0);
    EXPECT_EQ(area->ops->close_area(area), 0);
}

TEST_F(SquishArea, EveryOperationRefusesABadHandle)
{
    write_squish_base(base, three_messages());
    AreaHandle* area = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH);
    ASSERT_NE(area, nullptr);
    // The table is copied because the calls below pass a null handle, from which no table could be
    // reached.
    const AreaOps ops = *area->ops;
    MessageHandle* message = ops.open_message(area, MODE_READ, 1);
    ASSERT_NE(message, nullptr);
    // A copy of a live handle that differs only in its tag, so nothing but the tag check can
    // refuse it.
    AreaHandle dead_area = *area;
    dead_area.tag = 0;
    // The message tag is valid here and only the area behind it is dead, so a check of the
    // message's own tag would not be enough.
    MessageHandle orphan = {&dead_area, MESSAGE_TAG};
    char text[8];

    // The cast gives both list elements the same type, without which the loop's element type could
    // not be deduced. The value for failure depends on the operation: -1, a null pointer,
    // MB_ALL_ONES, or 0 where a message number is returned.
    for (AreaHandle* bad : {static_cast<AreaHandle*>(nullptr), &dead_area}) {
        msgbase_error = MB_ERR_NONE;
        EXPECT_EQ(ops.close_area(bad), -1);
        EXPECT_EQ(ops.open_message(bad, MODE_READ, 1), nullptr);
        EXPECT_EQ(ops.kill_message(bad, 1), -1);
        EXPECT_EQ(ops.lock_area(bad), -1);
        EXPECT_EQ(ops.unlock_area(bad), -1);
        EXPECT_EQ(ops.number_to_uid(bad, 1), MB_ALL_ONES);
        EXPECT_EQ(ops.uid_to_number(bad, 1, 0), 0u);
        EXPECT_EQ(ops.get_high_water(bad), MB_ALL_ONES);
        EXPECT_EQ(ops.set_high_water(bad, 1), -1);
        EXPECT_EQ(msgbase_error, MB_ERR_BAD_HANDLE);
    }
    for (MessageHandle* bad : {static_cast<MessageHandle*>(nullptr), &orphan}) {
        msgbase_error = MB_ERR_NONE;
        EXPECT_EQ(ops.close_message(bad), -1);
        EXPECT_EQ(ops.read_message(bad, nullptr, 0, 8, text, 0, nullptr), MB_ALL_ONES);
        EXPECT_EQ(ops.write_message(bad, 0, nullptr, "x", 1, 1, 0, nullptr), -1);
        EXPECT_EQ(ops.set_position(bad, 1), -1);
        EXPECT_EQ(ops.get_position(bad), MB_ALL_ONES);
        EXPECT_EQ(msgbase_error, MB_ERR_BAD_HANDLE);
    }
    // The real handles must still close cleanly, which shows that the refused calls did not
    // disturb the area they were copied from.
    EXPECT_EQ(ops.close_message(message), 0);
    EXPECT_EQ(ops.close_area(area), 0);
}

TEST_F(SquishArea, AreaExistsWantsBothFiles)
{
    write_squish_base(base, three_messages());
    EXPECT_EQ(area_exists(AREA_KIND_SQUISH, base.c_str()), 1);
    std::filesystem::remove(squish_index_name(base));
    EXPECT_EQ(area_exists(AREA_KIND_SQUISH, base.c_str()), 0);
}

// A base whose files have upper-case (or mixed-case) extensions, as bases
// copied from DOS systems do, opens and reads like a lower-case one, and its
// close rewrites those files: no second, lower-case base appears beside them.
TEST_F(SquishArea, UpperCaseExtensionsOpenTheSameFiles)
{
    // The second pair renames only the data file in effect, so the two extensions of one base
    // differ in case.
    const std::pair<const char*, const char*> cases[] = {{".SQD", ".SQI"}, {".Sqd", ".sqi"}};
    for (const auto& [data_extension, index_extension] : cases) {
        SCOPED_TRACE(data_extension);
        write_squish_base(base, three_messages());
        std::filesystem::rename(squish_data_name(base), base + data_extension);
        std::filesystem::rename(squish_index_name(base), base + index_extension);
        EXPECT_EQ(area_exists(AREA_KIND_SQUISH, base.c_str()), 1);
        // AREA_OPEN_OR_CREATE is the risky mode: if it missed the existing files, it would create
        // an empty lower-case pair and the walk would find no messages.
        for (uint16_t mode : {AREA_OPEN_EXISTING, AREA_OPEN_OR_CREATE}) {
            AreaHandle* area = open_area(base.c_str(), mode, AREA_KIND_SQUISH);
            ASSERT_NE(area, nullptr);
            EXPECT_EQ(walk_summary(walk_area(area)), "3 three\n2 two\n1 one");
            EXPECT_EQ(area->ops->close_area(area), 0);
        }
        // The listing covers the whole temporary directory, so an extra file of any name fails the
        // comparison. Directory order is unspecified, hence the sorting on both sides.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected = {std::string("echo") + data_extension,
                                             std::string("echo") + index_extension};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        // The files go by their renamed paths, since the usual name helpers give the lower-case
        // ones. Left in place, they would appear in the listing of the next case.
        std::filesystem::remove(base + data_extension);
        std::filesystem::remove(base + index_extension);
    }
}

// Every allocation and every file call of an open, a walk and a close fails
// once in turn: the store reports it, frees what it holds and never touches
// the files beyond the header merge.
TEST_F(SquishArea, FailuresAtEveryStepAreReportedAndLeakNothing)
{
    write_squish_base(base, three_messages());
    std::string data_before = data();
    std::string index_before = index();
    for (int kind = 0; kind < 2; ++kind) {
        // The loop needs no known number of calls. If an undisturbed run made 12, passes 1 to 12
        // would each fail one call, and pass 13 would run through without a fault and end the
        // loop.
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE((kind == 0 ? "allocation " : "file call ") + std::to_string(n));
            set_fault_injection(kind == 0 ? n : 0, kind == 0 ? 0 : n);
            AreaHandle* area = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH);
            // Open may fail or succeed, depending on which call was hit. The walk's result is not
            // compared because a fault may cost messages, but a handle that was given out must
            // still close with 0.
            if (area != nullptr) {
                walk_area(area);
                EXPECT_EQ(area->ops->close_area(area), 0);
            }
            uint64_t calls = kind == 0 ? fault_injection.allocations : fault_injection.io_calls;
            bool reached = calls >= n;
            // Injection is switched off after the counter is read and before the files are
            // compared, so the planned fault cannot hit the check itself.
            set_fault_injection(0, 0);
            ASSERT_EQ(index(), index_before);
            ASSERT_EQ(data(), data_before);
            if (!reached)
                break;
        }
    }
}
