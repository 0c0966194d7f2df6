// A plain, step by step version of the normalisation, against which the fast
// one is checked on random texts: the transport tail found over a whole
// message text (the last path mark, then the seen-by lines that end the
// text before it), the control bytes rendered, the wrap, and the pieces a
// message is read in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace reference {

inline std::optional<size_t> find_last(const std::string& text, const std::string& mark)
{
    if (text.size() < mark.size())
        return std::nullopt;
    for (size_t at = text.size() - mark.size() + 1; at-- > 0;) {
        if (text.compare(at, mark.size(), mark) == 0)
            return at;
    }
    return std::nullopt;
}

inline std::string replace_all(const std::string& text, const std::string& old, const std::string& now)
{
    std::string result;
    size_t at = 0;
    for (size_t found; (found = text.find(old, at)) != std::string::npos; at = found + old.size())
        result += text.substr(at, found - at) + now;
    return result + text.substr(at);
}

// Splits on single spaces: consecutive spaces give empty words, a space at
// the very end gives no empty last word.
inline std::vector<std::string> words_of(const std::string& text)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        size_t space = text.find(' ', at);
        if (space == std::string::npos) {
            words.push_back(text.substr(at));
            break;
        }
        words.push_back(text.substr(at, space - at));
        at = space + 1;
    }
    return words;
}

inline std::string wrap(const std::string& text, size_t width)
{
    std::string result;
    std::string line;
    size_t col = 0;
    auto end_line = [&] {
        result += line + "\n";
        line.clear();
        col = 0;
    };
    for (std::string w : words_of(text)) {
        for (;;) {
            bool too_long = col + w.size() > width;
            size_t cr = w.find('\r');
            if (!too_long && cr == std::string::npos)
                break;
            bool cr_case = cr != std::string::npos && (!too_long || col + cr <= width);
            if (cr_case) {
                line += w.substr(0, cr);
                end_line();
                w = w.substr(cr + 1);
            } else if (col == 0) {
                line += w.substr(0, width);
                end_line();
                w = w.substr(width);
            } else {
                end_line();
            }
        }
        line += w + " ";
        col += w.size() + 1;
    }
    return result;
}

// The text without its transport tail: cut at the last path mark, then the
// last line removed for as long as it is a seen-by line without a line end.
inline std::string without_tail(std::string text)
{
    if (auto at = find_last(text, "\r\x01PATH"))
        text.resize(*at);
    for (;;) {
        auto at = find_last(text, "\rSEEN-BY:");
        if (!at || text.find('\r', *at + 1) != std::string::npos)
            break;
        text.resize(*at);
    }
    return text;
}

// Control bytes, end mark and wrap of a piece whose tail is already cut; the
// line feed of the last line goes when the piece is not the message's last
// and its raw text (raw_end, its last byte) did not end with CR.
inline std::string normalise_body(std::string text, bool last_piece, char raw_end)
{
    text = replace_all(text, "\x01", "^A");
    if (!text.empty() && text.back() != '\r')
        text += '\r';
    std::string wrapped = wrap(text, 79);
    if (!wrapped.empty() && !last_piece && raw_end != '\r')
        wrapped.pop_back();
    return wrapped;
}

// One piece normalised by itself, its tail cut within it.
inline std::string normalise_piece(const std::string& raw, bool last_piece)
{
    return normalise_body(without_tail(raw), last_piece, raw.empty() ? '\0' : raw.back());
}

// What the search sees of a whole message text: the text before its first
// NUL, its tail cut over the whole of it, read in pieces of piece_size bytes
// that are normalised each by itself, the last of them ending its line.
inline std::string normalise_message(const std::string& text, size_t piece_size)
{
    std::string kept = without_tail(text.substr(0, text.find('\0')));
    std::string result;
    for (size_t at = 0; at < kept.size(); at += piece_size) {
        std::string piece = kept.substr(at, piece_size);
        result += normalise_body(piece, at + piece_size >= kept.size(), piece.back());
    }
    return result;
}

}  // namespace reference
