// The text the automaton benchmarks scan: lines of 79 bytes and a newline,
// made of English-like words, a few numbers and punctuation, the same on
// every run.
#pragma once

#include <cstdint>
#include <string>

inline std::string make_speed_text(size_t bytes)
{
    // Letters weighted roughly as in English prose.
    static const char letters[] =
        "eeeeeeeeeeeetttttttttaaaaaaaaooooooooiiiiiiinnnnnnnsssssshhhhhhrrrrrr"
        "ddddllllcccuuummmwwffggyyppbbvkjxqz";
    uint64_t seed = 0x9E3779B97F4A7C15u;
    auto next = [&seed](uint32_t n) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return uint32_t(seed % n);
    };
    std::string text;
    text.reserve(bytes + 80);
    while (text.size() < bytes) {
        std::string line;
        while (line.size() < 79) {
            std::string word;
            if (next(20) == 0) {
                word = std::to_string(next(100000));
            } else {
                size_t length = 1 + next(9);
                for (size_t i = 0; i < length; ++i)
                    word += letters[next(sizeof letters - 1)];
                if (line.empty() || next(12) == 0)
                    word[0] = char(word[0] - 32);
                if (next(10) == 0)
                    word += ",.;:!?"[next(6)];
            }
            if (!line.empty())
                line += ' ';
            line += word;
        }
        line.resize(79);
        text += line;
        text += '\n';
    }
    return text;
}
