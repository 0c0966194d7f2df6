// The must-string prefilter: a fast substring search for the string that every
// match of the pattern contains, so that the scan runs the automaton only on
// the lines that hold it.
//
// must_setup fills a MustTables record once; must_scan only reads it (so
// any number of searches may share it) and never allocates.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int MUST_MAX_LENGTH = 49;

struct MustTables {
    int16_t length;                          // 1..MUST_MAX_LENGTH
    unsigned char pattern[MUST_MAX_LENGTH];  // ASCII letters lowered when folding
    unsigned char translate[256];            // byte as compared: A-Z -> a-z when folding
    // How far the search may move when a byte is under the string's last
    // position; 0 marks a byte that can be the last byte.
    uint16_t skip[256];

    // The vector search tests two positions of the string whose bytes are
    // expected to be rare in message text, and verifies only where both fit.
    // case_bit is 0x20 for a letter compared without case (or-ing it into a
    // text byte lowers exactly the two cases of that letter), else 0.
    int16_t rare_offset[2];
    unsigned char rare_byte[2];
    unsigned char rare_case_bit[2];
};

// Builds the tables for the NUL-terminated must string (1 to MUST_MAX_LENGTH
// bytes, the caller's guarantee); fold nonzero makes ASCII letters match in
// either case. Bytes of 128 and above are always compared unchanged.
void must_setup(MustTables* tables, const char* must, int fold);

// Finds the first occurrence of the must string that lies wholly inside
// [text, text + size) and returns the position of its last byte, or null when
// there is none. Reads no byte outside the range.
const unsigned char* must_scan(const MustTables* tables, const unsigned char* text, size_t size);

// The table-driven skip search alone, with the same result as must_scan.
// must_scan uses it where the vector search cannot cover the text (the last
// bytes of a range, machines without the vector unit); tests check it on its
// own.
const unsigned char* must_skip_scan(const MustTables* tables, const unsigned char* text, size_t size);
