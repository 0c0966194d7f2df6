// The *.MSG store: an area is a directory in which every message is one file
// named by its number (17.msg), made of a 190-byte stored header and the
// message text.
//
// The area keeps a sorted list of the message files it found when it was
// opened; a message handle reads one file. Reading never writes to a file.
#pragma once

#include "msgbase/file_services.h"
#include "msgbase/msgbase.h"

#include <cstddef>
#include <cstdint>

// The stored header in front of every message text.
constexpr uint32_t MSG_STORED_HEADER_SIZE = 190;

// The control lines are looked for in this many bytes at the front of the text.
constexpr uint32_t CONTROL_SCAN_SIZE = 512;

// name_at of an entry whose file is named "<number>.msg" exactly, in lower case.
constexpr uint32_t CANONICAL_NAME = 0xFFFFFFFFu;

// One message file of the area.
struct MsgFileEntry {
    uint16_t number;   // the name's leading decimal number, cut to 16 bits
    uint32_t name_at;  // offset of the file name in MsgAreaState::names, or CANONICAL_NAME
};

// The store's state record, referred to by the area's store_state; owned by
// the area and released by msg_close_area.
struct MsgAreaState {
    char* directory;  // the area path with '/' appended unless empty or already there
    size_t directory_length;
    char* path;  // room for directory + any file name; open_message forms names here

    // Ascending by number (unsigned), names bytewise within one number, so the
    // first entry of a number is the file that is read for it.
    MsgFileEntry* numbers;
    size_t message_total;  // entries in use
    size_t number_capacity;

    char* names;  // the names that are not canonical, each NUL-terminated
    size_t names_length;
    size_t names_capacity;

    uint16_t high_water_dirty;
    uint32_t open_messages;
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
    uint32_t control_written;
    FileHandle file;
};

// ----------------------------------------------------------- the area

// The *.MSG side of open_area. Mode 1 and 2 create a missing directory.
// Returns a new handle, or null with msgbase_error set (5: no such directory,
// 2: the directory cannot be listed, 3: out of memory).
AreaHandle* msg_open_area(const char* path, uint16_t mode, uint16_t kind);

// Slot 0: 0, or -1 (1: bad handle, 7: messages still open; the area stays usable).
int msg_close_area(AreaHandle* area);

// Lists the directory into the area's number list, message_count and
// highest_message. 1 on success; 0 with msgbase_error 3 (memory) or 2 (the
// directory cannot be listed).
int msg_scan_directory(AreaHandle* area);

// Sorts the list ascending by number, names bytewise within one number.
void sort_numbers(MsgAreaState* state);

// The index of the first entry with this number, or -1.
ptrdiff_t find_number(const MsgAreaState* state, uint32_t number);

// The file name of an entry, formed in room (at least 16 bytes) when it is canonical.
const char* entry_name(const MsgAreaState* state, const MsgFileEntry* entry, char* room);

// The number a file name gives: its leading decimal number (after blanks and
// a sign) cut to 16 bits; 0 when it does not count. Only names ending in
// ".msg" in any letter case count.
uint16_t msg_name_number(const char* name);

// -------------------------------------------------------- the messages

// Slot 1. Numbers are looked up in the list (the special numbers against
// current_message); a number that is not listed, or whose file has gone,
// gives 5; a listed file that cannot be opened gives 2. MODE_CREATE is not
// built yet and is refused.
MessageHandle* msg_open_message(AreaHandle* area, uint16_t mode, uint32_t number);  // slot 1
int msg_close_message(MessageHandle* message);                                      // slot 2
// Slot 3: up to count bytes of the body from offset, any control buffer
// filled; the bytes placed, or all ones. A header cannot be filled yet: a
// request for one fails with 2.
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

// --------------------------------------------- the write side (not built yet)

int msg_write_message(MessageHandle* message, int append, const MessageHeader* header,
                      const char* text, uint32_t text_length, uint32_t total_length,
                      uint32_t control_length, const char* control);  // slot 4
int msg_kill_message(AreaHandle* area, uint32_t number);              // slot 5
int msg_lock_area(AreaHandle* area);                                  // slot 6
int msg_unlock_area(AreaHandle* area);                                // slot 7
uint32_t msg_number_to_uid(AreaHandle* area, uint32_t number);        // slot 10
uint32_t msg_uid_to_number(AreaHandle* area, uint32_t uid, uint16_t match_mode);  // slot 11
uint32_t msg_get_high_water(AreaHandle* area);                        // slot 12
int msg_set_high_water(AreaHandle* area, uint32_t mark);              // slot 13

// The store's constant table; every area gets its own copy.
extern const AreaOps msg_area_ops;
