// Damaged JAM bases: every kind of damage costs at most the messages it
// touches, the walk never crashes, hangs or reads outside a buffer, and the
// walk and the close write nothing.
#include "msgbase/msgbase.h"
#include "support/area_walk.h"
#include "support/jam_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

using namespace jam_offsets;

// Gives a damage function the three files of one freshly written base and the places inside them,
// so that a case can aim at a message by its number instead of by a fixed byte offset.
struct Damaged {
    std::string header;  // path.jhr
    std::string text;    // path.jdt
    std::string index;   // path.jdx
    // Held by reference, so the layout returned by write_jam_base must outlive this object; the
    // test keeps both as locals.
    const JamLayout& layout;

    // Message numbers start at 1 and the layout's lists at 0. Nothing checks the range, so number
    // must be 1 to 5 for the base used here.
    uint64_t record(int number) const { return layout.headers[number - 1]; }
    uint64_t text_at(int number) const { return layout.texts[number - 1]; }
    // Slots are of equal size and start at byte 0 of the index, so the place is computed, not
    // recorded: message 5 is at 4 * SLOT.
    uint64_t slot(int number) const { return SLOT * (number - 1); }
    // The first subfield of a record: its header follows the fixed part.
    uint64_t first_subfield(int number) const { return record(number) + FIXED_SIZE; }
};

struct DamageCase {
    const char* name;
    // Changes the files on disk after the base is written and before it is opened.
    std::function<void(const Damaged&)> damage;
    const char* walk;  // walk_summary of the damaged base
};

// GoogleTest finds this by overload when it prints a parameter; without it a failure would show
// the struct's raw bytes.
void PrintTo(const DamageCase& c, std::ostream* out)
{
    *out << c.name;
}

// The walk runs from the highest number down. This is the expected result where the damaged field
// must not affect reading.
const char* const ALL_FIVE = "5 five\n4 four\n3 three\n2 two\n1 one";

// A record that cannot be opened shows as "error", a text that cannot be read as "read error". A
// message whose slot is cut off is missing altogether: 3 * SLOT + 5 bytes leave three whole slots,
// so 4 and 5 are not listed.
const DamageCase damage_cases[] = {
    // Cut files.
    {"header file cut inside a fixed part",
     [](const Damaged& d) { shorten_file(d.header, d.record(3) + 40); },
     "5 error 2\n4 error 2\n3 error 2\n2 two\n1 one"},
    {"header file cut inside a subfield list",
     [](const Damaged& d) { shorten_file(d.header, d.first_subfield(3) + 10); },
     "5 error 2\n4 error 2\n3 error 2\n2 two\n1 one"},
    {"text file cut inside a text",
     [](const Damaged& d) { shorten_file(d.text, d.text_at(2) + 1); },
     "5 read error 2\n4 read error 2\n3 read error 2\n2 read error 2\n1 one"},
    {"index cut inside a slot",
     [](const Damaged& d) { shorten_file(d.index, 3 * SLOT + 5); },
     "3 three\n2 two\n1 one"},
    // Offsets past the ends.
    {"slot naming a header past the end of the header file",
     [](const Damaged& d) { patch_u32(d.index, d.slot(5) + HEADER_OFFSET, 0x7FFFFFF0); },
     "5 error 2\n4 four\n3 three\n2 two\n1 one"},
    {"slot naming bytes of the base header",
     [](const Damaged& d) { patch_u32(d.index, d.slot(2) + HEADER_OFFSET, 0); },
     "5 five\n4 four\n3 three\n2 error 2\n1 one"},
    {"text offset past the end of the text file",
     [](const Damaged& d) { patch_u32(d.header, d.record(4) + TEXT_OFFSET, 1000); },
     "5 five\n4 read error 2\n3 three\n2 two\n1 one"},
    {"text offset and length that wrap a 32-bit sum",
     [](const Damaged& d) {
         // 0xFFFFFFF0 + 0x20 is 0x100000010, which a 32-bit sum keeps as 0x10. A bounds check on
         // that sum would take the end of the text for byte 16.
         patch_u32(d.header, d.record(4) + TEXT_OFFSET, 0xFFFFFFF0);
         patch_u32(d.header, d.record(4) + TEXT_LENGTH, 0x20);
     },
     "5 five\n4 read error 2\n3 three\n2 two\n1 one"},
    // Subfield lengths past the header.
    {"subfield length past the end of the header file",
     [](const Damaged& d) { patch_u32(d.header, d.record(5) + SUBFIELD_LENGTH, 0xFFFFFF00); },
     "5 error 2\n4 four\n3 three\n2 two\n1 one"},
    {"subfield data past the record's subfield length",
     [](const Damaged& d) { patch_u32(d.header, d.first_subfield(3) + DATA_LENGTH, 200); },
     "5 five\n4 four\n3 error 2\n2 two\n1 one"},
    {"subfield data length that wraps a 32-bit sum",
     [](const Damaged& d) { patch_u32(d.header, d.first_subfield(3) + DATA_LENGTH, 0xFFFFFFFC); },
     "5 five\n4 four\n3 error 2\n2 two\n1 one"},
    {"record's subfield length cutting a subfield header",
     [](const Damaged& d) {
         // Three more bytes than the subfields fill: too few for another subfield header, so a
         // parser that goes on while bytes remain would read past the list.
         uint32_t length = file_u32(d.header, d.record(2) + SUBFIELD_LENGTH);
         patch_u32(d.header, d.record(2) + SUBFIELD_LENGTH, length + 3);
     },
     "5 five\n4 four\n3 three\n2 error 2\n1 one"},
    // A wrong index without cycles.
    {"two slots naming one header",
     [](const Damaged& d) { patch_u32(d.index, d.slot(3) + HEADER_OFFSET, d.record(2)); },
     "5 five\n4 four\n3 two\n2 two\n1 one"},
    {"slot naming the middle of a record",
     [](const Damaged& d) { patch_u32(d.index, d.slot(3) + HEADER_OFFSET, d.record(3) + 20); },
     "5 five\n4 four\n3 error 5\n2 two\n1 one"},
    {"header whose own number disagrees with its slot",
     [](const Damaged& d) { patch_u32(d.header, d.record(3) + MESSAGE_NUMBER, 77); },
     ALL_FIVE},
    {"a count far above the slots",
     [](const Damaged& d) { patch_u32(d.header, ACTIVE_MSGS, 4000000000u); },
     ALL_FIVE},
    // Wrong signature or revision: no message there.
    {"wrong signature", [](const Damaged& d) { patch_bytes(d.header, d.record(2), "MAJ"); },
     "5 five\n4 four\n3 three\n2 error 5\n1 one"},
    {"revision 2", [](const Damaged& d) { patch_u16(d.header, d.record(4) + REVISION, 2); },
     "5 five\n4 error 5\n3 three\n2 two\n1 one"},
};

class JamDamage : public ::testing::TestWithParam<DamageCase> {};

}  // namespace

// The snapshot is taken after the damage, so it holds the damaged bytes. Both modes run over the
// same files in turn, and the second also starts from that snapshot.
TEST_P(JamDamage, WalkLosesOnlyTheDamagedMessagesAndWritesNothing)
{
    LayerSettings settings = {};
    open_layer(&settings);
    TempDir dir;
    std::string base = dir.file("echo");
    JamLayout layout = write_jam_base(base, jam_fixture_of_texts({"one", "two", "three", "four", "five"}));
    Damaged damaged = {jam_header_name(base), jam_text_name(base), jam_index_name(base), layout};
    GetParam().damage(damaged);
    std::string before = jam_files(base);

    for (uint16_t mode : {AREA_OPEN_EXISTING, AREA_OPEN_READ_ONLY}) {
        AreaHandle* area = open_area(base.c_str(), mode, AREA_KIND_JAM);
        ASSERT_NE(area, nullptr);
        // Clears what the open may have left, so that an old error is not taken for one of the
        // walk.
        msgbase_error = MB_ERR_NONE;
        EXPECT_EQ(walk_summary(walk_area(area)), GetParam().walk);
        EXPECT_EQ(area->ops->close_area(area), 0);
        // Compared after the close, so that a write made by the close is caught as well as one
        // made by the walk.
        EXPECT_EQ(jam_files(base), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, JamDamage, ::testing::ValuesIn(damage_cases),
                         [](const ::testing::TestParamInfo<DamageCase>& param_info) {
                             std::string name;
                             // Test names may hold only letters, digits and underscores, so
                             // "revision 2" becomes "revision_2". Case names must still differ
                             // after this change.
                             for (const char* p = param_info.param.name; *p != '\0'; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });
