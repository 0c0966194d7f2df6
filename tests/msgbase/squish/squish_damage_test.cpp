// Damaged bases: every kind of damage costs at most the messages it touches,
// the walk never crashes, hangs or reads outside a buffer, and nothing but
// the close-time header merge is written (which, for these bases, changes
// no byte).
#include "msgbase/file_services.h"
#include "msgbase/msgbase.h"
#include "support/area_walk.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

using namespace squish_offsets;

// Message numbers start at 1, so message 1 is frames[0] and index offset 0, and message 5 starts
// at 4 * INDEX_ENTRY. Neither method checks its range. The layout is held by reference and must
// outlive this object.
struct Damaged {
    std::string data;   // path.sqd
    std::string index;  // path.sqi
    const SquishLayout& layout;

    uint64_t frame(int number) const { return layout.frames[number - 1]; }
    uint64_t entry(int number) const { return INDEX_ENTRY * (number - 1); }
};

// The damage is applied to finished files. The walk string lists messages from the highest number
// down, each with its text or with the error that reading it gave.
struct DamageCase {
    const char* name;
    std::function<void(const Damaged&)> damage;
    const char* walk;  // walk_summary of the damaged base
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DamageCase. Without it, a failure would print the raw bytes of the struct.
void PrintTo(const DamageCase& c, std::ostream* out)
{
    *out << c.name;
}

// The cases that break only previous links expect this full list, since all five messages stay
// readable without those links.
const char* const ALL_FIVE = "5 five\n4 four\n3 three\n2 two\n1 one";

// Some values are picked to defeat a careless check. A control length of 0xFFFFFFF0 plus the
// 238-byte header wraps to 222 in 32 bits, which looks small enough to fit. The cut at frame 2 +
// 28 + 238 + 1 leaves one byte after the message header, so message 2 is incomplete and later
// frames are gone. The five odd bytes after three index entries do not count as a fourth.
const DamageCase damage_cases[] = {
    {"index entry past the end of the data file",
     [](const Damaged& d) { patch_u32(d.index, d.entry(5), 0x7FFFFFF0); },
     "5 error 2\n4 four\n3 three\n2 two\n1 one"},
    {"previous link past the end of the data file",
     [](const Damaged& d) { patch_u32(d.data, d.frame(4) + PREV_FRAME, 0xFFFFFFFF); },
     ALL_FIVE},
    {"wrong frame id",
     [](const Damaged& d) { patch_u32(d.data, d.frame(3) + FRAME_ID, 0x12345678); },
     "5 five\n4 four\n3 error 2\n2 two\n1 one"},
    {"frame that links to itself",
     [](const Damaged& d) { patch_u32(d.data, d.frame(3) + PREV_FRAME, d.frame(3)); },
     ALL_FIVE},
    {"cycle back up the chain",
     [](const Damaged& d) { patch_u32(d.data, d.frame(2) + PREV_FRAME, d.frame(4)); },
     ALL_FIVE},
    {"stored length below stored header and control",
     [](const Damaged& d) { patch_u32(d.data, d.frame(3) + STORED_LENGTH, 100); },
     "5 five\n4 four\n3 error 2\n2 two\n1 one"},
    {"control length that wraps a 32-bit sum",
     [](const Damaged& d) { patch_u32(d.data, d.frame(3) + CONTROL_LENGTH, 0xFFFFFFF0); },
     "5 five\n4 four\n3 error 2\n2 two\n1 one"},
    {"stored length past the end of the data file",
     [](const Damaged& d) { patch_u32(d.data, d.frame(2) + STORED_LENGTH, 0xFFFFFF00); },
     "5 five\n4 four\n3 three\n2 error 2\n1 one"},
    {"frame header size larger than the data file",
     [](const Damaged& d) { patch_u16(d.data, FRAME_HEADER_SIZE, 60000); },
     "5 error 2\n4 error 2\n3 error 2\n2 error 2\n1 error 2"},
    {"data file cut inside message 2",
     [](const Damaged& d) { shorten_file(d.data, d.frame(2) + 28 + 238 + 1); },
     "5 error 2\n4 error 2\n3 error 2\n2 error 2\n1 one"},
    {"index shorter than highest_message",
     [](const Damaged& d) { shorten_file(d.index, 3 * INDEX_ENTRY + 5); },
     "3 three\n2 two\n1 one"},
    {"four billion messages claimed over three index entries",
     [](const Damaged& d) {
         // The claimed count fits an unsigned 32-bit field but not a signed one. The walk must be
         // bounded by the three entries present, not by the header.
         shorten_file(d.index, 3 * INDEX_ENTRY);
         patch_u32(d.data, MESSAGE_COUNT, 4000000000u);
         patch_u32(d.data, HIGHEST_MESSAGE, 4000000000u);
     },
     "3 three\n2 two\n1 one"},
    {"index entry without a frame",
     [](const Damaged& d) { patch_u32(d.index, d.entry(5), 0); },
     "5 error 0\n4 four\n3 three\n2 two\n1 one"},  // the error is left as it was
};

class SquishDamage : public ::testing::TestWithParam<DamageCase> {};

}  // namespace

// Each damage here must still let the area open; damage that makes open fail belongs in the tests
// of open.
TEST_P(SquishDamage, WalkLosesOnlyTheDamagedMessagesAndWritesNothing)
{
    LayerSettings settings = {};
    open_layer(&settings);
    TempDir dir;
    std::string base = dir.file("echo");
    SquishFixture fixture = fixture_of_texts({"one", "two", "three", "four", "five"});
    // Storing the open path leaves the close-time merge no name to correct.
    fixture.base_name = base;
    SquishLayout layout = write_squish_base(base, fixture);
    Damaged damaged = {squish_data_name(base), squish_index_name(base), layout};
    GetParam().damage(damaged);
    // The snapshots are taken after the damage, so the final comparison also shows that nothing
    // was repaired.
    std::string data_before = read_file(damaged.data);
    std::string index_before = read_file(damaged.index);

    AreaHandle* area = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH);
    ASSERT_NE(area, nullptr);
    // An index entry without a frame leaves the error untouched, so its expected "5 error 0"
    // depends on this reset.
    msgbase_error = MB_ERR_NONE;
    EXPECT_EQ(walk_summary(walk_area(area)), GetParam().walk);
    EXPECT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(read_file(damaged.data), data_before);
    EXPECT_EQ(read_file(damaged.index), index_before);
}

// GoogleTest allows only letters, digits and underscores in these names, so "wrong frame id"
// becomes wrong_frame_id. Names must also be unique, so two cases may not differ in punctuation
// alone.
INSTANTIATE_TEST_SUITE_P(Kinds, SquishDamage, ::testing::ValuesIn(damage_cases),
                         [](const ::testing::TestParamInfo<DamageCase>& param_info) {
                             std::string name;
                             for (const char* p = param_info.param.name; *p != '\0'; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });
