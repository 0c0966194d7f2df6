// The message base layer: one interface over the three kinds of FidoNet
// message area, a `*.MSG` directory, a Squish base and a JAM base.
//
// What the room offers: starting and ending the layer, opening an area by
// kind, area and message handles with identity tags, the sixteen-slot AreaOps
// table through which every later call goes, the 238-byte MessageHeader that
// reading and writing exchange, and the layer's error variable.
//
// Nothing in the layer prints or ends the program: every failure is a result
// (null, -1, all ones) with the reason in msgbase_error, which each thread
// has its own of.
#pragma once

#include <cstddef>
#include <cstdint>

// ------------------------------------------------------------------ errors

enum : int {
    MB_ERR_NONE = 0,
    MB_ERR_BAD_HANDLE = 1,
    MB_ERR_IO = 2,
    MB_ERR_NO_MEMORY = 3,
    MB_ERR_WRITE = 4,
    MB_ERR_NOT_FOUND = 5,
    MB_ERR_DAMAGED = 6,
    MB_ERR_MESSAGES_OPEN = 7,
};

// The reason of the last failure of the calling thread; operations set it,
// nothing requires it to be read. Each thread has its own, as with errno, so
// that areas searched side by side do not see each other's failures.
extern thread_local int msgbase_error;

// The errno of the last system call of the layer that failed in the calling
// thread (0 when none has), so that a caller can name the real cause of a
// failed open.
extern thread_local int msgbase_errno;

// --------------------------------------------------------------- settings

// Three words handed to open_layer; the layer keeps its own copy.
struct LayerSettings {
    uint16_t reserved;
    uint16_t default_zone;     // zone given to addresses of converted *.MSG headers
    uint16_t sharing_present;  // replaced by open_layer with sharing_installed()
};

// The layer's copy, written by open_layer when the settings change (never
// while areas opened with other settings are read), read by the stores.
extern LayerSettings layer_settings;

// The kind argument of open_area. The bit of value 2 selects the Squish
// store; without it, the bit of value 4 selects the JAM store; any other kind
// is a *.MSG area.
enum : uint16_t {
    AREA_KIND_MSG = 1,
    AREA_KIND_SQUISH = 2,
    AREA_KIND_JAM = 4,
    AREA_RESERVE_FIRST = 0x80,  // never give number 1 to a new message
    // With AREA_OPEN_READ_ONLY, for a walk: a *.MSG area's listing takes a
    // file that the directory reports as an ordinary file without asking for
    // its size, and open_message passes over one too short to hold a stored
    // header as if it were not listed (the next file of the number, for
    // NUMBER_NEXT and NUMBER_PREVIOUS the message they would name without it,
    // else MB_ERR_NOT_FOUND). The area's list (message_count, highest_message, the
    // numbers number_below and the uid lookups give) may then hold such
    // files; the messages that can be opened are the same. Other stores
    // ignore it.
    AREA_CHECK_SIZES_LATE = 0x100,
};

// The open mode of open_area.
enum : uint16_t {
    AREA_OPEN_EXISTING = 0,
    AREA_CREATE = 1,
    AREA_OPEN_OR_CREATE = 2,
    // An existing area, for reading only: its files are opened read-only and
    // nothing is ever written to them, not even at close; the writing
    // operations (open_message in any mode but MODE_READ, write, kill, lock,
    // set_high_water) fail with MB_ERR_WRITE.
    AREA_OPEN_READ_ONLY = 3,
};
// In any mode, closing an area through which nothing was written or
// changed writes nothing: its files, modification times included, stay as
// they were.

// The modes of open_message; any other value opens for reading and writing.
enum : uint16_t {
    MODE_CREATE = 0,
    MODE_READ = 1,
    MODE_WRITE = 2,
    MODE_UPDATE = 3,
};

// Message numbers that open_message resolves against current_message.
constexpr uint32_t NUMBER_CURRENT = 0xFFFFFFFFu;
constexpr uint32_t NUMBER_PREVIOUS = 0xFFFFFFFEu;
constexpr uint32_t NUMBER_NEXT = 0xFFFFFFFDu;

// The failure value of the 32-bit results.
constexpr uint32_t MB_ALL_ONES = 0xFFFFFFFFu;

// ------------------------------------------------------------- the header

struct NetAddress {
    uint16_t zone;
    uint16_t net;
    uint16_t node;
    uint16_t point;
};

// A date word then a time word in the DOS bit layout: date bits 0-4 day,
// 5-8 month, 9-15 year less 1980; time bits 0-4 seconds / 2, 5-10 minutes,
// 11-15 hours.
struct PackedDateTime {
    uint16_t date;
    uint16_t time;
};

constexpr size_t MESSAGE_HEADER_SIZE = 238;

// The header record the stores exchange. The Squish store keeps it on disk
// byte for byte; decode_message_header / encode_message_header are the only
// code that knows its offsets.
struct MessageHeader {
    uint32_t attributes;
    char sender[36];
    char recipient[36];
    char subject[72];
    NetAddress origin;
    NetAddress destination;
    PackedDateTime written_at;
    PackedDateTime arrived_at;
    uint16_t spare_field;
    uint32_t reply_to;
    uint32_t replies[10];
    char text_date[20];
};

void decode_message_header(const unsigned char bytes[MESSAGE_HEADER_SIZE], MessageHeader* header);
void encode_message_header(const MessageHeader* header, unsigned char bytes[MESSAGE_HEADER_SIZE]);

// The English month abbreviations of FidoNet's date texts ("01 Jan 94"),
// January first: the stores' one table.
extern const char* const MONTH_NAMES[12];

// ------------------------------------------------------------ the handles

struct AreaOps;
struct MessageHandle;

// One open area of either kind. The store's open allocates and fills it;
// close_area clears tag and releases it.
struct AreaHandle {
    uint32_t tag;  // AREA_TAG while the handle is live
    uint16_t record_length;
    uint16_t kind;  // AREA_KIND_SQUISH, AREA_KIND_JAM, or 0 (not AREA_KIND_MSG) in a *.MSG area
    uint32_t message_count;
    uint32_t current_message;  // the reference of the special numbers
    uint32_t highest_message;  // where a walk starts; all ones: unreadable
    uint32_t high_water;
    uint16_t header_length;  // 238
    uint8_t locked;
    uint8_t reserve_first;
    AreaOps* ops;       // the area's own copy of its kind's table
    void* store_state;  // MsgAreaState, SquishAreaState or JamAreaState

    // Messages that message_count counts but the area cannot offer: in a
    // Squish base whose index was cut, the count less the entries the index
    // holds (highest_message is then kept within the index). 0 when every
    // counted message can be reached.
    uint32_t messages_beyond_index;

    // For a reader that can use a message's text where the store holds it:
    // the text bytes [offset, offset + count) of an open message when they
    // lie in the store's memory in one block (count 0: all the rest), with
    // *got of them there; valid until the next call on the area other than
    // closing the message. Null when they do not, or the text has ended:
    // read_message then reads them (and reports any failure). A store whose
    // memory belongs to the message handle leaves it null.
    const char* (*text_in_memory)(MessageHandle* message, uint32_t offset, uint32_t count, uint32_t* got);
};

// The fields every message handle begins with. Each store's message record
// holds this as its first member and appends its own fields.
struct MessageHandle {
    AreaHandle* area;
    uint32_t tag;  // MESSAGE_TAG while the handle is live
};

constexpr uint32_t AREA_TAG = 0x4D534241u;     // "ABSM"
constexpr uint32_t MESSAGE_TAG = 0x4D53474Du;  // "MGSM"

// The sixteen per-kind operations, in slot order. Every operation checks its
// handle first; a store may leave that to the caller for text_length and
// control_length (the *.MSG store checks them too).
struct AreaOps {
    int (*close_area)(AreaHandle* area);                                          // 0
    MessageHandle* (*open_message)(AreaHandle* area, uint16_t mode, uint32_t number);  // 1
    int (*close_message)(MessageHandle* message);                                 // 2
    uint32_t (*read_message)(MessageHandle* message, MessageHeader* header, uint32_t offset,
                             uint32_t count, char* text, uint32_t control_size,
                             char* control);  // 3
    int (*write_message)(MessageHandle* message, int append, const MessageHeader* header,
                         const char* text, uint32_t text_length, uint32_t total_length,
                         uint32_t control_length, const char* control);  // 4
    int (*kill_message)(AreaHandle* area, uint32_t number);               // 5
    int (*lock_area)(AreaHandle* area);                                   // 6
    int (*unlock_area)(AreaHandle* area);                                 // 7
    int (*set_position)(MessageHandle* message, uint32_t position);       // 8
    uint32_t (*get_position)(MessageHandle* message);                     // 9
    uint32_t (*number_to_uid)(AreaHandle* area, uint32_t number);         // 10
    uint32_t (*uid_to_number)(AreaHandle* area, uint32_t uid, uint16_t match_mode);  // 11
    uint32_t (*get_high_water)(AreaHandle* area);                         // 12
    int (*set_high_water)(AreaHandle* area, uint32_t mark);               // 13
    uint32_t (*text_length)(MessageHandle* message);                      // 14
    uint32_t (*control_length)(MessageHandle* message);                   // 15
};

// ---------------------------------------------------------- entry points

// Copies settings into layer_settings, replacing sharing_present with the
// result of sharing_installed; the copy is not written when it holds those
// values already, so any number of threads may open the layer with the
// same settings. Returns 0.
int open_layer(const LayerSettings* settings);

// Returns 0; areas still open stay valid.
int close_layer();

// Opens an area of the store that kind selects (bit 2: Squish; else bit 4:
// JAM; else *.MSG). Returns a new handle, or null with msgbase_error set.
AreaHandle* open_area(const char* path, uint16_t mode, uint16_t kind);

// 1 when the area exists (Squish: both files; JAM: its header and index
// files, the extensions in any letter case; *.MSG: the directory, and
// msgbase_error becomes 0), else 0.
int area_exists(uint16_t kind, const char* path);

// The next number below number at which a live area may hold a message, for
// a walk down its numbers: number - 1, but in a *.MSG area, whose numbers
// may leave gaps of any width, the next listed number below, and in a JAM
// base none below its first number; 0 when none is left.
uint32_t number_below(const AreaHandle* area, uint32_t number);

// 1 when several threads may read the live area at once, each through
// message handles of its own opened in MODE_READ (with nothing else done to
// the area meanwhile): a *.MSG area opened with AREA_OPEN_READ_ONLY; else 0.
int reads_side_by_side(const AreaHandle* area);

// 0 when the handle is live; 1, with msgbase_error = MB_ERR_BAD_HANDLE, when not.
int check_area_handle(const AreaHandle* area);
int check_message_handle(const MessageHandle* message);
