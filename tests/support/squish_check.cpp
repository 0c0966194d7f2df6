/*
 * Checks a Squish base from the raw bytes of its files and reports each problem as a line of text;
 * an empty string means that none was found. Base loads the data and index files and picks out the
 * header fields, and follow walks a chain of frames from there. The checks then compare the chains
 * with the header, the index and each other. The bytes are read once per check, so later changes
 * to the files are not seen.
 */
#include "support/squish_check.h"

#include "support/squish_fixture.h"
#include "support/temp_dir.h"

#include <map>
#include <set>
#include <sstream>

namespace {

// Low byte first: 53 44 AE AF reads as 0xAFAE4453. A read past the end gives 0, so a file cut
// short yields zeros, which the checks then judge like other values.
uint32_t u32(const std::string& bytes, uint64_t at)
{
    if (at + 4 > bytes.size())
        return 0;
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Goes through u32, so four bytes must remain from at on, not two. For a frame's type, at + 24,
// frame() makes sure of that by asking for 28.
uint16_t u16(const std::string& bytes, uint64_t at)
{
    return static_cast<uint16_t>(u32(bytes, at) & 0xFFFF);
}

struct Frame {
    uint32_t id, next, prev, capacity, stored, control;
    uint16_t type;
};

struct Base {
    std::string data, index;
    uint32_t count, first, last, first_free, last_free, end;
    uint16_t header_size;

    explicit Base(const std::string& path)
        : data(read_file(squish_data_name(path))), index(read_file(squish_index_name(path)))
    {
        count = u32(data, squish_offsets::MESSAGE_COUNT);
        first = u32(data, squish_offsets::FIRST_FRAME);
        last = u32(data, squish_offsets::FIRST_FRAME + 4);
        first_free = u32(data, squish_offsets::FIRST_FRAME + 8);
        last_free = u32(data, squish_offsets::FIRST_FRAME + 12);
        end = u32(data, squish_offsets::END_OF_DATA);
        header_size = u16(data, squish_offsets::FRAME_HEADER_SIZE);
    }

    // The 28ull makes the sum 64 bits wide, so an offset near 0xFFFFFFFF cannot wrap round and
    // pass. Out of range, *f is left as it was; with a wrong id it is filled, but the result is
    // still false.
    bool frame(uint32_t at, Frame* f) const
    {
        if (at < 256 || at + 28ull > data.size())
            return false;
        *f = {u32(data, at), u32(data, at + 4), u32(data, at + 8), u32(data, at + 12),
              u32(data, at + 16), u32(data, at + 20), u16(data, at + 24)};
        return f->id == 0xAFAE4453u;
    }
};

// Follows a chain from its head, checking types and back links; the frames
// in order. Problems go to out.
std::vector<uint32_t> follow(const Base& base, uint32_t head, uint32_t tail, uint16_t type,
                             const char* name, std::ostringstream& out)
{
    std::vector<uint32_t> frames;
    std::set<uint32_t> seen;
    uint32_t prev = 0;
    for (uint32_t at = head; at != 0;) {
        Frame f = {};
        // A damaged chain may loop; an offset met twice ends the walk. A wrong type or back link
        // is reported below, but the walk goes on past it.
        if (!seen.insert(at).second) {
            out << name << ": cycle at " << at << "\n";
            break;
        }
        if (!base.frame(at, &f)) {
            out << name << ": no frame at " << at << "\n";
            break;
        }
        if (f.type != type)
            out << name << ": frame " << at << " has type " << f.type << "\n";
        if (f.prev != prev)
            out << name << ": frame " << at << " links back to " << f.prev << ", not " << prev
                << "\n";
        frames.push_back(at);
        prev = at;
        at = f.next;
    }
    // prev is now the last frame accepted, or 0 for an empty chain, whose tail must then be 0 too.
    // A walk that broke off early usually reports this as well.
    if (prev != tail)
        out << name << ": ends at " << prev << ", the header says " << tail << "\n";
    return frames;
}

}  // namespace

std::string squish_message_chain_problems(const std::string& path)
{
    Base base(path);
    std::ostringstream out;
    std::vector<uint32_t> chain = follow(base, base.first, base.last, 0, "messages", out);
    if (chain.size() != base.count)
        out << "messages: " << chain.size() << " frames, the header counts " << base.count
            << "\n";
    if (u32(base.data, squish_offsets::HIGHEST_MESSAGE) != base.count)
        out << "highest_message differs from the count\n";
    // Only a short index is a problem here; bytes beyond the counted entries are accepted.
    if (base.index.size() < 12ull * base.count)
        out << "index: " << base.index.size() << " bytes for " << base.count << " messages\n";
    uint32_t last_uid = 0;
    // Stops at the last whole entry present: with 3 messages and a 30-byte index, entries 0 and 1
    // are checked (24 <= 30) and entry 2 is not (36 > 30).
    for (uint32_t i = 0; i < base.count && 12ull * i + 12 <= base.index.size(); ++i) {
        uint32_t frame = u32(base.index, 12ull * i);
        uint32_t uid = u32(base.index, 12ull * i + 4);
        if (i < chain.size() && frame != chain[i])
            out << "index: entry " << i << " names " << frame << ", the chain has " << chain[i]
                << "\n";
        // last_uid starts at 0, so a first uid of 0 is reported too.
        if (uid <= last_uid)
            out << "index: uid " << uid << " of entry " << i << " does not rise\n";
        last_uid = uid;
    }
    // In a base without messages last_uid is still 0, so next_uid must be at least 1.
    if (last_uid >= u32(base.data, squish_offsets::NEXT_UID))
        out << "next_uid is not above every uid\n";
    return out.str();
}

std::string squish_free_chain_problems(const std::string& path)
{
    Base base(path);
    std::ostringstream out;
    std::vector<uint32_t> chain =
        follow(base, base.first_free, base.last_free, 1, "free chain", out);
    // The message chain is walked only for its extents. Its link problems belong to
    // squish_message_chain_problems, and squish_problems would otherwise list them twice.
    std::ostringstream ignored;
    std::vector<uint32_t> messages = follow(base, base.first, base.last, 0, "", ignored);
    std::map<uint64_t, uint64_t> extents;  // start -> end
    for (const std::vector<uint32_t>* frames : {&chain, &messages}) {
        for (uint32_t at : *frames) {
            Frame f = {};
            base.frame(at, &f);
            // A frame at 256 with a 28-byte header and capacity 100 ends at 384. The sum is made
            // in 64 bits, so a damaged capacity cannot wrap to a small end.
            uint64_t end = uint64_t{at} + base.header_size + f.capacity;
            if (end > base.end)
                out << "frame " << at << " ends at " << end << ", past end_of_data\n";
            if (f.type == 0 && f.stored > f.capacity)
                out << "frame " << at << " stores more than it holds\n";
            // follow never returns an offset twice for one chain, so a start already in the map
            // came from the other chain.
            if (!extents.emplace(at, end).second)
                out << "frame " << at << " is in both chains\n";
        }
    }
    uint64_t previous_end = 0;
    // The map is sorted by start, so comparing each frame with the one before it is enough to find
    // an overlap. Frames that touch are fine, and gaps are not reported.
    for (const auto& [start, end] : extents) {
        if (start < previous_end)
            out << "frame " << start << " overlaps the frame before it\n";
        previous_end = end;
    }
    return out.str();
}

std::string squish_problems(const std::string& path)
{
    return squish_message_chain_problems(path) + squish_free_chain_problems(path);
}

// Chain problems are dropped here, so a broken chain gives just the frames before the break;
// squish_free_chain_problems tells whether the list is whole.
std::vector<SquishFreeFrame> squish_free_chain(const std::string& path)
{
    Base base(path);
    std::ostringstream ignored;
    std::vector<SquishFreeFrame> frames;
    for (uint32_t at : follow(base, base.first_free, base.last_free, 1, "", ignored)) {
        Frame f = {};
        base.frame(at, &f);
        frames.push_back({at, f.capacity});
    }
    return frames;
}
