// The layer frame: handle checks, dispatch by kind, the header record and the
// file services that both stores rely on.
#include "msgbase/file_services.h"
#include "msgbase/msg/msg_store.h"
#include "msgbase/msgbase.h"
#include "support/area_walk.h"
#include "support/msg_fixture.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

// Exercises the message base layer from below its public calls: settings, handle checks, the
// header record, the file services and the slot table a live area carries in ops. Results travel
// partly in return values and partly in globals, so the tests preset msgbase_error or
// msgbase_errno before a call whose effect on them matters. Fault injection is global too and has
// to be switched off again by the test that set it. Tests that need files build them in a TempDir
// of their own, and area tests open a handle through open_area before calling its slots.
TEST(Layer, OpenLayerReplacesSharingWordAndKeepsTheRest)
{
    LayerSettings settings = {7, 2, 0};
    // The sharing word goes in as 0 and has to come out nonzero, while the caller's other two
    // values must survive.
    EXPECT_EQ(open_layer(&settings), 0);
    EXPECT_EQ(layer_settings.reserved, 7);
    EXPECT_EQ(layer_settings.default_zone, 2);
    EXPECT_NE(layer_settings.sharing_present, 0);
    EXPECT_EQ(close_layer(), 0);
}

TEST(Layer, HandleChecksRejectNullStaleAndOrphanedHandles)
{
    // Value initialisation leaves the tag 0, which is how a closed area looks. The message points
    // at this area and carries a correct tag, so a failure of its check can only come from the
    // area.
    AreaHandle area = {};
    MessageHandle message = {&area, MESSAGE_TAG};

    msgbase_error = MB_ERR_NONE;
    EXPECT_EQ(check_area_handle(nullptr), 1);
    EXPECT_EQ(msgbase_error, MB_ERR_BAD_HANDLE);

    msgbase_error = MB_ERR_NONE;
    EXPECT_EQ(check_area_handle(&area), 1);  // tag cleared, as after close
    EXPECT_EQ(msgbase_error, MB_ERR_BAD_HANDLE);

    // A message handle whose own tag is right fails when its area is dead.
    msgbase_error = MB_ERR_NONE;
    EXPECT_EQ(check_message_handle(&message), 1);
    EXPECT_EQ(msgbase_error, MB_ERR_BAD_HANDLE);

    area.tag = AREA_TAG;
    msgbase_error = MB_ERR_IO;
    EXPECT_EQ(check_area_handle(&area), 0);
    EXPECT_EQ(check_message_handle(&message), 0);
    EXPECT_EQ(msgbase_error, MB_ERR_IO);  // a valid handle leaves the error alone

    message.tag = AREA_TAG;  // the area's tag is not a message's
    EXPECT_EQ(check_message_handle(&message), 1);
}

TEST(Layer, HeaderRecordRoundTripsByteForByte)
{
    unsigned char bytes[MESSAGE_HEADER_SIZE];
    // Since 7 is odd, i * 7 + 3 taken modulo 256 does not repeat within 256 bytes. A field read
    // from the wrong offset or two swapped fields therefore show up as a different value.
    for (size_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + 3);

    MessageHeader header;
    decode_message_header(bytes, &header);
    // The lowest byte comes first: 0x03, 0x0A, 0x11, 0x18 make 0x18110A03.
    EXPECT_EQ(header.attributes, 0x18110A03u);  // bytes 3, 10, 17, 24 at offset 0
    EXPECT_EQ(static_cast<unsigned char>(header.sender[0]), bytes[4]);
    EXPECT_EQ(static_cast<unsigned char>(header.recipient[0]), bytes[40]);
    EXPECT_EQ(static_cast<unsigned char>(header.subject[0]), bytes[76]);
    EXPECT_EQ(header.origin.zone, get_u16(bytes + 148));
    // An address is four 16-bit words. The origin starts at 148, so the destination starts at 156
    // and its fourth word, the point, lies at 162.
    EXPECT_EQ(header.destination.point, get_u16(bytes + 162));
    EXPECT_EQ(header.written_at.date, get_u16(bytes + 164));
    EXPECT_EQ(header.arrived_at.time, get_u16(bytes + 170));
    EXPECT_EQ(header.spare_field, get_u16(bytes + 172));
    EXPECT_EQ(header.reply_to, get_u32(bytes + 174));
    // The ten reply numbers of four bytes follow reply_to at 174, so they start at 178 and the
    // last is at 178 + 9 * 4 = 214. The date text then runs from 218 to 237.
    EXPECT_EQ(header.replies[9], get_u32(bytes + 214));
    EXPECT_EQ(static_cast<unsigned char>(header.text_date[19]), bytes[237]);

    // This buffer starts uninitialised, so the comparison also requires the encoder to fill the
    // whole record, the spare field and the bytes behind a name's end included.
    unsigned char again[MESSAGE_HEADER_SIZE];
    encode_message_header(&header, again);
    EXPECT_EQ(std::memcmp(bytes, again, sizeof bytes), 0);
}

TEST(FileServices, ReadsPastTheEndAreShortNotErrors)
{
    TempDir dir;
    write_file(dir.file("f"), "abcdef");
    FileHandle file = file_open(dir.file("f").c_str(), ACCESS_READ, OPEN_EXISTING);
    ASSERT_NE(file, NO_FILE);

    char buffer[16] = {};
    EXPECT_EQ(raw_read(file, buffer, 4), 4u);
    // Four of the six bytes are consumed, so a request for 16 gets the remaining two.
    EXPECT_EQ(raw_read(file, buffer, 16), 2u);
    EXPECT_EQ(raw_read(file, buffer, 16), 0u);  // at the end: 0, not an error
    // A positioned read takes its own offset, so it works although the handle stands at the end of
    // the file.
    EXPECT_EQ(read_at(file, 1, buffer, 3), 3u);
    EXPECT_EQ(std::memcmp(buffer, "bcd", 3), 0);
    EXPECT_EQ(read_at(file, 100, buffer, 3), 0u);
    EXPECT_EQ(file_size(file), 6);
    EXPECT_EQ(file_close(file), 0);
}

TEST(FileServices, MissingFileKeepsItsErrno)
{
    TempDir dir;
    msgbase_errno = 0;
    EXPECT_EQ(file_open(dir.file("none").c_str(), ACCESS_READ, OPEN_EXISTING), NO_FILE);
    EXPECT_EQ(msgbase_errno, ENOENT);
    // Creating anew refuses a name that is already taken, here by the directory itself, so the
    // error is EEXIST and not one about opening a directory.
    EXPECT_EQ(file_open(dir.path().c_str(), ACCESS_READ_WRITE, OPEN_CREATE_NEW), NO_FILE);
    EXPECT_EQ(msgbase_errno, EEXIST);
}

TEST(FileServices, FaultInjectionFailsExactlyTheNthCall)
{
    TempDir dir;
    write_file(dir.file("f"), "abc");
    FileHandle file = file_open(dir.file("f").c_str(), ACCESS_READ, OPEN_EXISTING);
    ASSERT_NE(file, NO_FILE);
    char buffer[4];

    // The second argument picks the file call that fails, and seeks count as well: the seek is
    // call 1 and the read is call 2. Calls 3 and 4 succeed again, so the fault strikes once.
    set_fault_injection(0, 2);
    EXPECT_EQ(file_seek(file, 0), 0);
    EXPECT_EQ(raw_read(file, buffer, 3), RAW_ERROR);
    // Going back to the start makes the next read's full count of 3 independent of where the
    // failed read left the position.
    EXPECT_EQ(file_seek(file, 0), 0);
    EXPECT_EQ(raw_read(file, buffer, 3), 3u);

    // The first argument does the same for allocations: the first mb_alloc succeeds and the second
    // returns null.
    set_fault_injection(2, 0);
    void* first = mb_alloc(8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(mb_alloc(8), nullptr);
    mb_free(first);
    // Two zeros turn injection off. Left on, the counters could make a call in a later test fail.
    set_fault_injection(0, 0);
    file_close(file);
}

TEST(FileServices, BlankControlCharsTurnsEveryByteBelow32IntoASpace)
{
    // The literal is split after \x01 because a hex escape takes in all hex digits that follow,
    // and c is one. Byte 0x80 is negative where char is signed, so a signed comparison with 32
    // would wrongly blank it.
    char text[] = "a\tb\x01" "c\x1f\x7f\x80";
    EXPECT_STREQ(blank_control_chars(text), "a b c \x7f\x80");
}

TEST(Layer, KindSelectsTheStoreByItsBitOfValueTwo)
{
    TempDir dir;
    // One message numbered 5 keeps the count (1) and the highest number (5) apart, so a mix-up of
    // the two fields shows.
    write_msg_file(dir.file("5.msg"), {});
    struct Case {
        uint16_t kind;
        bool msg_store;
        uint8_t reserve_first;
    };
    // Only the bit of value 2 decides: 3 is 2 + 1 and 0x82 is 0x80 + 2, so both go to Squish,
    // while 0x81 and 0x80 lack it and go to the *.MSG store. There the bit 0x80 comes back as
    // reserve_first.
    const Case cases[] = {
        {0, true, 0}, {AREA_KIND_MSG, true, 0}, {0x81, true, 1}, {0x80, true, 1},
        {3, false, 0}, {0x82, false, 0}, {AREA_KIND_SQUISH, false, 0},
    };
    for (const Case& c : cases) {
        AreaHandle* area = open_area(dir.path().c_str(), AREA_OPEN_EXISTING, c.kind);
        if (!c.msg_store) {  // the directory holds no Squish base
            EXPECT_EQ(area, nullptr) << c.kind;
            continue;
        }
        ASSERT_NE(area, nullptr) << c.kind;
        EXPECT_EQ(area->tag, AREA_TAG);
        EXPECT_EQ(area->record_length, sizeof(AreaHandle));
        // The handle's kind is 0 whatever value was asked for, 0x81 included; the flag lives on in
        // reserve_first alone.
        EXPECT_EQ(area->kind, 0);
        EXPECT_EQ(area->message_count, 1u);
        EXPECT_EQ(area->highest_message, 5u);
        EXPECT_EQ(area->current_message, 0u);
        EXPECT_EQ(area->high_water, MB_ALL_ONES);
        EXPECT_EQ(area->header_length, MESSAGE_HEADER_SIZE);
        EXPECT_EQ(area->locked, 0);
        EXPECT_EQ(area->reserve_first, c.reserve_first) << c.kind;
        EXPECT_EQ(area->ops->close_area(area), 0);
    }
}

TEST(Layer, AreaExistsForADirectory)
{
    TempDir dir;
    write_file(dir.file("plain"), "x");
    // A stale error is planted to show that a successful check clears it.
    msgbase_error = MB_ERR_IO;
    EXPECT_EQ(area_exists(AREA_KIND_MSG, dir.path().c_str()), 1);
    EXPECT_EQ(msgbase_error, MB_ERR_NONE);
    EXPECT_EQ(area_exists(AREA_KIND_MSG, dir.file("plain").c_str()), 0);
    EXPECT_EQ(area_exists(AREA_KIND_MSG, dir.file("none").c_str()), 0);
}

// Every slot refuses a null handle and a handle whose tag is not live, with
// its failure value and msgbase_error 1.
TEST(Layer, EverySlotRefusesBadHandles)
{
    TempDir dir;
    write_msg_file(dir.file("1.msg"), {});
    AreaHandle* live = open_area(dir.path().c_str(), AREA_OPEN_EXISTING, AREA_KIND_MSG);
    ASSERT_NE(live, nullptr);
    // The table is copied out of the live area because the calls below pass null and dead handles,
    // through which no table should be reached.
    const AreaOps ops = *live->ops;

    // The copy shares the live area's pointers. A slot that went on despite the cleared tag would
    // work on, or free, state that the live handle still uses.
    AreaHandle dead_area = *live;
    dead_area.tag = 0;
    MessageHandle* message = ops.open_message(live, MODE_READ, 1);
    ASSERT_NE(message, nullptr);
    // The cast holds because this area belongs to the *.MSG store, whose messages are MsgMessage
    // objects. Copying the whole object, not just its handle, gives a slot the full record behind
    // the pointer.
    MsgMessage dead_message = *reinterpret_cast<MsgMessage*>(message);
    dead_message.handle.tag = 0;
    MsgMessage orphan = *reinterpret_cast<MsgMessage*>(message);
    orphan.handle.area = &dead_area;  // its own tag is right, its area is dead

    AreaHandle* areas[] = {nullptr, &dead_area};
    MessageHandle* messages[] = {nullptr, &dead_message.handle, &orphan.handle};
    char buffer[16];
    // The slot runs while the arguments are evaluated, so the body sees the error it left.
    // Resetting the error afterwards makes the next slot set it by itself.
    auto expect = [](auto result, auto failure, const char* slot) {
        EXPECT_EQ(result, failure) << slot;
        EXPECT_EQ(msgbase_error, MB_ERR_BAD_HANDLE) << slot;
        msgbase_error = MB_ERR_NONE;
    };
    for (AreaHandle* a : areas) {
        expect(ops.close_area(a), -1, "close_area");
        expect(ops.open_message(a, MODE_READ, 1), nullptr, "open_message");
        expect(ops.kill_message(a, 1), -1, "kill_message");
        expect(ops.lock_area(a), -1, "lock_area");
        expect(ops.unlock_area(a), -1, "unlock_area");
        expect(ops.number_to_uid(a, 1), MB_ALL_ONES, "number_to_uid");
        expect(ops.uid_to_number(a, 1, 0), 0u, "uid_to_number");
        expect(ops.get_high_water(a), MB_ALL_ONES, "get_high_water");
        expect(ops.set_high_water(a, 1), -1, "set_high_water");
    }
    for (MessageHandle* m : messages) {
        expect(ops.close_message(m), -1, "close_message");
        expect(ops.read_message(m, nullptr, 0, sizeof buffer, buffer, 0, nullptr), MB_ALL_ONES, "read");
        expect(ops.write_message(m, 0, nullptr, "x", 1, 1, 0, nullptr), -1, "write_message");
        // With 0 returned in failure too, msgbase_error is the only sign of a refusal here.
        expect(ops.set_position(m, 1), 0, "set_position");  // 0 even here, as the table gives it
        expect(ops.get_position(m), MB_ALL_ONES, "get_position");
        expect(ops.text_length(m), MB_ALL_ONES, "text_length");
        expect(ops.control_length(m), MB_ALL_ONES, "control_length");
    }
    // The live handles were not touched.
    EXPECT_EQ(msg_get_position(message), 0u);
    EXPECT_EQ(ops.close_message(message), 0);
    EXPECT_EQ(ops.close_area(live), 0);
}

// An area opened for reading only, of either kind, reads as usual and refuses
// every operation that would write, with MB_ERR_WRITE; no file changes, and a
// missing area is not created.
TEST(Layer, AReadOnlyAreaRefusesEveryWrite)
{
    TempDir dir;
    const std::string msg_area = dir.file("msg");
    mkdir(msg_area.c_str(), 0755);
    for (unsigned n = 1; n <= 3; ++n)
        write_msg_file(msg_area + "/" + std::to_string(n) + ".msg", {.body = "text " + std::to_string(n), .final_nul = false});
    const std::string squish_base = dir.file("echo");
    write_squish_base(squish_base, fixture_of_texts({"text 1", "text 2", "text 3"}));
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
            // Without write permission, an open that asked for write access would fail for an
            // ordinary user. The superuser is not held back by the mode, so the contents are
            // compared at the end as well.
            chmod(entry.path().c_str(), 0444);
        }
    }
    // Runs parallel to files: before[i] holds the bytes of files[i].
    std::vector<std::string> before;
    for (const std::string& f : files)
        before.push_back(read_file(f));

    struct Case {
        std::string path;
        uint16_t kind;
    };
    for (const Case& c : {Case{msg_area, AREA_KIND_MSG}, Case{squish_base, AREA_KIND_SQUISH}}) {
        SCOPED_TRACE(c.path);
        AreaHandle* area = open_area(c.path.c_str(), AREA_OPEN_READ_ONLY, c.kind);
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(walk_summary(walk_area(area)), "3 text 3\n2 text 2\n1 text 1");
        const AreaOps& ops = *area->ops;
        auto refused = [](auto result, auto failure, const char* what) {
            EXPECT_EQ(result, failure) << what;
            EXPECT_EQ(msgbase_error, MB_ERR_WRITE) << what;
            msgbase_error = MB_ERR_NONE;
        };
        // Creating takes number 0, for a new message; the other two modes name message 1, which
        // exists, so the refusal cannot be due to a missing message.
        for (uint16_t mode : {MODE_CREATE, MODE_WRITE, MODE_UPDATE})
            refused(ops.open_message(area, mode, mode == MODE_CREATE ? 0 : 1), nullptr, "open_message");
        refused(ops.kill_message(area, 1), -1, "kill_message");
        refused(ops.lock_area(area), -1, "lock_area");
        refused(ops.set_high_water(area, 2), -1, "set_high_water");
        EXPECT_EQ(area->message_count, 3u);
        EXPECT_EQ(ops.close_area(area), 0);

        // A missing area is reported as not found, not as a refused write, though both give a null
        // handle.
        EXPECT_EQ(open_area((c.path + "-missing").c_str(), AREA_OPEN_READ_ONLY, c.kind), nullptr);
        EXPECT_EQ(msgbase_error, MB_ERR_NOT_FOUND);
    }
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(read_file(files[i]), before[i]) << files[i];
    // The comparison above covers only files that existed at the start, so anything created for
    // the missing areas needs its own check.
    EXPECT_FALSE(std::filesystem::exists(msg_area + "-missing"));
    EXPECT_FALSE(std::filesystem::exists(squish_data_name(squish_base + "-missing")));
}

// Classic POSIX record locks belong to the process: a second descriptor would get the same lock,
// and closing any descriptor of the file would drop it. The layer promises neither happens, so two
// handles in one program exclude each other as two programs would.
TEST(FileServices, RecordLocksBelongToTheDescriptorThatTookThem)
{
    TempDir dir;
    write_file(dir.file("f"), "x");
    FileHandle first = file_open(dir.file("f").c_str(), ACCESS_READ_WRITE, OPEN_EXISTING);
    FileHandle second = file_open(dir.file("f").c_str(), ACCESS_READ_WRITE, OPEN_EXISTING);
    // Never locks anything; it exists to be closed while first holds the lock.
    FileHandle third = file_open(dir.file("f").c_str(), ACCESS_READ, OPEN_EXISTING);
    ASSERT_NE(first, NO_FILE);
    ASSERT_NE(second, NO_FILE);
    ASSERT_NE(third, NO_FILE);

    ASSERT_EQ(record_lock(first, 0, 1), 0);
    EXPECT_EQ(record_lock(second, 0, 1), -1);  // another handle of this process is excluded
    EXPECT_EQ(file_close(third), 0);           // closing another descriptor keeps the lock
    EXPECT_EQ(record_lock(second, 0, 1), -1);
    EXPECT_EQ(record_unlock(first, 0, 1), 0);
    // The same request that failed twice now succeeds, which shows that first's lock was the only
    // obstacle.
    EXPECT_EQ(record_lock(second, 0, 1), 0);
    file_close(first);
    file_close(second);
}
