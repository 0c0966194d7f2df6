// The layer frame: handle checks, dispatch by kind, the header record and the
// file services that both stores rely on.
#include "msgbase/file_services.h"
#include "msgbase/msgbase.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Layer, OpenLayerReplacesSharingWordAndKeepsTheRest)
{
    LayerSettings settings = {7, 2, 0};
    EXPECT_EQ(open_layer(&settings), 0);
    EXPECT_EQ(layer_settings.reserved, 7);
    EXPECT_EQ(layer_settings.default_zone, 2);
    EXPECT_NE(layer_settings.sharing_present, 0);
    EXPECT_EQ(close_layer(), 0);
}

TEST(Layer, HandleChecksRejectNullStaleAndOrphanedHandles)
{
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
    for (size_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + 3);

    MessageHeader header;
    decode_message_header(bytes, &header);
    EXPECT_EQ(header.attributes, 0x18110A03u);  // bytes 3, 10, 17, 24 at offset 0
    EXPECT_EQ(static_cast<unsigned char>(header.sender[0]), bytes[4]);
    EXPECT_EQ(static_cast<unsigned char>(header.recipient[0]), bytes[40]);
    EXPECT_EQ(static_cast<unsigned char>(header.subject[0]), bytes[76]);
    EXPECT_EQ(header.origin.zone, get_u16(bytes + 148));
    EXPECT_EQ(header.destination.point, get_u16(bytes + 162));
    EXPECT_EQ(header.written_at.date, get_u16(bytes + 164));
    EXPECT_EQ(header.arrived_at.time, get_u16(bytes + 170));
    EXPECT_EQ(header.spare_field, get_u16(bytes + 172));
    EXPECT_EQ(header.reply_to, get_u32(bytes + 174));
    EXPECT_EQ(header.replies[9], get_u32(bytes + 214));
    EXPECT_EQ(static_cast<unsigned char>(header.text_date[19]), bytes[237]);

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
    EXPECT_EQ(raw_read(file, buffer, 16), 2u);
    EXPECT_EQ(raw_read(file, buffer, 16), 0u);  // at the end: 0, not an error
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

    set_fault_injection(0, 2);
    EXPECT_EQ(file_seek(file, 0), 0);
    EXPECT_EQ(raw_read(file, buffer, 3), RAW_ERROR);
    EXPECT_EQ(file_seek(file, 0), 0);
    EXPECT_EQ(raw_read(file, buffer, 3), 3u);

    set_fault_injection(2, 0);
    void* first = mb_alloc(8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(mb_alloc(8), nullptr);
    mb_free(first);
    set_fault_injection(0, 0);
    file_close(file);
}

TEST(FileServices, BlankControlCharsTurnsEveryByteBelow32IntoASpace)
{
    char text[] = "a\tb\x01" "c\x1f\x7f\x80";
    EXPECT_STREQ(blank_control_chars(text), "a b c \x7f\x80");
}
