// ChunkDecoder: the framing of a chunked body (RFC 9112, section 7.1), read
// one byte at a time; the chunks' data passes it by.
#pragma once

#include <cstdint>

// Fed a chunked body's framing a byte at a time (take(); -1 at the end of the
// data), the decoder answers with the length of each chunk's data, which the
// caller takes itself. It ends the body (kBodyEnd) at its last chunk, a size
// line of value 0, or cut: at a size line that is missing, empty, not begun
// by a hex digit or past 2^63 - 1, or at a line after a chunk's data that is
// not empty.
//
// After a chunk's data the caller feeds the line that ends it and the next
// size line. Nothing after the last chunk's size line is asked for: its
// trailer and final line end are left unread. Lines are read as
// URL::readLine reads them: they end at a line feed, or at the end of the
// data after at least one byte; NUL bytes are dropped; only the first
// URL::kMaxLineLength characters count; the CRs at a line's end do not. A
// size line's digits end at its first other character: "1A;name=value" (an
// extension) and "1a \t" give 26, "0005" gives 5, "0" and "000 ;x" are the
// last chunk; "0x5", " 5", "5 5" and "5\r;" end the body cut.
//
//   "5\r\n" -> 5 (the caller takes 5 bytes), "\r\n0\r\n" -> kBodyEnd, last chunk.
class ChunkDecoder {
public:
    static constexpr int64_t kMoreFraming = -1;
    static constexpr int64_t kBodyEnd = 0;

    // Takes one framing byte, 0 to 255, or -1 for the end of the data, and
    // returns kMoreFraming while a line is open, a chunk's data length (1 or
    // more) or kBodyEnd. After kBodyEnd it takes nothing and returns that
    // again.
    int64_t take(int32_t byte);
    // Whether the body ended at its last chunk (and not cut).
    bool endedAtLastChunk() const { return step == Step::kLastChunk; }

private:
    enum class Step { kSizeLine, kLineAfterData, kLastChunk, kCut };
    // Where a size line's reading is: in its digits, in the spaces and tabs
    // after them, in its extension, or past a character that does not fit.
    enum class SizePart { kDigits, kSpaces, kExtension, kWrong };

    // Ends the line being read, or, when none of its bytes came, finds it
    // missing; returns what take() returns.
    int64_t endLine(bool missing);
    void startLine(Step next);
    // Takes one character of a size line, a CR included.
    void takeSizeCharacter(char ch);

    Step step = Step::kSizeLine;
    bool lineBegun = false;             // a byte of the current line was taken
    int32_t kept = 0;                   // characters of the current line that count
    SizePart part = SizePart::kDigits;  // size line: where its reading is
    bool crPending = false;             // size line: a CR came, which only its end may follow
    bool beginsWithDigit = false;       // size line: its first character is a hex digit
    int64_t size = 0;                   // size line: the value of its digits, -1 past 2^63 - 1
    bool blank = true;                  // line after data: no character but CR so far
};
