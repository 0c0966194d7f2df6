// Writing and reading single *.MSG messages through the layer's own
// operations, the way another program that uses the layer would.
#pragma once

#include "msgbase/msgbase.h"
#include "support/msg_fixture.h"
#include "support/temp_dir.h"

#include <cstdint>
#include <string>
#include <vector>

// A *.MSG area in a scratch directory for one test; an area still open when
// the test ends is closed, and the close checked.
struct MsgTestArea {
    TempDir dir;
    AreaHandle* area = nullptr;

    MsgTestArea() = default;
    MsgTestArea(const MsgTestArea&) = delete;
    MsgTestArea& operator=(const MsgTestArea&) = delete;
    ~MsgTestArea();

    void open(uint16_t kind = AREA_KIND_MSG);
    void close();
    // Writes the message file called name into the directory.
    void write(const std::string& name, const MsgDescription& description);
};

// Sets the layer's default zone for the life of the object.
struct DefaultZone {
    uint16_t kept = layer_settings.default_zone;
    explicit DefaultZone(uint16_t zone) { layer_settings.default_zone = zone; }
    ~DefaultZone() { layer_settings.default_zone = kept; }
    DefaultZone(const DefaultZone&) = delete;
    DefaultZone& operator=(const DefaultZone&) = delete;
};

// The numbers in a *.MSG area's list, in its order.
std::vector<unsigned> listed_numbers(const AreaHandle* area);

// A PackedDateTime of a date and time from 1980 on.
PackedDateTime packed_date(unsigned day, unsigned month, unsigned year, unsigned hours,
                           unsigned minutes, unsigned seconds);

// A header with the given names and addresses and every other field 0.
MessageHeader make_header(const std::string& sender, const std::string& recipient,
                          const std::string& subject, NetAddress origin = {},
                          NetAddress destination = {});

// Every field of a header, on one line, for comparisons that show the difference.
std::string describe_header(const MessageHeader& header);

// open_message(MODE_CREATE, number), write_message with append 0, the header
// (or none), the control text (none when empty) and the text, close_message.
// The number given, or 0 when a step failed (msgbase_error tells which).
uint32_t create_message(AreaHandle* area, uint32_t number, const MessageHeader* header,
                        const std::string& control, const std::string& text);

// The same in an area opened (or created) for the one message and closed after it.
uint32_t create_message_in(const std::string& path, uint16_t kind, uint32_t number,
                           const MessageHeader* header, const std::string& control,
                           const std::string& text);

struct ReadMessage {
    bool read = false;
    MessageHeader header = {};
    std::string control;
    std::string text;
};

// Opens the message for reading and reads its header, control text and whole text.
ReadMessage read_message_back(AreaHandle* area, uint32_t number);
