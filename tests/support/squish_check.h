// Checks of a Squish base's structure, read from its files byte by byte with
// no help from the store: the message chain against the header and the
// index, and the free chain. Each returns "" for a sound base, else what is
// wrong, one problem per line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The message chain from first_frame: message frames linked both ways in
// order, ending at last_frame, as many as the header counts, each entry of
// the index naming its frame, uids rising with the numbers.
std::string squish_message_chain_problems(const std::string& path);

// The free chain from first_free_frame: free frames linked both ways, ending
// at last_free_frame; no frame of either chain overlaps another or reaches
// past end_of_data.
std::string squish_free_chain_problems(const std::string& path);

// Both.
std::string squish_problems(const std::string& path);

// The frames of the free chain in order, with their capacities.
struct SquishFreeFrame {
    uint32_t offset;
    uint32_t capacity;
};
std::vector<SquishFreeFrame> squish_free_chain(const std::string& path);
