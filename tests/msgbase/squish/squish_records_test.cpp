// The three on-disk records: every field at its offset, little-endian, and
// every byte back where it came from.
#include "msgbase/squish/squish_store.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// N is deduced from the array, so the fill covers exactly its length. Since 13 is odd, i * 13 + 5
// modulo 256 differs at each of 256 successive positions, so a byte read from the wrong offset
// does not match by chance.
template <size_t N>
void fill_pattern(unsigned char (&bytes)[N])
{
    for (size_t i = 0; i < N; ++i)
        bytes[i] = static_cast<unsigned char>(i * 13 + 5);
}

}  // namespace

TEST(SquishRecords, AreaHeaderFieldsSitAtTheirOffsetsAndRoundTrip)
{
    unsigned char bytes[SQUISH_AREA_HEADER_SIZE];
    fill_pattern(bytes);
    SquishAreaHeader header;
    decode_squish_area_header(bytes, &header);

    EXPECT_EQ(header.area_header_length, get_u16(bytes + 0));
    EXPECT_EQ(header.spare_word, get_u16(bytes + 2));
    EXPECT_EQ(header.message_count, get_u32(bytes + 4));
    EXPECT_EQ(header.highest_message, get_u32(bytes + 8));
    EXPECT_EQ(header.protected_count, get_u32(bytes + 12));
    EXPECT_EQ(header.high_water_uid, get_u32(bytes + 16));
    EXPECT_EQ(header.next_uid, get_u32(bytes + 20));
    // The pattern has a zero at byte 39 (39 * 13 + 5 = 512), inside the name. A string comparison
    // would stop there; memcmp goes through all 80 bytes.
    EXPECT_EQ(std::memcmp(header.base_name, bytes + 24, 80), 0);
    EXPECT_EQ(header.first_frame, get_u32(bytes + 104));
    EXPECT_EQ(header.last_frame, get_u32(bytes + 108));
    EXPECT_EQ(header.first_free_frame, get_u32(bytes + 112));
    EXPECT_EQ(header.last_free_frame, get_u32(bytes + 116));
    EXPECT_EQ(header.end_of_data, get_u32(bytes + 120));
    EXPECT_EQ(header.message_limit, get_u32(bytes + 124));
    EXPECT_EQ(header.extra_limit, get_u16(bytes + 128));
    EXPECT_EQ(header.frame_header_size, get_u16(bytes + 130));
    EXPECT_EQ(std::memcmp(header.spare_bytes, bytes + 132, 124), 0);
    // Bytes 4 to 7 of the pattern are 57, 70, 83 and 96. The literal pins the byte order without
    // get_u32, which the other checks rely on.
    EXPECT_EQ(header.message_count, 0x60534639u);  // bytes 39 46 53 60: little-endian

    // The array starts uninitialised, so encode has to fill every byte itself, the spare ones
    // included.
    unsigned char again[SQUISH_AREA_HEADER_SIZE];
    encode_squish_area_header(&header, again);
    EXPECT_EQ(std::memcmp(bytes, again, sizeof bytes), 0);
}

TEST(SquishRecords, FrameHeaderAndIndexEntryRoundTrip)
{
    unsigned char frame_bytes[SQUISH_FRAME_HEADER_SIZE];
    fill_pattern(frame_bytes);
    SquishFrameHeader frame;
    decode_squish_frame_header(frame_bytes, &frame);
    EXPECT_EQ(frame.frame_id, get_u32(frame_bytes + 0));
    EXPECT_EQ(frame.next_frame, get_u32(frame_bytes + 4));
    EXPECT_EQ(frame.prev_frame, get_u32(frame_bytes + 8));
    EXPECT_EQ(frame.frame_capacity, get_u32(frame_bytes + 12));
    EXPECT_EQ(frame.stored_length, get_u32(frame_bytes + 16));
    EXPECT_EQ(frame.control_length, get_u32(frame_bytes + 20));
    EXPECT_EQ(frame.frame_type, get_u16(frame_bytes + 24));
    EXPECT_EQ(frame.reserved, get_u16(frame_bytes + 26));
    unsigned char frame_again[SQUISH_FRAME_HEADER_SIZE];
    encode_squish_frame_header(&frame, frame_again);
    EXPECT_EQ(std::memcmp(frame_bytes, frame_again, sizeof frame_bytes), 0);

    // Read as little-endian, these bytes give 0xAFAE4453. The pattern cannot test the constant, so
    // literal bytes do.
    const unsigned char id[4] = {0x53, 0x44, 0xAE, 0xAF};
    EXPECT_EQ(get_u32(id), SQUISH_FRAME_ID);

    unsigned char entry_bytes[SQUISH_INDEX_ENTRY_SIZE];
    fill_pattern(entry_bytes);
    SquishIndexEntry entry;
    decode_squish_index_entry(entry_bytes, &entry);
    EXPECT_EQ(entry.frame_offset, get_u32(entry_bytes + 0));
    EXPECT_EQ(entry.uid, get_u32(entry_bytes + 4));
    EXPECT_EQ(entry.name_hash, get_u32(entry_bytes + 8));
    unsigned char entry_again[SQUISH_INDEX_ENTRY_SIZE];
    encode_squish_index_entry(&entry, entry_again);
    EXPECT_EQ(std::memcmp(entry_bytes, entry_again, sizeof entry_bytes), 0);
}

TEST(SquishRecords, BaseNameKeepsTheFirst79BytesOfAPath)
{
    // Filled with x first, so that zeros found later come from the call: byte 79 must be cleared
    // although the path takes only 10 characters.
    char name[SQUISH_BASE_NAME_SIZE];
    std::memset(name, 'x', sizeof name);
    set_squish_base_name(name, "/mail/echo");
    EXPECT_STREQ(name, "/mail/echo");
    EXPECT_EQ(name[79], '\0');

    // 200 characters are cut to 79, which leaves the last byte for the terminator; without it,
    // building the std::string would read past the array.
    std::string long_path(200, 'p');
    set_squish_base_name(name, long_path.c_str());
    EXPECT_EQ(std::string(name), long_path.substr(0, 79));
}
