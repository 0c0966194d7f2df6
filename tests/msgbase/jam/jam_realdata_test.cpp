// The header, index and lastread files of a real echo base of 9151
// messages written by real software (its text file was not kept).
// MOORSIFT_REALDATA names another directory holding jam-headers/BLOG-MTW.*;
// without the base the tests are skipped.
#include "msgbase/jam/jam_store.h"
#include "msgbase/msgbase.h"
#include "support/area_write.h"
#include "support/jam_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

constexpr uint32_t REAL_MESSAGES = 9151;

std::string real_base()
{
    const char* dir = std::getenv("MOORSIFT_REALDATA");
    return std::string(dir != nullptr ? dir : "/work/shared/realdata") + "/jam-headers/BLOG-MTW";
}

class JamRealData : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(jam_header_name(real_base())))
            GTEST_SKIP() << "no copy of the real base at " << real_base();
        LayerSettings settings = {};
        open_layer(&settings);
    }
};

// The MSGID value of a control text, or "" when it has none.
std::string msgid_of(const std::string& control)
{
    const std::string mark = "\x01MSGID: ";
    size_t at = control.find(mark);
    if (at == std::string::npos)
        return "";
    size_t end = control.find('\x01', at + 1);
    std::string value = control.substr(at + mark.size(), end == std::string::npos ? end : end - at - mark.size());
    return value.c_str();
}

uint32_t u32_at(const std::string& bytes, uint64_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

}  // namespace

// Every message opens and its header decodes; the index's name CRCs and the
// headers' MSGID CRCs are the store's CRC of what it reads; the texts, whose
// file is missing, fail; nothing is written.
TEST_F(JamRealData, EveryHeaderDecodesFromTheOriginal)
{
    const std::string base = real_base();
    std::string index_before = read_file(jam_index_name(base));
    std::string header_before = read_file(jam_header_name(base));
    AreaHandle* area = open_area(base.c_str(), AREA_OPEN_READ_ONLY, AREA_KIND_JAM);
    ASSERT_NE(area, nullptr) << "error " << msgbase_error;
    EXPECT_EQ(area->highest_message, REAL_MESSAGES);
    EXPECT_EQ(area->message_count, REAL_MESSAGES);

    uint32_t failed_texts = 0;
    for (uint32_t number = 1; number <= REAL_MESSAGES; ++number) {
        MessageHandle* message = area->ops->open_message(area, MODE_READ, number);
        ASSERT_NE(message, nullptr) << number << " error " << msgbase_error;
        MessageHeader header;
        std::string control(area->ops->control_length(message), '\0');
        ASSERT_EQ(area->ops->read_message(message, &header, 0, 0, nullptr,
                                          static_cast<uint32_t>(control.size()), control.data()),
                  0u);
        char text[16];
        if (area->ops->read_message(message, nullptr, 0, sizeof text, text, 0, nullptr) == MB_ALL_ONES &&
            msgbase_error == MB_ERR_IO)
            ++failed_texts;
        EXPECT_EQ(area->ops->close_message(message), 0);

        EXPECT_NE(header.sender[0], '\0') << number;
        EXPECT_NE(header.recipient[0], '\0') << number;
        EXPECT_NE(header.subject[0], '\0') << number;
        uint32_t slot_crc = u32_at(index_before, uint64_t{number - 1} * 8);
        EXPECT_EQ(jam_crc(header.recipient, std::strlen(header.recipient)), slot_crc) << number;
        std::string msgid = msgid_of(control);
        uint32_t record = u32_at(index_before, uint64_t{number - 1} * 8 + 4);
        EXPECT_EQ(jam_crc(msgid.data(), msgid.size()), u32_at(header_before, record + jam_offsets::MSGID_CRC))
            << number << " " << msgid;
    }
    EXPECT_EQ(failed_texts, REAL_MESSAGES);
    EXPECT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(read_file(jam_index_name(base)), index_before);
    EXPECT_EQ(read_file(jam_header_name(base)), header_before);
}

// On a copy with an empty text file, a message written by the store joins
// the real ones: the base header keeps the other software's private byte,
// counts one more message and one more change.
TEST_F(JamRealData, MessageWrittenIntoACopy)
{
    TempDir dir;
    const std::string base = dir.file("BLOG-MTW");
    copy_jam_base(real_base(), base);
    write_file(jam_text_name(base), "");
    std::string header_before = read_file(jam_header_name(base));
    AreaHandle* area = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_JAM);
    ASSERT_NE(area, nullptr);
    MessageHeader header = test_header("Writer", "Mithgol the Webmaster", "Reply");
    ASSERT_EQ(write_whole(area, 0, "Hello\r", "\x01MSGID: 2:5063/88 00000001\x01" "CHRS: CP866 2",
                          &header),
              0);
    EXPECT_EQ(area->highest_message, REAL_MESSAGES + 1);
    ReadBack back = read_whole(area, REAL_MESSAGES + 1);
    EXPECT_EQ(back.text, "Hello\r");
    EXPECT_EQ(std::string(back.header.recipient), "Mithgol the Webmaster");
    EXPECT_EQ(area->ops->close_area(area), 0);

    std::string header_after = read_file(jam_header_name(base));
    EXPECT_EQ(header_after.substr(24, 1000), header_before.substr(24, 1000));
    EXPECT_EQ(file_u32(jam_header_name(base), jam_offsets::ACTIVE_MSGS), REAL_MESSAGES + 1);
    EXPECT_EQ(file_u32(jam_header_name(base), jam_offsets::MOD_COUNTER),
              file_u32(real_base() + ".jhr", jam_offsets::MOD_COUNTER) + 1);
    EXPECT_EQ(header_after.substr(jam_offsets::FIRST_HEADER, header_before.size() - 1024),
              header_before.substr(1024));
    EXPECT_EQ(file_u32(jam_index_name(base), uint64_t{REAL_MESSAGES} * 8),
              jam_fixture_crc("mithgol the webmaster"));
}
