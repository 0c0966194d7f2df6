// Pseudo-English message text in lines of at most 79 columns, the way
// messages reach the scan: common words (some capitalised), numbers and
// punctuation, lines of varying length. The same on every run.
#pragma once

#include <random>
#include <string>
#include <vector>

// Builds the text word by word from a fixed list, wrapping lines as it goes, then cuts it to
// exactly size bytes. A size of 0 is not allowed, because the closing line feed needs a last byte
// to replace.
inline std::vector<unsigned char> make_message_text(size_t size)
{
    static const char* const words[] = {
        "the", "of", "and", "to", "in", "is", "you", "that", "it", "he", "was", "for", "on",
        "are", "as", "with", "his", "they", "at", "be", "this", "have", "from", "or", "one",
        "had", "by", "word", "but", "not", "what", "all", "were", "we", "when", "your", "can",
        "said", "there", "use", "an", "each", "which", "she", "do", "how", "their", "if",
        "will", "up", "other", "about", "out", "many", "then", "them", "these", "so", "some",
        "her", "would", "make", "like", "him", "into", "time", "has", "look", "two", "more",
        "write", "go", "see", "number", "no", "way", "could", "people", "my", "than", "first",
        "water", "been", "call", "who", "oil", "its", "now", "find", "long", "down", "day",
        "did", "get", "come", "made", "may", "part", "message", "area", "echo", "node", "net",
        "mail", "reply", "sysop", "board", "modem", "baud", "file", "request", "point",
        "zone", "network", "system", "program", "version", "thanks", "regards", "hello",
        "please", "anyone", "know", "where", "here", "problem", "computer", "software",
    };
    std::vector<unsigned char> text;
    // The fixed seed and plain remainders keep the text repeatable; adding, dropping or reordering
    // a draw changes everything after it.
    std::mt19937 random(7);
    text.reserve(size);
    size_t column = 0;
    while (text.size() < size) {
        std::string word = words[random() % (sizeof words / sizeof words[0])];
        const unsigned roll = random() % 100;
        if (roll < 8)
            word[0] = char(word[0] - 'a' + 'A');
        else if (roll < 11)
            word = std::to_string(random() % 10000);
        // The same roll decides both changes, so capitalised words and numbers never get
        // punctuation: 95 to 97 add a comma, 98 and 99 a full stop.
        if (roll >= 95)
            word += roll < 98 ? "," : ".";
        // The 1 is the joining space: at column 70 an 8-byte word fills the line to 79, while a
        // 9-byte one starts a new line.
        if (column + word.size() + 1 > 79) {
            text.push_back('\n');
            column = 0;
        } else if (column > 0) {
            text.push_back(' ');
            column++;
        }
        text.insert(text.end(), word.begin(), word.end());
        column += word.size();
    }
    // The last word may run past size.
    text.resize(size);
    text.back() = '\n';
    return text;
}
