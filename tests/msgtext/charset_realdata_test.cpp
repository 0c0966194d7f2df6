// The real echo base (CP866, named by each message's CHRS kludge), read
// through the layer on a copy, normalised piece by piece as the reader does
// and decoded: the result is valid UTF-8 that iconv turns back into exactly
// the normalised bytes. MOORSIFT_REALDATA names another directory holding
// ru.linux.chainik.sqd and .sqi; without the base the test is skipped.
#include "msgtext/charset.h"
#include "msgtext/msgtext.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iconv.h>
#include <string>
#include <vector>

namespace {

std::string real_base()
{
    const char* dir = std::getenv("MOORSIFT_REALDATA");
    return std::string(dir != nullptr ? dir : "/work/shared/realdata") + "/ru.linux.chainik";
}

// Converts text with iconv; false when iconv refuses any of it.
bool convert(const char* to, const char* from, const std::string& text, std::string* result)
{
    iconv_t descriptor = iconv_open(to, from);
    if (descriptor == reinterpret_cast<iconv_t>(-1))
        return false;
    std::vector<char> out(text.size() * 4 + 16);
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    char* at = out.data();
    size_t room = out.size();
    bool done = iconv(descriptor, &in, &in_left, &at, &room) != static_cast<size_t>(-1);
    iconv_close(descriptor);
    *result = std::string(out.data(), size_t(at - out.data()));
    return done;
}

struct DecodedMessage {
    std::string charset;     // as the control text names it
    std::string normalised;  // the search lines in the message's charset
    std::string decoded;
};

// Reads one message's control text and text, normalises and decodes each
// piece the way the reader hands pieces out.
DecodedMessage decode_message(AreaHandle* area, uint32_t number, CharsetDecoder* decoder)
{
    DecodedMessage result;
    MessageHandle* message = area->ops->open_message(area, MODE_READ, number);
    if (message == nullptr)
        return result;
    std::vector<char> control(area->ops->control_length(message) + 1, '\0');
    area->ops->read_message(message, nullptr, 0, 0, nullptr, uint32_t(control.size() - 1),
                            control.data());
    char name[CHARSET_NAME_SIZE];
    if (control_charset(control.data(), control.size() - 1, name))
        result.charset = name;
    EXPECT_EQ(decoder_start_message(decoder, result.charset.c_str()), DECODER_OK);

    uint32_t length = area->ops->text_length(message);
    std::vector<char> raw(RAW_PIECE_SIZE);
    std::vector<char> scratch(normalise_scratch_size(RAW_PIECE_SIZE));
    std::vector<char> lines(normalised_size_bound(RAW_PIECE_SIZE));
    std::vector<char> decoded(decoded_size_bound(lines.size()));
    for (uint32_t offset = 0; offset < length;) {
        uint32_t got = area->ops->read_message(message, nullptr, offset, RAW_PIECE_SIZE, raw.data(),
                                               0, nullptr);
        if (got == 0 || got == MB_ALL_ONES)
            break;
        offset += got;
        PieceLines piece = normalise_raw_piece(raw.data(), got, offset >= length, true,
                                               scratch.data(), lines.data());
        bool last = offset >= length || piece.text_length < got;
        size_t n = piece.length;
        ptrdiff_t m = decode_text(decoder, lines.data(), n, last, decoded.data(), decoded.size());
        EXPECT_GE(m, 0) << number;
        result.normalised.append(lines.data(), n);
        result.decoded.append(decoded.data(), size_t(m > 0 ? m : 0));
        if (last)
            break;
    }
    area->ops->close_message(message);
    return result;
}

TEST(CharsetRealData, DecodesToUtf8ThatConvertsBack)
{
    if (!std::filesystem::exists(squish_data_name(real_base())))
        GTEST_SKIP() << "no copy of the real base at " << real_base();
    TempDir dir;
    std::string base = dir.file("ru.linux.chainik");
    copy_squish_base(real_base(), base);
    LayerSettings settings = {};
    open_layer(&settings);
    AreaHandle* area = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH);
    ASSERT_NE(area, nullptr);

    // The base is CP866, and so is the default here. A few messages say
    // IBMPC, as Russian editors wrote it for CP866: with a DOS code page for
    // the default that is the default, so every message converts back
    // through CP866.
    CharsetDecoder decoder{};
    ASSERT_EQ(open_decoder(&decoder, "UTF-8", "CP866"), DECODER_OK);
    uint32_t named = 0;
    uint64_t bytes = 0;
    for (uint32_t number = area->highest_message; number > 0; --number) {
        DecodedMessage m = decode_message(area, number, &decoder);
        const char* charset = "CP866";
        named += m.charset == "CP866";
        bytes += m.normalised.size();
        std::string utf16;
        EXPECT_TRUE(convert("UTF-16LE", "UTF-8", m.decoded, &utf16)) << number;
        std::string back;
        EXPECT_TRUE(convert(charset, "UTF-8", m.decoded, &back)) << number << " " << m.charset;
        EXPECT_EQ(back, m.normalised) << number << " " << m.charset;
    }
    close_decoder(&decoder);
    area->ops->close_area(area);
    close_layer();
    EXPECT_GT(named, 1000u);
    EXPECT_GT(bytes, 1000000u);
}

}  // namespace
