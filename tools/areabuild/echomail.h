// A generator of large, realistic echomail areas for benchmarks: greetings,
// quoted lines, paragraphs written as one long line or wrapped, signatures,
// tear and origin lines, kludges, seen-by and path tails, some messages in
// an 8-bit code page and some very long ones. The same seed and counts give
// the same messages on every machine: the generator uses integer arithmetic
// only and its own random numbers.
//
// It holds one message at a time; what it remembers between messages (the
// date, the last subjects) is a few fixed-size fields.
#pragma once

#include "areabuild/area_message.h"

#include <cstdint>

struct EchomailSettings {
    uint64_t seed = 1;
    uint32_t messages = 0;  // messages to write
    uint32_t kills = 0;     // messages to kill, spread evenly over the run
};

// The echo's tag and the zone its nodes are in.
extern const char ECHOMAIL_AREA_TAG[];
constexpr uint16_t ECHOMAIL_ZONE = 2;

struct EchomailGenerator {
    EchomailSettings settings;
    uint64_t random_state = 0;
    uint32_t written = 0;     // messages made so far
    uint32_t kills_made = 0;  // kills made so far
    uint32_t minutes = 0;     // minutes since the first message's date
    uint32_t serial = 0;      // the last MSGID serial
    uint32_t recent_topics[8] = {};  // subjects of recent messages, for replies
};

void start_echomail(EchomailGenerator* generator, const EchomailSettings& settings);

// The next step: a new message, or a kill of one of the written messages
// still left (written_left of them). StepKind::END when all are made.
void next_echomail_step(EchomailGenerator* generator, size_t written_left, BuildStep* step);
