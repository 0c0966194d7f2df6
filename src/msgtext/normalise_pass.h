// The normalising pass over one raw piece, written once and compiled once per
// instruction set: text_normalise.cpp includes this file inside a namespace
// of its own for each set, with V naming that set's block operations (when
// vectors are built at all). It has no include guard for that reason.
//
// The pass goes front to back and looks at every byte about once. Runs of
// lines that end at their CR within the width are copied 64 bytes at a time
// with every CR turned into a line feed; a longer line is broken from the 80
// bytes that decide it; a NUL ends the text; a paragraph that holds a byte 1
// is rendered ("^A") into the scratch room first and broken from there.

// Copies the lines from p on that each end at a CR within the width and hold
// no NUL or byte 1, with their CRs turned into line feeds; returns the start
// of the first line that is not such a line (the end of the text when every
// line was). Bytes after that line start may have been written too: they lie
// within what the rest of the text writes, and are written again.
size_t short_lines(Pass& s, size_t p)
{
    const char* raw = s.raw;
    char* out = s.out + s.o - p;  // out[x] is where raw[x] goes
    size_t start = p;             // the line being measured begins here
    size_t at = p;
#if NORMALISE_VECTORS
    for (; at + 64 <= s.end; at += 64) {
        bool special;
        uint64_t crs = V::convert64(raw + at, out + at, &special);
        if (special) {  // only the CRs before the first NUL or byte 1 count
            uint64_t specials = V::specials64(raw + at);
            crs &= (specials & (0 - specials)) - 1;
        }
        // The line being measured ends at the block's first CR, or runs on:
        // a block holds a CR about every other time, so this is worked out
        // without a branch. Without a CR the last byte stands in for one,
        // which finds a long line one block later, never wrongly.
        size_t first = at + static_cast<size_t>(__builtin_ctzll(crs | uint64_t{1} << 63));
        if (first - start > WRAP_WIDTH)
            break;
        size_t after_last = at + 64 - static_cast<size_t>(__builtin_clzll(crs | 1));
        start = crs != 0 ? after_last : start;
        if (special)
            break;
    }
    if (at < s.end && at + 64 > s.end && s.end - p >= 64) {
        // The last bytes, as the block that ends the text: its first bytes
        // are copied again, the same as before.
        const size_t base = s.end - 64;
        const size_t skip = at - base;
        bool special;
        uint64_t crs = V::convert64(raw + base, out + base, &special) >> skip;
        if (special) {
            uint64_t specials = V::specials64(raw + base) >> skip;
            crs &= (specials & (0 - specials)) - 1;
        }
        if (crs != 0 && at + static_cast<size_t>(__builtin_ctzll(crs)) - start <= WRAP_WIDTH)
            start = at + 64 - static_cast<size_t>(__builtin_clzll(crs));
        at = s.end;
    }
    if (at + 64 <= s.end || at == s.end) {  // stopped at a line it does not copy, or done
        s.o += start - p;
        return start;
    }
#endif
    for (; at < s.end; ++at) {
        if (at - start > WRAP_WIDTH)
            break;
        auto c = static_cast<unsigned char>(raw[at]);
        if (c == '\r') {
            out[at] = '\n';
            start = at + 1;
        } else if (c <= 1) {
            break;
        } else {
            out[at] = static_cast<char>(c);
        }
    }
    s.o += start - p;
    return start;
}

// Breaks text[0, length) (no CR, NUL or byte 1 in it) into lines and ends the
// last with the line feed of the CR that follows the text.
void wrap_paragraph(Pass& s, const char* text, size_t length)
{
    size_t q = 0;
    while (length - q > WRAP_WIDTH) {  // the CR lies beyond the width
        Look look;
#if NORMALISE_VECTORS
        look = V::look80(text + q, s.out + s.o);
#else
        look = look_scalar(text + q, WRAP_WIDTH + 1, s.out + s.o);
#endif
        size_t take = look.space_end != 0 ? look.space_end : WRAP_WIDTH;
        s.o += take;
        s.out[s.o++] = '\n';
        q += take;
    }
    std::memcpy(s.out + s.o, text + q, length - q);
    s.o += length - q;
    s.out[s.o++] = '\n';
}

// The paragraph from the line start *p, which holds a byte 1 within the
// width: its bytes up to the next CR or NUL are rendered into the scratch
// room, every byte 1 as "^A", and broken into lines from there.
LineEnd render_paragraph(Pass& s, size_t* p)
{
    size_t e = *p;
    size_t rendered = 0;
    for (; e < s.end; ++e) {
        char c = s.raw[e];
        if (c == '\r' || c == '\0')
            break;
        if (c == '\x01') {
            s.scratch[rendered++] = '^';
            s.scratch[rendered++] = 'A';
        } else {
            s.scratch[rendered++] = c;
        }
    }
    bool at_cr = e < s.end && s.raw[e] == '\r';
    if (!at_cr)
        s.end = e;  // a NUL, or the end of the piece
    wrap_paragraph(s, s.scratch, rendered);
    if (at_cr) {
        *p = e + 1;
        return LineEnd::AT_CR;
    }
    s.end_written = true;
    *p = e;
    return LineEnd::TEXT_END;
}

// Writes the one line that starts at *p, decided by the 80 bytes there (or
// the fewer before the end of the piece), and moves *p past it.
LineEnd one_line(Pass& s, size_t* p)
{
    const size_t at = *p;
    const size_t room = s.end - at;
    const size_t avail = room < WRAP_WIDTH + 1 ? room : WRAP_WIDTH + 1;
    char* o = s.out + s.o;
    Look look;
#if NORMALISE_VECTORS
    if (avail == WRAP_WIDTH + 1) {
        look = V::look80(s.raw + at, o);
    } else if (s.end >= WRAP_WIDTH + 1) {  // the last bytes, looked at as the 80 that end the text
        look = V::look_last(s.raw + s.end - (WRAP_WIDTH + 1), WRAP_WIDTH + 1 - avail);
        std::memcpy(o, s.raw + at, avail);
    } else
#endif
        look = look_scalar(s.raw + at, avail, o);

    if (look.special < look.cr) {
        size_t z = at + look.special;
        if (s.raw[z] != '\0')
            return render_paragraph(s, p);
        s.end = z;  // the NUL ends the text, and with it this line
        if (z > at) {
            s.o += look.special;
            s.out[s.o++] = '\n';
            s.end_written = true;
        }
        *p = z;
        return LineEnd::TEXT_END;
    }
    if (look.cr < avail) {  // the line ends at its CR within the width
        o[look.cr] = '\n';
        s.o += look.cr + 1;
        *p = at + look.cr + 1;
        return LineEnd::AT_CR;
    }
    if (avail <= WRAP_WIDTH) {  // the text ends within the width: the CR imagined there ends it
        s.o += avail;
        s.out[s.o++] = '\n';
        s.end_written = true;
        *p = s.end;
        return LineEnd::TEXT_END;
    }
    size_t take = look.space_end != 0 ? look.space_end : WRAP_WIDTH;
    s.o += take;
    s.out[s.o++] = '\n';
    *p = at + take;
    return LineEnd::AT_WIDTH;
}

// The text of raw[0, length) up to its first NUL, broken into lines as if a
// CR followed it: text_length is where the text ends, length the bytes
// written to out.
PieceLines normalise_pass(const char* raw, size_t length, char* scratch, char* out)
{
    Pass s = {raw, length, scratch, out, 0, false};
    size_t p = 0;
    while (p < s.end) {
        p = short_lines(s, p);
        // A paragraph is broken line by line until a line ends at its CR.
        while (p < s.end && one_line(s, &p) == LineEnd::AT_WIDTH) {
        }
    }
    if (!s.end_written && s.end > 0 && raw[s.end - 1] != '\r')
        s.out[s.o++] = '\n';  // the line that the imagined CR ends
    return {s.end, s.o};
}
