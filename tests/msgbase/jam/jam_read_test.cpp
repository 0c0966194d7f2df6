// Finding and reading JAM messages: numbering by slot, the gaps, the header
// and control text made from the subfields, the files found whatever the
// letter case of their extensions, and a base whose text file is missing.
#include "msgbase/file_services.h"
#include "msgbase/msgbase.h"
#include "support/area_walk.h"
#include "support/jam_base_test.h"
#include "support/jam_fixture.h"
#include "support/msg_layer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace {

using namespace jam_ids;

class JamRead : public JamBaseTest {};

// Opens the message, reads its header and closes it again. If the open fails, the test is marked
// failed but goes on with a header of zeros, so the caller compares empty fields and no null
// handle reaches read_message.
MessageHeader header_of(AreaHandle* area, uint32_t number)
{
    MessageHeader header = {};
    MessageHandle* message = area->ops->open_message(area, MODE_READ, number);
    EXPECT_NE(message, nullptr) << number;
    if (message == nullptr)
        return header;
    // Both buffers are null with length 0, so just the header is filled in and success is a return
    // of 0; a failed read returns MB_ALL_ONES.
    EXPECT_EQ(area->ops->read_message(message, &header, 0, 0, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(area->ops->close_message(message), 0);
    return header;
}

}  // namespace

TEST_F(JamRead, WalkFromTheTopReadsEachFileOnce)
{
    open_base(jam_fixture_of_texts({"one", "", "three", "four", "five"}));
    EXPECT_EQ(area->highest_message, 5u);
    EXPECT_EQ(area->message_count, 5u);

    // Each window fill is one read_at, which counts as a seek and a read:
    // the index, the header file and the text file once each for the walk.
    set_fault_injection(0, 0);
    std::string walk = walk_summary(walk_area(area));
    // Three files at one seek and one read each make 6; going back to one of them for a second
    // fill would make it 8.
    EXPECT_EQ(fault_injection.io_calls, 6u);
    // A message with an empty text still lists, as its number with nothing behind it, where a gap
    // would show "error 5".
    EXPECT_EQ(walk, "5 five\n4 four\n3 three\n2 \n1 one");
}

// Slot i holds number 500 + i, so the seven slots span 500 to 506. The five between the first and
// the last fail for different reasons, yet each still takes up its number, so the numbers after it
// do not move down.
TEST_F(JamRead, GapsAreNoMessagesAndNumbersStartAtTheBase)
{
    JamFixture fixture = jam_fixture_of_texts({"first", "empty slot", "deleted", "killed",
                                               "bad signature", "revision 2", "last"});
    fixture.base_msg_num = 500;
    fixture.messages[1].empty_slot = true;
    fixture.messages[2].attribute = JAM_DELETED_BIT;
    fixture.messages[3].attribute = JAM_DELETED_BIT;
    // This pair of marks is what kill_message leaves behind: a deleted header and a slot whose CRC
    // is none. Number 502 has the mark in its header alone, so looking at the index is not enough
    // to find a deleted message.
    fixture.messages[3].slot_crc_none = true;
    open_base(fixture);
    // Both patches go in after the area is open, so the store has to check signature and revision
    // when a message is asked for, not just when the area is opened.
    patch_bytes(jam_header_name(base), layout.headers[4] + jam_offsets::SIGNATURE, "JAN");
    patch_u16(jam_header_name(base), layout.headers[5] + jam_offsets::REVISION, 2);

    EXPECT_EQ(area->highest_message, 506u);
    // The cut at 90 characters ends right after the line for 499: 9 for "506 last", five lines of
    // 12, 10 for "500 first" and 11 for "499 error 5", newlines counted. It takes in the first
    // number below the base and leaves the rest of the walk uncompared.
    EXPECT_EQ(walk_summary(walk_area(area)).substr(0, 90),
              "506 last\n505 error 5\n504 error 5\n503 error 5\n502 error 5\n501 error 5\n500 first\n"
              "499 error 5");
    EXPECT_EQ(text_of(507), "error 5");
    EXPECT_EQ(text_of(0), "error 5");
}

// Opening by NUMBER_NEXT or NUMBER_PREVIOUS moves the area's current message, so the order of
// these calls matters: each expectation starts from where the last successful step stopped.
TEST_F(JamRead, SpecialNumbersStepOverGaps)
{
    JamFixture fixture = jam_fixture_of_texts({"one", "gap", "three", "gap", "five"});
    fixture.messages[1].empty_slot = true;
    fixture.messages[3].attribute = JAM_DELETED_BIT;
    open_base(fixture);

    EXPECT_EQ(text_of(NUMBER_CURRENT), "error 5");  // none yet
    // With no current message yet, the next one is the first of the base.
    EXPECT_EQ(text_of(NUMBER_NEXT), "one");
    EXPECT_EQ(text_of(NUMBER_NEXT), "three");
    EXPECT_EQ(text_of(NUMBER_CURRENT), "three");
    EXPECT_EQ(text_of(NUMBER_NEXT), "five");
    // Nothing follows 5, and the failed step leaves the position at 5 instead of moving past the
    // end. That is why the previous message is then 3, found by stepping over the deleted 4.
    EXPECT_EQ(text_of(NUMBER_NEXT), "error 5");
    EXPECT_EQ(area->current_message, 5u);
    EXPECT_EQ(text_of(NUMBER_PREVIOUS), "three");
    EXPECT_EQ(text_of(NUMBER_PREVIOUS), "one");
    EXPECT_EQ(text_of(NUMBER_PREVIOUS), "error 5");
}

TEST_F(JamRead, HeaderComesFromTheSubfields)
{
    JamFixtureMessage m;
    m.text = "Hello\r";
    // The order counts where an id comes twice: the second SENDERNAME and the second DADDRESS must
    // not replace the first. The subject and the first sender are longer than their record fields,
    // to show that they are cut.
    m.subfields = {
        {SUBJECT, std::string(90, 's')},
        {SENDERNAME, "A sender whose name is longer than the field of the record"},
        {RECEIVERNAME, std::string("Bob\0", 4)},  // a NUL a writer left
        {OADDRESS, "2:5020/1042.5@fidonet"},
        {DADDRESS, "5030/7"},
        {DADDRESS, "1:1/1"},  // a carbon copy: the first one is the addressee
        {SENDERNAME, "second sender"},
    };
    m.attribute = 0x00000004 | 0x00000008 | 0x00000100 | 0x00000400 | 0x02000000;  // private read crash direct net
    // An odd second on purpose: the packed date counts in steps of two seconds and must give 40,
    // while the text date keeps 41.
    m.date_written = 1600000001;  // 2020-09-13 12:26:41
    m.date_processed = 1600000100;
    m.reply_to = 17;
    m.reply_first = 19;
    JamFixture fixture;
    fixture.messages = {m};
    open_base(fixture);

    MessageHeader header = header_of(area, 1);
    // 35 characters remain, which ends the name just after the space behind "than".
    EXPECT_EQ(std::string(header.sender), std::string("A sender whose name is longer than ").substr(0, 35));
    EXPECT_EQ(std::string(header.recipient), "Bob");
    EXPECT_EQ(std::string(header.subject), std::string(71, 's'));
    // The expected header starts as a copy of the one read, so this compares just the fields set
    // in the lambda. The names and the subject are equal by construction, which is why they have
    // checks of their own above.
    EXPECT_EQ(describe_header(header),
              describe_header([&] {
                  MessageHeader expected = header;
                  // The direct and net bits have no counterpart in the record and are dropped.
                  expected.attributes = 0x0001 | 0x0004 | 0x0002;  // private, received, crash
                  expected.origin = {2, 5020, 1042, 5};
                  // The address "5030/7" names neither zone nor point, and both come out as 0.
                  expected.destination = {0, 5030, 7, 0};
                  expected.written_at = packed_date(13, 9, 2020, 12, 26, 40);
                  // 1600000100 is 100 seconds after 12:26:40, so 12:28:20.
                  expected.arrived_at = packed_date(13, 9, 2020, 12, 28, 20);
                  expected.reply_to = 17;
                  expected.replies[0] = 19;
                  std::strcpy(expected.text_date, "13 Sep 20  12:26:41");
                  return expected;
              }()));
    EXPECT_EQ(std::memcmp(&header.spare_field, "\0\0", 2), 0);
}

// The lines follow the order of the subfields, not a fixed order of kinds. OADDRESS gives no line
// here, because it goes into the header's origin.
TEST_F(JamRead, ControlTextShowsTheKludgeSubfieldsInOrder)
{
    JamFixtureMessage m = jam_fixture_message("text\r");
    m.subfields.insert(m.subfields.end(), {
        {OADDRESS, "2:5063/88"},
        {MSGID, "2:5063/88 45fb9778"},
        {REPLYID, "2:5063/1 00000001"},
        {PID, "GED+W32 1.1.5"},
        {FTSKLUDGE, "CHRS: CP866 2"},
        {TZUTCINFO, "0300"},
        {TRACE, "20240101120000 2:5063/88"},  // kept, not shown
        {9999, "unknown"},                     // kept, not shown
        {FLAGS, "XYZ"},
        {FTSKLUDGE, std::string("A\0B\x01" "C\rD", 7)},  // bytes the text cannot carry
        {SEENBY2D, "5063/88 1"},
        {PATH2D, "5063/88"},
    });
    m.attribute = 0x00000400 | 0x00000200;  // direct, immediate: shown as flags
    JamFixtureMessage plain = jam_fixture_message("plain\r");
    plain.attribute = 0x00400000;  // force pick-up, without a FLAGS subfield
    JamFixture fixture;
    fixture.messages = {m, plain, jam_fixture_message("none\r")};
    open_base(fixture);

    // The FLAGS line stands where its subfield stands, with the words made from the attribute bits
    // ahead of the subfield's own XYZ. The NUL, the 0x01 and the carriage return of the odd kludge
    // each become a space; a 0x01 left in would start a new line. The literals are split before C,
    // F and A because these are hex digits, which the \x01 escape would otherwise swallow.
    EXPECT_EQ(control_of(1),
              "\x01MSGID: 2:5063/88 45fb9778\x01REPLY: 2:5063/1 00000001\x01PID: GED+W32 1.1.5"
              "\x01" "CHRS: CP866 2\x01TZUTC: 0300\x01" "FLAGS DIR IMM XYZ\x01" "A B C D"
              "\x01SEEN-BY: 5063/88 1\x01PATH: 5063/88");
    // Without a FLAGS subfield the attribute bit alone is enough to make the line.
    EXPECT_EQ(control_of(2), "\x01" "FLAGS FPU");
    EXPECT_EQ(control_of(3), "");
    MessageHandle* message = area->ops->open_message(area, MODE_READ, 3);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(area->ops->control_length(message), 1u);  // the NUL alone
    EXPECT_EQ(area->ops->close_message(message), 0);
}

TEST_F(JamRead, ExtensionsAreFoundInAnyLetterCase)
{
    JamFixture fixture = jam_fixture_of_texts({"upper"});
    fixture.upper_case = true;
    write_jam_base(base, fixture);
    area = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_JAM);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(text_of(1), "upper");
    // The variable is about to take another handle, so this one has to be closed first or it would
    // be lost.
    EXPECT_EQ(area->ops->close_area(area), 0);

    // Mixed case, as a copy from another system may leave them.
    const std::string mixed = dir.file("mixed");
    write_jam_base(mixed, jam_fixture_of_texts({"mixed"}));
    for (const char* extension : {".jhr", ".jdt", ".jdx", ".jlr"}) {
        // Turns ".jhr" into ".Jhr": the dot, the second character in upper case, then the rest
        // unchanged.
        std::string renamed = std::string(".") + static_cast<char>(std::toupper(extension[1])) +
                              (extension + 2);
        std::filesystem::rename(mixed + extension, mixed + renamed);
    }
    EXPECT_EQ(area_exists(AREA_KIND_JAM, mixed.c_str()), 1);
    area = open_area(mixed.c_str(), AREA_OPEN_EXISTING, AREA_KIND_JAM);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(text_of(1), "mixed");

    // The part before the extension is matched exactly.
    EXPECT_EQ(open_area(dir.file("MIXED").c_str(), AREA_OPEN_EXISTING, AREA_KIND_JAM), nullptr);
    EXPECT_EQ(msgbase_error, MB_ERR_NOT_FOUND);
    EXPECT_EQ(area_exists(AREA_KIND_JAM, dir.file("MIXED").c_str()), 0);
}

TEST_F(JamRead, MissingFiles)
{
    write_jam_base(base, jam_fixture_of_texts({"one"}));
    // A base without its index counts as not there at all, although its other files exist; a
    // missing text file, in contrast, is tolerated.
    std::filesystem::remove(jam_index_name(base));
    for (uint16_t mode : {AREA_OPEN_EXISTING, AREA_OPEN_READ_ONLY}) {
        EXPECT_EQ(open_area(base.c_str(), mode, AREA_KIND_JAM), nullptr);
        EXPECT_EQ(msgbase_error, MB_ERR_NOT_FOUND);
    }
    EXPECT_EQ(area_exists(AREA_KIND_JAM, base.c_str()), 0);
    EXPECT_EQ(open_area(dir.file("nothing").c_str(), AREA_OPEN_EXISTING, AREA_KIND_JAM), nullptr);
    EXPECT_EQ(msgbase_error, MB_ERR_NOT_FOUND);

    // A header file that is no base.
    write_jam_base(base, jam_fixture_of_texts({"one"}));
    // All files are present again, so the wrong signature is reported as MB_ERR_IO and not as
    // MB_ERR_NOT_FOUND.
    patch_bytes(jam_header_name(base), 0, "MAJ");
    EXPECT_EQ(open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_JAM), nullptr);
    EXPECT_EQ(msgbase_error, MB_ERR_IO);
    shorten_file(jam_header_name(base), 1000);
    EXPECT_EQ(open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_JAM), nullptr);
    EXPECT_EQ(msgbase_error, MB_ERR_IO);
}

// Without its text file a base opens, every header reads, and each text
// that is not empty fails; nothing is made or written.
TEST_F(JamRead, MissingTextFileFailsOnlyTheTexts)
{
    JamFixture fixture = jam_fixture_of_texts({"one", "", "three"});
    // The first subfield of a fixture message is its sender name, which is read back below to
    // prove that the header decodes without the text file.
    fixture.messages[0].subfields[0].data = "First";
    fixture.text_file = false;
    for (uint16_t mode : {AREA_OPEN_EXISTING, AREA_OPEN_READ_ONLY}) {
        SCOPED_TRACE(mode);
        open_base(fixture, mode);
        std::string before = jam_files(base);
        // "read error 2" means that the message opened and its text then failed, unlike the "error
        // 5" of a gap. Message 2 is empty and needs nothing from the missing file, so it succeeds.
        EXPECT_EQ(walk_summary(walk_area(area)), "3 read error 2\n2 \n1 read error 2");
        EXPECT_EQ(std::string(header_of(area, 1).sender), "First");
        EXPECT_EQ(area->ops->close_area(area), 0);
        area = nullptr;
        EXPECT_EQ(jam_files(base), before);
        // The snapshot was taken with the area already open, so a text file made by the open
        // itself would be part of it; this check catches that.
        EXPECT_FALSE(std::filesystem::exists(jam_text_name(base)));
    }
}

// A read-only open writes nothing and refuses every change, as does an
// existing-open of files this process may not write.
TEST_F(JamRead, ReadOnlyRefusesEveryChange)
{
    JamFixture fixture = jam_fixture_of_texts({"one", "two"});
    for (bool files_read_only : {false, true}) {
        SCOPED_TRACE(files_read_only);
        write_jam_base(base, fixture);
        if (files_read_only) {
            for (const std::string& name : {jam_header_name(base), jam_text_name(base),
                                            jam_index_name(base), jam_lastread_name(base)})
                chmod(name.c_str(), 0444);
            if (access(jam_header_name(base).c_str(), W_OK) == 0)
                continue;  // files stay writable for this user (root)
        }
        std::string before = jam_files(base);
        // Each pass blocks writing in one way: the first by the open mode on writable files, the
        // second by the file permissions under a mode that would allow changes.
        uint16_t mode = files_read_only ? AREA_OPEN_EXISTING : AREA_OPEN_READ_ONLY;
        area = open_area(base.c_str(), mode, AREA_KIND_JAM);
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(text_of(2), "two");
        EXPECT_EQ(area->ops->open_message(area, MODE_CREATE, 0), nullptr);
        EXPECT_EQ(msgbase_error, MB_ERR_WRITE);
        // Cleared so that the MB_ERR_WRITE left by the refused create cannot satisfy the check
        // after the kill.
        msgbase_error = MB_ERR_NONE;
        EXPECT_EQ(area->ops->kill_message(area, 1), -1);
        EXPECT_EQ(msgbase_error, MB_ERR_WRITE);
        msgbase_error = MB_ERR_NONE;
        EXPECT_EQ(area->ops->lock_area(area), -1);
        EXPECT_EQ(msgbase_error, MB_ERR_WRITE);
        msgbase_error = MB_ERR_NONE;
        EXPECT_EQ(area->ops->set_high_water(area, 2), -1);
        EXPECT_EQ(msgbase_error, MB_ERR_WRITE);
        // Opening for update succeeds here and the refusal comes at the write, while MODE_CREATE
        // is refused at the open. The handle must still be closed, because close_area refuses
        // while a message is open.
        MessageHandle* message = area->ops->open_message(area, MODE_UPDATE, 1);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(area->ops->write_message(message, 0, nullptr, "x", 1, 1, 0, nullptr), -1);
        EXPECT_EQ(msgbase_error, MB_ERR_WRITE);
        EXPECT_EQ(area->ops->close_message(message), 0);
        EXPECT_EQ(area->ops->close_area(area), 0);
        area = nullptr;
        EXPECT_EQ(jam_files(base), before);
        for (const std::string& name : {jam_header_name(base), jam_text_name(base),
                                        jam_index_name(base), jam_lastread_name(base)})
            chmod(name.c_str(), 0644);
    }
}
