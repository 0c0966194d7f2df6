// What areabuild writes: one message at a time, and the steps of a build.
//
// A build is a stream of steps, read from a description or made by the
// echomail generator, and carried out one by one through the message base
// layer; nothing but the current step is held in memory.
#pragma once

#include "msgbase/msgbase.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One message, as its parts are written: the kludges go into the control
// text, the body, the seen-by lines and the path lines make the text.
struct AreaMessage {
    uint32_t number = 0;  // 0: a new message, numbered by the store
    std::string from, to, subject, date;
    NetAddress origin{}, destination{};
    std::vector<std::string> kludges;  // control lines without their byte 1
    std::vector<std::string> body;     // lines without their CR
    std::vector<std::string> seen_by;  // without "SEEN-BY: "
    std::vector<std::string> path;     // without the byte 1 and "PATH: "
};

enum class StepKind {
    END,           // nothing more to do
    WRITE,         // write message
    KILL_NUMBERS,  // kill the messages numbered numbers
    KILL_WRITTEN,  // kill the position-th (from 0) of the messages this build
                   // wrote that are still there, in the order of their numbers
};

struct BuildStep {
    StepKind kind = StepKind::END;
    AreaMessage message;
    std::vector<uint32_t> numbers;
    size_t position = 0;
};

// Prints "areabuild: what" on standard error and ends the program with status 2.
[[noreturn]] void build_failure(const std::string& what);

// "02 Mar 94 14:07:09" (one or more blanks between the parts) as a packed
// date and time; zero when the text is not of that form.
PackedDateTime parse_date(const std::string& text);
