// The JAM store: an area is four files that share the area path as their
// name: path.jhr (a 1024-byte base header, then one header record per
// message: 76 fixed bytes and a list of subfields), path.jdt (the texts, back
// to back), path.jdx (one 8-byte index record per message number) and
// path.jlr (lastread records, one per user). The extensions may come in any
// letter case; files the store creates take the case of the header file.
//
// Message N is index slot N - base_msg_num. A slot that is empty, names a
// header marked deleted, or names bytes that are no revision-1 header is a
// gap, not a message. Messages keep their numbers: a kill marks the header
// deleted, a replacement appends a new header record and points the slot at
// it. Nothing is ever written over another message's bytes.
//
// What the store offers: the five on-disk records with their codecs and the
// CRC the format keys its names with, the state that hangs off an open
// AreaHandle, the JAM message record, and the operations of the JAM AreaOps
// table with the steps they share.
//
// Ownership: jam_open_area allocates the AreaHandle, its copy of the
// operation table, the JamAreaState with its file names and (at the first
// read) the room of its read windows; jam_close_area releases them all. jam_open_message
// allocates a JamMessage with its subfields and, when asked for, its control
// text; jam_close_message releases them. Nothing here prints or ends the
// program.
//
// Every length, offset and count read from the files is untrusted: offsets
// are computed in 64 bits and checked against the files' sizes before any
// byte is read at them.
#pragma once

#include "msgbase/file_services.h"
#include "msgbase/msgbase.h"

#include <cstddef>
#include <cstdint>

// ------------------------------------------------------- on-disk records

constexpr size_t JAM_BASE_HEADER_SIZE = 1024;
constexpr size_t JAM_BASE_RESERVED_SIZE = 1000;
constexpr size_t JAM_MESSAGE_HEADER_SIZE = 76;
constexpr size_t JAM_SUBFIELD_HEADER_SIZE = 8;
constexpr size_t JAM_INDEX_RECORD_SIZE = 8;
constexpr size_t JAM_LASTREAD_RECORD_SIZE = 16;

// "JAM" and a NUL, the first four bytes of the base header and of every
// message header, read as a little-endian word.
constexpr uint32_t JAM_SIGNATURE = 0x004D414Au;
constexpr uint16_t JAM_REVISION = 1;

// The format's "none": an absent CRC or password, an empty index slot, a
// deleted lastread record.
constexpr uint32_t JAM_NONE = 0xFFFFFFFFu;

// The base header at offset 0 of path.jhr.
struct JamBaseHeader {
    uint32_t signature;
    uint32_t date_created;  // local time as seconds since 1970
    uint32_t mod_counter;   // raised by every change, wrapping
    uint32_t active_msgs;   // messages not deleted
    uint32_t password_crc;
    uint32_t base_msg_num;  // the number of index slot 0
    unsigned char reserved[JAM_BASE_RESERVED_SIZE];  // kept as found
};

// The fixed part of a message header record; subfield_length bytes of
// subfields follow it.
struct JamMessageHeader {
    uint32_t signature;
    uint16_t revision;
    uint16_t reserved_word;
    uint32_t subfield_length;
    uint32_t times_read;
    uint32_t msgid_crc;
    uint32_t reply_crc;
    uint32_t reply_to;
    uint32_t reply_first;
    uint32_t reply_next;
    uint32_t date_written;    // local time as seconds since 1970; 0: none
    uint32_t date_received;   // read by the addressee
    uint32_t date_processed;  // tossed here
    uint32_t message_number;  // what the writer meant; the slot decides
    uint32_t attribute;
    uint32_t attribute2;
    uint32_t text_offset;
    uint32_t text_length;
    uint32_t password_crc;
    uint32_t cost;
};

// The header of one subfield; data_length bytes of data follow it.
struct JamSubfieldHeader {
    uint16_t lo_id;
    uint16_t hi_id;
    uint32_t data_length;
};

// Slot i of path.jdx (at 8 * i) names message base_msg_num + i.
struct JamIndexRecord {
    uint32_t user_crc;       // jam_crc of the addressee's name
    uint32_t header_offset;  // JAM_NONE with user_crc JAM_NONE: an empty slot
};

// One record of path.jlr.
struct JamLastRead {
    uint32_t user_crc;
    uint32_t user_id;
    uint32_t last_read;
    uint32_t high_read;
};

void decode_jam_base_header(const unsigned char bytes[JAM_BASE_HEADER_SIZE], JamBaseHeader* header);
void encode_jam_base_header(const JamBaseHeader* header, unsigned char bytes[JAM_BASE_HEADER_SIZE]);
void decode_jam_message_header(const unsigned char bytes[JAM_MESSAGE_HEADER_SIZE],
                               JamMessageHeader* header);
void encode_jam_message_header(const JamMessageHeader* header,
                               unsigned char bytes[JAM_MESSAGE_HEADER_SIZE]);
void decode_jam_subfield_header(const unsigned char bytes[JAM_SUBFIELD_HEADER_SIZE],
                                JamSubfieldHeader* subfield);
void encode_jam_subfield_header(const JamSubfieldHeader* subfield,
                                unsigned char bytes[JAM_SUBFIELD_HEADER_SIZE]);
void decode_jam_index_record(const unsigned char bytes[JAM_INDEX_RECORD_SIZE], JamIndexRecord* record);
void encode_jam_index_record(const JamIndexRecord* record, unsigned char bytes[JAM_INDEX_RECORD_SIZE]);
void decode_jam_lastread(const unsigned char bytes[JAM_LASTREAD_RECORD_SIZE], JamLastRead* record);
void encode_jam_lastread(const JamLastRead* record, unsigned char bytes[JAM_LASTREAD_RECORD_SIZE]);

// The CRC-32 that the format keys names and kludges with: the reflected
// polynomial 0xEDB88320 from all ones, with no final complement, over the
// bytes with 'A' to 'Z' taken as lower case (no other byte is folded). The
// CRC of no bytes is JAM_NONE.
uint32_t jam_crc(const void* bytes, size_t length);

// True for a slot that names no header.
inline bool jam_slot_empty(const JamIndexRecord& record)
{
    return record.header_offset == JAM_NONE;
}

// Attribute bits of a message header.
enum : uint32_t {
    JAM_MSG_LOCAL = 0x00000001u,
    JAM_MSG_INTRANSIT = 0x00000002u,
    JAM_MSG_PRIVATE = 0x00000004u,
    JAM_MSG_READ = 0x00000008u,
    JAM_MSG_SENT = 0x00000010u,
    JAM_MSG_KILLSENT = 0x00000020u,
    JAM_MSG_ARCHIVESENT = 0x00000040u,
    JAM_MSG_HOLD = 0x00000080u,
    JAM_MSG_CRASH = 0x00000100u,
    JAM_MSG_IMMEDIATE = 0x00000200u,
    JAM_MSG_DIRECT = 0x00000400u,
    JAM_MSG_GATE = 0x00000800u,
    JAM_MSG_FILEREQUEST = 0x00001000u,
    JAM_MSG_FILEATTACH = 0x00002000u,
    JAM_MSG_TRUNCFILE = 0x00004000u,
    JAM_MSG_KILLFILE = 0x00008000u,
    JAM_MSG_RECEIPTREQ = 0x00010000u,
    JAM_MSG_CONFIRMREQ = 0x00020000u,
    JAM_MSG_ORPHAN = 0x00040000u,
    JAM_MSG_ENCRYPT = 0x00080000u,
    JAM_MSG_COMPRESS = 0x00100000u,
    JAM_MSG_ESCAPED = 0x00200000u,
    JAM_MSG_FPU = 0x00400000u,
    JAM_MSG_TYPELOCAL = 0x00800000u,
    JAM_MSG_TYPEECHO = 0x01000000u,
    JAM_MSG_TYPENET = 0x02000000u,
    JAM_MSG_NODISP = 0x20000000u,
    JAM_MSG_LOCKED = 0x40000000u,
    JAM_MSG_DELETED = 0x80000000u,
};

// The kinds of subfield (LoID).
enum : uint16_t {
    JAM_OADDRESS = 0,
    JAM_DADDRESS = 1,
    JAM_SENDERNAME = 2,
    JAM_RECEIVERNAME = 3,
    JAM_MSGID = 4,
    JAM_REPLYID = 5,
    JAM_SUBJECT = 6,
    JAM_PID = 7,
    JAM_TRACE = 8,
    JAM_FTSKLUDGE = 2000,
    JAM_SEENBY2D = 2001,
    JAM_PATH2D = 2002,
    JAM_FLAGS = 2003,
    JAM_TZUTCINFO = 2004,
};

// ------------------------------------------------------------ the state

enum JamFile : int {
    JAM_HEADER_FILE,
    JAM_TEXT_FILE,
    JAM_INDEX_FILE,
    JAM_LASTREAD_FILE,
    JAM_FILE_COUNT,
};

// The files that are read through a window.
constexpr int JAM_WINDOWED_FILES = 3;

// Bytes that one fill of a read window reads.
constexpr uint32_t JAM_WINDOW_SIZE = 64 * 1024;

// A block of one file kept in memory (see jam_read_file).
struct JamWindow {
    unsigned char* bytes;  // within window_room
    uint64_t start;
    uint32_t length;  // 0: empty
};

// The JAM side of an open area, reached through AreaHandle::store_state.
struct JamAreaState {
    // NO_FILE for a text or lastread file that does not exist yet: it is
    // made (under names[i]) by the first write that needs it.
    FileHandle files[JAM_FILE_COUNT];
    char* names[JAM_FILE_COUNT];  // owned
    bool read_only;  // AREA_OPEN_READ_ONLY, or files that cannot be written
    bool wrote;      // this handle changed a file: close commits them

    JamBaseHeader base;  // as last read or written
    // The files' sizes as last learnt; learnt again when a record seems to
    // reach past them, and by every write under the lock.
    uint64_t sizes[JAM_FILE_COUNT];
    uint32_t slots;  // whole records of the index, as last learnt

    JamWindow windows[JAM_WINDOWED_FILES];
    unsigned char* window_room;  // the windows' bytes: one block, made at the first read
    uint32_t open_messages;

    // The record lock on byte 0 of the header file.
    uint8_t record_locked;     // this handle holds it
    uint8_t lock_took_record;  // jam_lock_area took it: jam_unlock_area releases it

    // The high-water mark, kept in the lastread file as the record of
    // JAM_HIGH_WATER_NAME; read at the first get, written at close.
    uint32_t high_water;
    bool high_water_loaded;
    bool high_water_dirty;
};

inline JamAreaState* jam_state(const AreaHandle* area)
{
    return static_cast<JamAreaState*>(area->store_state);
}

// The lastread record that holds an area's high-water mark is that of this
// name (its CRC is both user_crc and user_id): a byte 1 no user's name has.
constexpr char JAM_HIGH_WATER_NAME[] = "\x01high water";

// An open JAM message. The common fields come first, so a MessageHandle* of
// a JAM area is a JamMessage*.
struct JamMessage {
    MessageHandle handle;
    uint32_t number;         // the message's number; 0 for a new one until written
    uint32_t header_offset;  // of its header record; 0 until a new one is written
    JamMessageHeader header;
    unsigned char* subfields;  // header.subfield_length bytes, owned; walked at open
    uint32_t position;         // where the last read began, advanced by what it read
    uint16_t open_mode;
    uint32_t declared_text_length;  // MODE_CREATE only
    uint32_t text_written;
    char* control;  // the rendered control text, made on demand; owned
    uint32_t control_length;  // its length with its NUL
};

inline JamMessage* jam_message(MessageHandle* message)
{
    return reinterpret_cast<JamMessage*>(message);
}

// ------------------------------------------------------------ the area

// The JAM side of open_area: a new handle, or null with msgbase_error set
// (left alone only when the handle itself cannot be allocated).
AreaHandle* jam_open_area(const char* path, uint16_t mode, uint16_t kind);

// Slot 0: unlocks a locked area (which commits what it wrote) and stores a
// high-water mark that was set, then, unless messages are still open (-1,
// MB_ERR_MESSAGES_OPEN, the area stays open), closes the files and frees
// everything. A handle that wrote nothing writes nothing. 0, or -1.
int jam_close_area(AreaHandle* area);

// 1 when path.jhr and path.jdx exist (any letter case of the extensions), else 0.
int jam_area_exists(const char* path);

extern const AreaOps jam_area_ops;

// The highest number a message can have: the three above it are the
// special numbers of open_message. Slots beyond it are not offered, and no
// message is written there.
constexpr uint32_t JAM_LAST_NUMBER = NUMBER_NEXT - 1;

// The number of the highest slot the state knows of; 0 when it knows none.
uint32_t jam_highest_number(const JamAreaState* state);

// The number a walk down the base goes on with after number: number - 1,
// or 0 below the base's first number (no slot names those).
uint32_t jam_number_below(const AreaHandle* area, uint32_t number);

// Learns the sizes of the files again and, from the index's, the slots and
// the area's highest_message. 0, or -1 with MB_ERR_IO.
int jam_learn_sizes(AreaHandle* area);

// True when [0, end) lies within file which; its size is learnt again only
// when end seems to pass it. False also when the size cannot be learnt.
bool jam_within_file(JamAreaState* state, int which, uint64_t end);

// Reads and checks the base header (signature) into state->base and the
// area's counts. 0, or -1 with MB_ERR_IO.
int jam_read_base_header(AreaHandle* area);

// Writes state->base at offset 0 of the header file. 0, or -1 with MB_ERR_WRITE.
int jam_write_base_header(AreaHandle* area);

// ------------------------------------------------------- the read window

// Reads count bytes of file which (header, text or index) at offset,
// through its window: from memory when the window holds them, else after a
// fill of one read around them (reads of more than half a window go to the
// file directly). The bytes are what the file held when the window was
// filled. The bytes read (fewer only where the file ended), or RAW_ERROR.
uint32_t jam_read_file(JamAreaState* state, int which, uint64_t offset, void* buffer,
                       uint32_t count);

// Empties every window: the next reads come from the files.
void jam_drop_windows(JamAreaState* state);

// write_at on file which, after emptying the windows; the handle counts as
// having written. Every write of the store goes through here.
uint32_t jam_write_file(JamAreaState* state, int which, uint64_t offset, const void* buffer,
                        uint32_t count);

// Makes the text or lastread file when it does not exist yet. 0, or -1
// with MB_ERR_WRITE.
int jam_make_file(JamAreaState* state, int which);

// ------------------------------------------------------------ messages

// Slots 1, 2, 3, 14 and 15.
MessageHandle* jam_open_message(AreaHandle* area, uint16_t mode, uint32_t number);
int jam_close_message(MessageHandle* message);
uint32_t jam_read_message(MessageHandle* message, MessageHeader* header, uint32_t offset,
                          uint32_t count, char* text, uint32_t control_size, char* control);
uint32_t jam_text_length(MessageHandle* message);
uint32_t jam_control_length(MessageHandle* message);

// Slots 8 and 9.
int jam_set_position(MessageHandle* message, uint32_t position);
uint32_t jam_get_position(MessageHandle* message);

// What a slot holds.
enum class JamSlot {
    MESSAGE,  // a sound header that is not deleted
    GAP,      // no message: an empty slot, a deleted header, no header there
    DAMAGED,  // a header or subfield list that passes the files' ends
    FAILED,   // a read failed (or memory ran out): msgbase_error says which
};

// A message's header record as read from its slot.
struct JamRecord {
    JamIndexRecord slot;
    JamMessageHeader header;
    unsigned char* subfields;  // owned by the caller when not null
};

// Reads slot i and, unless it is empty, the header record it names, and
// checks them: the record lies within the header file past the base header,
// and every subfield within subfield_length. For a MESSAGE the subfield
// bytes are in a new block (record->subfields, which the caller frees; null
// for any other result). DAMAGED and FAILED set msgbase_error (MB_ERR_IO, or
// MB_ERR_NO_MEMORY); a GAP leaves it alone.
JamSlot jam_read_slot(AreaHandle* area, uint32_t i, JamRecord* record);

// The slot of message number: true with *i set when the number lies within
// the index (learnt again when it seems past it).
bool jam_slot_of(AreaHandle* area, uint32_t number, uint32_t* i);

// True when the message's text lies within the text file.
bool jam_text_within(JamAreaState* state, const JamMessageHeader& header);

// ------------------------------------------------------------ subfields

// The subfields that hold the names, in the order a record is built with.
inline constexpr uint16_t JAM_NAME_KINDS[] = {JAM_SENDERNAME, JAM_RECEIVERNAME, JAM_SUBJECT};

// How a control subfield reads as a kludge line of the control text: its
// kind and the text the line begins with (the data follows it).
struct JamKludgeForm {
    uint16_t kind;
    const char* prefix;
};

inline constexpr JamKludgeForm JAM_KLUDGE_FORMS[] = {
    {JAM_MSGID, "MSGID: "},     {JAM_REPLYID, "REPLY: "}, {JAM_PID, "PID: "},
    {JAM_TZUTCINFO, "TZUTC: "}, {JAM_FTSKLUDGE, ""},      {JAM_SEENBY2D, "SEEN-BY: "},
    {JAM_PATH2D, "PATH: "},     {JAM_FLAGS, "FLAGS "},
};

// The FidoNet flags that have an attribute bit. The *.MSG attribute bits
// carry some of them; the others (shown) are shown in the FLAGS line.
struct JamFlagBit {
    const char* name;
    uint32_t bit;
    bool shown;
};

inline constexpr JamFlagBit JAM_FLAG_BITS[] = {
    {"DIR", JAM_MSG_DIRECT, true},      {"IMM", JAM_MSG_IMMEDIATE, true},
    {"CFM", JAM_MSG_CONFIRMREQ, true},  {"KFS", JAM_MSG_KILLFILE, true},
    {"TFS", JAM_MSG_TRUNCFILE, true},   {"LOK", JAM_MSG_LOCKED, true},
    {"FPU", JAM_MSG_FPU, true},         {"A/S", JAM_MSG_ARCHIVESENT, true},
    {"RRQ", JAM_MSG_RECEIPTREQ, false}, {"HLD", JAM_MSG_HOLD, false},
    {"CRA", JAM_MSG_CRASH, false},      {"PVT", JAM_MSG_PRIVATE, false},
    {"K/S", JAM_MSG_KILLSENT, false},   {"SNT", JAM_MSG_SENT, false},
    {"RCV", JAM_MSG_READ, false},       {"FIL", JAM_MSG_FILEATTACH, false},
    {"FRQ", JAM_MSG_FILEREQUEST, false},
};

// The attribute bits the FLAGS line shows.
uint32_t jam_shown_flag_bits();

// The kinds of subfield a control text, a name field or an address stands for.
bool jam_is_control_kind(uint16_t kind);
bool jam_is_name_kind(uint16_t kind);
bool jam_is_address_kind(uint16_t kind);

// The data of a string subfield without the NULs a writer may have left at
// its end.
uint32_t jam_string_length(const unsigned char* data, uint32_t length);

// Copies a subfield's text, up to a NUL and cut to the field, into a field
// of size bytes, NUL-terminated, with no control bytes.
void jam_copy_field(char* field, size_t size, const unsigned char* data, uint32_t length);

// The first subfield of a kind in a sound list.
struct JamFound {
    const unsigned char* data;
    uint32_t length;
    bool present;
};
JamFound jam_first_subfield(const unsigned char* subfields, uint32_t length, uint16_t kind);

// Walks the subfields of a header record: true when each lies whole within
// length bytes.
bool jam_subfields_sound(const unsigned char* subfields, uint32_t length);

// Calls visit(subfield header, data) for every subfield, in order; the list
// must be sound. Stops early when visit returns false.
template <typename Visit>
void jam_each_subfield(const unsigned char* subfields, uint32_t length, Visit visit)
{
    uint32_t at = 0;
    while (length - at >= JAM_SUBFIELD_HEADER_SIZE) {
        JamSubfieldHeader sub;
        decode_jam_subfield_header(subfields + at, &sub);
        at += JAM_SUBFIELD_HEADER_SIZE;
        if (!visit(sub, subfields + at))
            return;
        at += sub.data_length;
    }
}

// Fills header from a message's fixed part and subfields: names and subject
// from their first subfields cut to the record's fields (with no control
// bytes), addresses from the first OADDRESS and DADDRESS, dates, attributes
// mapped to the *.MSG bits, the reply links.
void jam_fill_header(const JamMessageHeader& fixed, const unsigned char* subfields,
                     MessageHeader* header);

// The control text of a message: its kludge subfields, its flags and its
// SEEN-BY and PATH lines as "\x01"-introduced lines, NUL-terminated. A new
// block (mb_alloc), or null with MB_ERR_NO_MEMORY; *length counts the NUL.
char* jam_render_control(const JamMessageHeader& fixed, const unsigned char* subfields,
                         uint32_t* length);

// What a write stores for a message, made from a MessageHeader (or, for a
// null one, the message it replaces), a control text, and the subfields of
// the message it replaces that neither can express.
struct JamBuiltRecord {
    JamMessageHeader header;    // every field but text_offset, text_length, message_number
    unsigned char* subfields;   // header.subfield_length bytes, owned
    uint32_t user_crc;          // for the index slot
};

// Builds the header record of a message. old is the replaced message (null
// for a new one) with its subfields. A header field that equals what the
// old message reads as keeps the old subfield whole (a name longer than the
// record's field, an address with a domain, several DADDRESS). Control
// lines become the subfields of their kind (MSGID, REPLY, PID, TZUTC, FLAGS
// (flags that have an attribute bit become the bit), SEEN-BY, PATH), INTL,
// FMPT and TOPT complete the addresses and are not stored, and every other
// line becomes an FTSKLUDGE. With keep_control the old message's control
// subfields are kept instead. 0, or -1 with MB_ERR_NO_MEMORY or (a record
// too large for the format) MB_ERR_WRITE.
int jam_build_record(const MessageHeader* header, const char* control, uint32_t control_length,
                     bool keep_control, const JamMessageHeader* old_fixed,
                     const unsigned char* old_subfields, JamBuiltRecord* built);

// ------------------------------------------------------------ conversion

// Seconds since 1970 (a wall clock, no time zone) to the packed DOS form;
// 0 (no date) for 0 and for times outside 1980 to 2107.
PackedDateTime jam_packed_date(uint32_t seconds);

// The packed DOS form to seconds since 1970; 0 for no date (a zero date
// word). Fields out of their ranges are brought into them.
uint32_t jam_seconds(PackedDateTime date);

// The local time now as seconds since 1970, the wall clock as if it were
// UTC (how the format keeps the times it makes).
uint32_t jam_local_now();

// "DD Mon YY  HH:MM:SS" of seconds since 1970 into text (at least 20
// bytes); empty for 0.
void jam_date_text(uint32_t seconds, char* text, size_t size);

// The *.MSG attribute bits of JAM attribute bits, and back: the bits that
// have a counterpart. jam_attributes_of sets only the JAM bits that a *.MSG
// bit stands for; jam_mapped_bits is the mask of those JAM bits.
uint32_t jam_msg_attributes(uint32_t jam_attribute);
uint32_t jam_attributes_of(uint32_t msg_attributes);
uint32_t jam_mapped_bits();

// Reads "zone:net/node.point@domain" (each part but net/node optional) from
// length bytes: true with address set, false (address zero) when the text
// holds no address.
bool jam_parse_address(const char* text, size_t length, NetAddress* address);

// Writes "zone:net/node" (and ".point" when it is not 0) into text (at
// least 32 bytes); returns its length.
size_t jam_format_address(const NetAddress& address, char* text);

// -------------------------------------------------------- writing

// Slot 4: writes a message's header record, control text and text. A
// message opened with MODE_CREATE is placed at its first write: a new
// message in the slot after the last (or the slot of its number, when
// that is a gap or the next one), or the replacement of its number, whose
// new record and text are appended and named by the slot, the old record
// marked deleted with no text. Later calls with the append flag add text up
// to the declared total length. A message opened in another mode gets a
// new record from the header (its control subfields kept) and text written
// in place within its text. 0, or -1 with msgbase_error.
int jam_write_message(MessageHandle* message, int append, const MessageHeader* header,
                      const char* text, uint32_t text_length, uint32_t total_length,
                      uint32_t control_length, const char* control);

// Slot 5: marks the message's header deleted and its slot's name CRC none,
// and counts one active message fewer. The number stays, as a gap. 0, or -1.
int jam_kill_message(AreaHandle* area, uint32_t number);

// Appends a built record for message number at the end of the header file:
// its offset, or 0 with MB_ERR_WRITE.
uint32_t jam_append_record(AreaHandle* area, JamBuiltRecord* built, uint32_t number,
                           uint32_t text_offset, uint32_t text_length);

// Rewrites the fixed part of the header record at offset. 0, or -1 with MB_ERR_WRITE.
int jam_write_fixed(AreaHandle* area, uint32_t offset, const JamMessageHeader& header);

// Writes slot i. 0, or -1 with MB_ERR_WRITE.
int jam_write_slot(AreaHandle* area, uint32_t i, const JamIndexRecord& record);

// ------------------------------------------------------------ locking

// Slot 6: takes the record lock on byte 0 of the header file (one attempt;
// a refusal is -1 with msgbase_error untouched) and reads the base header
// and the files' sizes afresh. 0 when already locked.
int jam_lock_area(AreaHandle* area);

// Slot 7: commits what the locked area wrote and releases the lock. -1 when
// not locked.
int jam_unlock_area(AreaHandle* area);

// The start of every change: refuses a read-only area (MB_ERR_WRITE), takes
// the record lock unless the area holds it (asked for again for about a
// second; refused: -1 with MB_ERR_WRITE, as no file may change without it),
// then reads the base header and the files' sizes afresh. 0 with *took set
// when this call took the lock, or -1.
int jam_begin_change(AreaHandle* area, int* took);

// The end of a change begun with jam_begin_change: commits the files unless
// the area is locked (its unlock commits them) and releases a lock the
// change took.
void jam_end_change(AreaHandle* area, int took);

// Slots 10 to 13. A JAM message's uid is its number, which it keeps.
uint32_t jam_number_to_uid(AreaHandle* area, uint32_t number);
uint32_t jam_uid_to_number(AreaHandle* area, uint32_t uid, uint16_t match_mode);
uint32_t jam_get_high_water(AreaHandle* area);
int jam_set_high_water(AreaHandle* area, uint32_t mark);

// Writes the high-water mark into its lastread record (made when missing).
// 0, or -1 with msgbase_error.
int jam_store_high_water(AreaHandle* area);
