// The *.MSG store: an area is a directory in which every message is one file
// named by its number (17.msg), made of a 190-byte stored header and the
// message text.
//
// The area keeps a sorted list of the message files it found when it was
// opened, and keeps it in step with the messages it creates and kills; a
// message handle reads or writes one file. Reading never writes to a file.
// The high-water mark lives in the header of message 1.
#pragma once

#include "msgbase/file_services.h"
#include "msgbase/msgbase.h"

#include <cstddef>
#include <cstdint>

// The stored header in front of every message text.
constexpr uint32_t MSG_STORED_HEADER_SIZE = 190;

// The control lines are looked for in this many bytes at the front of the text.
constexpr uint32_t CONTROL_SCAN_SIZE = 512;

// A message file's first bytes are read in one call of this size, at the
// first need of a handle: the stored header, the control lines and most
// texts whole. A read that gives fewer bytes has seen the file's end.
constexpr uint32_t MSG_HEAD_SIZE = 16384;

// name_at of an entry whose file is named "<number>.msg" exactly, in lower case.
constexpr uint32_t CANONICAL_NAME = 0xFFFFFFFFu;

// The highest number a file name can give a message: the three numbers
// above it are the layer's NUMBER_NEXT, NUMBER_PREVIOUS and NUMBER_CURRENT,
// by which no message could be opened.
constexpr uint32_t MSG_HIGHEST_NAMED = NUMBER_NEXT - 1;

// One message file of the area.
struct MsgFileEntry {
    uint32_t number;   // the number its name gives (msg_name_number)
    uint32_t name_at;  // offset of the file name in MsgAreaState::names, or CANONICAL_NAME
    // Listed as an ordinary file without its size (AREA_CHECK_SIZES_LATE):
    // an open checks that it holds a stored header.
    bool size_unchecked;
};

// The store's state record, referred to by the area's store_state; owned by
// the area and released by msg_close_area.
struct MsgAreaState {
    char* directory;  // the area path with '/' appended unless empty or already there
    size_t directory_length;
    char* path;  // room for directory + any file name; the writing side forms names here
    FileHandle directory_file;  // the open directory that messages are read from, or NO_FILE

    // Ascending by number (unsigned), names bytewise within one number, so the
    // first entry of a number is the file that is read for it.
    MsgFileEntry* numbers;
    size_t message_total;  // entries in use
    size_t number_capacity;

    char* names;  // the names that are not canonical, each NUL-terminated
    size_t names_length;
    size_t names_capacity;

    uint16_t high_water_dirty;
    // Changed atomically, as are the area's current_message and spare_head:
    // readers on several threads may open and close messages of an area
    // opened for reading only at once (nothing else of the area may change
    // then).
    uint32_t open_messages;

    // Opened with AREA_OPEN_READ_ONLY: every operation that would write to
    // the directory fails with MB_ERR_WRITE (msg_check_writable).
    bool read_only;
    // Opened with AREA_CHECK_SIZES_LATE as well.
    bool sizes_late;

    // The room for a file's first bytes (MSG_HEAD_SIZE) that the last close
    // gave back, taken by the next message that reads; freed at close.
    unsigned char* spare_head;
};

// The store's message record: the layer's MessageHandle first, then the
// *.MSG fields. control_text is owned by the handle; msg_close_message frees it.
struct MsgMessage {
    MessageHandle handle;
    uint32_t position;        // text offset of the next byte (get_position)
    uint32_t control_length;  // length of control_text plus its NUL; all ones until separated
    char* control_text;       // "\x01"-introduced lines, no line ends; null until separated
    uint32_t message_length;  // file size less 190; all ones until measured
    uint32_t body_offset;     // text bytes in front of the body: leading line ends and control lines
    uint32_t control_written;  // bytes of address lines written after the stored header
    FileHandle file;

    // The file's first MSG_HEAD_SIZE bytes as the handle's first read found
    // them (head_length of them; fewer: the file ended there); null until
    // read, and again after a write. Owned by the handle.
    unsigned char* head;
    uint32_t head_length;
    // The open read the first bytes to check the file's size, and the read
    // failed: the next need of them fails, as that read would have.
    bool head_read_failed;

    // The addresses that the control lines gave the first header read. The
    // lines they came from are then taken out of control_text, so later
    // header reads through this handle get the addresses from here.
    bool addresses_known;
    NetAddress kludge_origin;
    NetAddress kludge_destination;

    // A message created in place of a file that may exist is written to a
    // file of its own beside it (file holds that one), which the close
    // renames over the old file: a failure midway leaves the old text whole.
    // Both paths are owned by the handle; null for a handle that writes its
    // own file.
    char* replaced_path;
    char* replacement_path;
    bool replacement_failed;  // a write failed: the close discards the new file
};

inline MsgAreaState* msg_state(const AreaHandle* area)
{
    return static_cast<MsgAreaState*>(area->store_state);
}

// A MessageHandle of a *.MSG area is the first member of its MsgMessage.
inline MsgMessage* msg_message(MessageHandle* message)
{
    return reinterpret_cast<MsgMessage*>(message);
}

// ----------------------------------------------------------- the area

// The *.MSG side of open_area. Mode 1 and 2 create a missing directory;
// mode 3 (AREA_OPEN_READ_ONLY) opens an existing one that is never written.
// Returns a new handle, or null with msgbase_error set (5: no such directory,
// 2: the directory cannot be listed, 3: out of memory).
AreaHandle* msg_open_area(const char* path, uint16_t mode, uint16_t kind);

// 0 when the area may be written; -1 with MB_ERR_WRITE when it was opened
// for reading only.
int msg_check_writable(const AreaHandle* area);

// Slot 0: writes the high-water message first when the mark was changed
// (nothing is reported when that fails); 0, or -1 (1: bad handle, 7: messages
// still open; the area stays usable).
int msg_close_area(AreaHandle* area);

// Lists the directory into the area's number list, message_count and
// highest_message. 1 on success; 0 with msgbase_error 3 (memory) or 2 (the
// directory cannot be listed).
int msg_scan_directory(AreaHandle* area);

// msg_scan_directory into fresh lists: on failure the area keeps the lists it
// had, and the result is 0 with msgbase_error set.
int msg_rescan_directory(AreaHandle* area);

// Sorts the list ascending by number, names bytewise within one number.
void sort_numbers(MsgAreaState* state);

// The first entry whose number is not below number (the end of the list
// when there is none).
MsgFileEntry* first_not_below(const MsgAreaState* state, uint32_t number);

// The index of the first entry with this number, or -1.
ptrdiff_t find_number(const MsgAreaState* state, uint32_t number);

// Room for one more entry in the list; false when memory runs out.
bool grow_numbers(MsgAreaState* state);

// Puts a canonically named entry for number into the list in its place and
// updates message_count; the room must have been made with grow_numbers.
void insert_number(AreaHandle* area, uint32_t number);

// Takes the entry at index out of the list and updates message_count.
void remove_number(AreaHandle* area, size_t index);

// "<number>.msg", the name of message number's file, formed in room.
const char* canonical_name(uint32_t number, char room[16]);

// The file name of an entry, formed in room (at least 16 bytes) when it is canonical.
const char* entry_name(const MsgAreaState* state, const MsgFileEntry* entry, char* room);

// Forms directory + name in the state's path buffer and returns it; name is
// at most NAME_MAX bytes.
const char* area_file_path(MsgAreaState* state, const char* name);

// The number a file name gives: N for a name made of N's decimal digits
// (leading zeros allowed) and ".msg" in any letter case, with 1 <= N <=
// MSG_HIGHEST_NAMED; 0 for every other name (it is no message file).
uint32_t msg_name_number(const char* name);

// The highest listed number below number, or 0 when there is none.
uint32_t msg_number_below(const AreaHandle* area, uint32_t number);

// The decimal number at the front of text as the standard string-to-integer
// conversion reads it (blanks, then a sign), cut to 16 bits; 0 when there is
// none. The address lines give their numbers so.
uint16_t leading_number(const char* text);

// -------------------------------------------------------- the messages

// Slot 1. Numbers are looked up in the list (the special numbers against
// current_message); a number that is not listed, or whose file has gone,
// gives 5; a listed file that cannot be opened gives 2. MODE_CREATE goes to
// msg_create_message.
MessageHandle* msg_open_message(AreaHandle* area, uint16_t mode, uint32_t number);  // slot 1
int msg_close_message(MessageHandle* message);                                      // slot 2
// Slot 3: the header (when asked, completed from the address lines), up to
// count bytes of the body from offset, any control buffer filled; the bytes
// placed, or all ones (2: the stored header or the text cannot be read, 3:
// out of memory).
uint32_t msg_read_message(MessageHandle* message, MessageHeader* header, uint32_t offset,
                          uint32_t count, char* text, uint32_t control_size,
                          char* control);  // slot 3
int msg_set_position(MessageHandle* message, uint32_t position);  // slot 8
uint32_t msg_get_position(MessageHandle* message);                // slot 9
// Slots 14 and 15 check their handle too; all ones when the size or the
// first bytes cannot be read.
uint32_t msg_text_length(MessageHandle* message);     // slot 14
uint32_t msg_control_length(MessageHandle* message);  // slot 15

// Separates the control lines at the front of bytes[0, length): returns a new
// control text (each line introduced by byte 1, no line ends, NUL-terminated)
// and sets *taken to the bytes that lines and line ends take off the front;
// null when memory runs out (*taken is then 0).
char* extract_control_info(const unsigned char* bytes, size_t length, uint32_t* taken);

// The entry that number names (the special numbers resolved against
// current_message), or -1 with msgbase_error 5.
ptrdiff_t resolve_number(const AreaHandle* area, const MsgAreaState* state, uint32_t number);

// A new message record of the area, its fields set for a fresh handle but
// with no file and not yet counted as open; null with msgbase_error 3.
MsgMessage* allocate_message(AreaHandle* area);

// Gives the record its file, makes number the current message and counts the
// handle as open.
MessageHandle* admit_message(MsgMessage* message, FileHandle file, uint32_t number);

// ------------------------------------------------------- the write side

// open_message in MODE_CREATE. Number 0 makes a new message, numbered one
// above the highest (2 for the first one when the area reserves 1); another
// number replaces that message, rewriting the file the store reads for it, or
// creates it as N.msg. The handle writes an empty file: a new message's own,
// or for a replacement a new file beside the old one, which the close puts
// in its place (msg_finish_replacement). Null with msgbase_error 5 (a number
// above 65535, or no previous/next), 2 (the file cannot be created, or the
// directory cannot be listed again) or 3.
MessageHandle* msg_create_message(AreaHandle* area, uint32_t number);

// At the close of a replacement whose file is still open: when every write
// succeeded, commits the new file, closes it and renames it over the old
// one; else closes and removes it, and the old file stays. 0 (also for an
// abandoned replacement: its write reported the failure), or -1 with
// msgbase_error 4 when the new file could not be put in place (the old one
// is then as it was).
int msg_finish_replacement(MsgMessage* message);

// Frees the two paths of a replacement.
void release_replacement(MsgMessage* message);

// Slot 4: the stored header (and, on a message's first write, the address
// lines it needs), the control lines after them, then the text there or, with
// append, at the end of the file. 0, or -1 (4: a write failed or came up
// short, 2: the end of the file cannot be found, 3: out of memory).
int msg_write_message(MessageHandle* message, int append, const MessageHeader* header,
                      const char* text, uint32_t text_length, uint32_t total_length,
                      uint32_t control_length, const char* control);  // slot 4

// Slot 5: deletes the file the store reads for number and lowers a high-water
// mark at or above it. 0, or -1 (5: not listed, or the file cannot be deleted).
int msg_kill_message(AreaHandle* area, uint32_t number);

// Slots 6 and 7: this store keeps no locks; 0, or -1 on a bad handle.
int msg_lock_area(AreaHandle* area);
int msg_unlock_area(AreaHandle* area);

// Slot 10: a uid is the message number itself; all ones on a bad handle.
uint32_t msg_number_to_uid(AreaHandle* area, uint32_t number);
// Slot 11: the listed number equal to uid (mode 0), the first at or above it
// (1) or the last at or below it (2); 0 when there is none (msgbase_error 5)
// and on a bad handle.
uint32_t msg_uid_to_number(AreaHandle* area, uint32_t uid, uint16_t match_mode);

// Slot 12: the mark kept in message 1 when that is the high-water message,
// else 0; all ones on a bad handle. current_message is left as it was.
uint32_t msg_get_high_water(AreaHandle* area);
// Slot 13: 0, or -1 on a bad handle; a changed mark is written back as
// message 1 when the area is closed.
int msg_set_high_water(AreaHandle* area, uint32_t mark);

// Rewrites message 1 as the high-water message holding the area's mark.
// Failures are not reported; current_message is left as it was.
void write_high_water_message(AreaHandle* area);

// Sender and recipient of the high-water message, compared exactly when the
// mark is read (18 characters), and its text.
extern const char HIGH_WATER_SENDER[];
extern const char HIGH_WATER_NOTICE[];

// ------------------------------------------------ the stored header

constexpr size_t DATE_TEXT_SIZE = 20;

// The 190 bytes in front of every message text, as fields.
struct MsgFileHeader {
    char from_name[36];
    char to_name[36];
    char subject[72];
    char date_text[DATE_TEXT_SIZE];  // NUL-terminated within the field, unless damaged
    uint16_t times_read;             // the origin point, when cost is its complement
    uint16_t destination_node;
    uint16_t origin_node;
    uint16_t cost;
    uint16_t origin_net;
    uint16_t destination_net;
    PackedDateTime date_written;
    PackedDateTime date_arrived;
    uint16_t reply_to;
    uint16_t attribute;
    uint16_t next_reply;
};

void decode_msg_file_header(const unsigned char bytes[MSG_STORED_HEADER_SIZE], MsgFileHeader* stored);
void encode_msg_file_header(const MsgFileHeader* stored, unsigned char bytes[MSG_STORED_HEADER_SIZE]);

// Fills header from a stored header. The text fields of stored get a NUL in
// their last byte; an empty date text is filled with the current time.
void stored_to_header(MsgFileHeader* stored, MessageHeader* header);

// Fills stored from header; an empty text_date is made from written_at.
void header_to_stored(const MessageHeader* header, MsgFileHeader* stored);

// Day not 0, year at most 2030, hours at most 23, minutes at most 59.
bool packed_date_valid(PackedDateTime date);

// Sets date from the date text in the 20-byte field text, which need not hold
// a NUL. An empty text is first filled with the current local time, and date
// becomes 1 January 1980; so does a text in none of the known forms.
void parse_date_text(char text[DATE_TEXT_SIZE], PackedDateTime* date);

// The current local date and time.
PackedDateTime current_packed_time();

// ------------------------------------------------ the address lines

// Completes header's addresses from the INTL, FMPT and TOPT lines of the
// control text and takes the lines it used out of the text. false when
// memory runs out (the header may then be partly completed).
bool apply_address_kludges(char* control_text, MessageHeader* header);

// A new copy of the control line that starts with name, from the name to the
// next byte 1 or the end; null when the first occurrence of name in the text
// does not start a line, or when memory runs out.
char* take_kludge(const char* control_text, const char* name);

// Takes every control line that starts with name out of the text.
void remove_kludge(char* control_text, const char* name);

// Reads a zone:net/node.point address; a null field is skipped, and the
// fields that the text does not reach keep their values. Each number is kept
// to its 16 bits.
void parse_net_address(const char* text, uint16_t* zone, uint16_t* net, uint16_t* node,
                       uint16_t* point);

// Room that write_address_lines needs.
constexpr size_t ADDRESS_LINES_SIZE = 80;

// Writes into output the INTL, FMPT and TOPT lines (each ending with CR) that
// header needs under the layer's default zone; returns their length (no NUL).
uint32_t write_address_lines(const MessageHeader* header, char output[ADDRESS_LINES_SIZE]);

// The control lines of the first control_size bytes of control (or up to its
// NUL) as they are stored: one CR-terminated line each, byte 1 first except on
// an AREA: line. A new NUL-terminated text, or null when memory runs out.
char* control_to_lines(const char* control, size_t control_size);

// The store's constant table; every area gets its own copy.
extern const AreaOps msg_area_ops;
