/*
 * Checks ChunkDecoder against tables of expected results, in three ways. Single size lines go
 * straight to take(). Whole bodies go through decode(), which draws framing bytes and data spans
 * from a Pieces source, collects what it saw in a Decoded, and has that compared with a ChunkCase
 * for the same input uncut, in single bytes and cut in two, so a result that depends on where a
 * receive ends shows up as a difference. The last test goes on calling take() after the end. A
 * decoder carries its state from call to call and stays ended, so each run builds a new one.
 */
#include "driver/chunk_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "net/url.h"

namespace {

// The data length the decoder gives for a size line, or kBodyEnd: the
// value of its hex digits, any case, up to the largest signed 64-bit value,
// never the low digits of a larger one wrapped around to a small one.
TEST(ChunkSize, HexDigitsUpToTheLargestSigned64BitValue) {
    struct Row {
        const char* line;
        int64_t size;
    };
    // The 17-digit rows are chosen for what their low 64 bits would give: 10000000000000000 would
    // wrap to 0 and pass for a last chunk, 10000000000000004 to 4, and 1123456789abcdef0 to the
    // valid size three rows above the largest one's neighbours, 123456789abcdef0.
    static const Row rows[] = {
        {"5", 5},
        {"1A;name=value", 26},
        {"1a", 26},
        {"fF\r", 255},
        {"7fffffff", 0x7fffffff},
        {"80000000", 2147483648LL},
        {"123456789abcdef0", 0x123456789abcdef0LL},
        {"7fffffffffffffff", INT64_MAX},
        {"00000000000000007fffffffffffffff;x", INT64_MAX},  // leading zeros do not count
        {"8000000000000000", ChunkDecoder::kBodyEnd},
        {"ffffffffffffffff", ChunkDecoder::kBodyEnd},
        {"10000000000000000", ChunkDecoder::kBodyEnd},
        {"10000000000000004", ChunkDecoder::kBodyEnd},
        {"1123456789abcdef0", ChunkDecoder::kBodyEnd},
        {"7fffffffffffffff0", ChunkDecoder::kBodyEnd},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        ChunkDecoder chunks;
        int64_t size = ChunkDecoder::kMoreFraming;
        for (const char* p = row.line; *p != '\0'; ++p) {
            // No byte before the LF may settle the size, not even the 17th digit of a number
            // already too large. A row that breaks this stops the test, as the result at the LF
            // would then mean nothing.
            ASSERT_EQ(ChunkDecoder::kMoreFraming, chunks.take(static_cast<unsigned char>(*p)));
        }
        size = chunks.take('\n');
        EXPECT_EQ(row.size, size);
        // kBodyEnd comes back both for a refused size and for a last chunk, so this is what shows
        // that a too large size was not taken for 0.
        EXPECT_FALSE(chunks.endedAtLastChunk());
    }
}

// The body's bytes handed out in pieces, as receives would; -1 once they are
// used up, and again for every later ask, as a connection does.
class Pieces {
public:
    // Inside the parentheses the name means the parameter, which hides the member of the same
    // name.
    explicit Pieces(std::vector<std::string> pieces) : pieces(std::move(pieces)) {}

    int32_t readByte() {
        if (!nextPiece()) {
            ++endsAsked;
            return -1;
        }
        // The cast keeps bytes above 0x7F positive where char is signed: 0xE9 is returned as 233,
        // and 0xFF as 255 rather than as the -1 that marks the end.
        return static_cast<unsigned char>(pieces[piece][at++]);
    }
    // Up to count bytes, no further than the end of the current piece.
    std::string readSpan(int64_t count) {
        if (!nextPiece()) {
            ++endsAsked;
            return "";
        }
        // After nextPiece() at least one byte is left in the piece, so for a count above 0 the
        // length is at least 1 and an empty result can only mean the end. A count of INT64_MAX is
        // cut to what the piece holds.
        const size_t length = std::min(static_cast<size_t>(count), pieces[piece].size() - at);
        at += length;
        return pieces[piece].substr(at - length, length);
    }
    // Uses up the input but leaves endsAsked alone, so collecting the unread bytes does not look
    // like a read by the decoder's caller.
    std::string rest() {
        std::string unread;
        for (; nextPiece(); at = pieces[piece].size()) {
            unread += pieces[piece].substr(at);
        }
        return unread;
    }

    // Counts reads of either kind that met the end, which shows whether the caller asked again
    // after it had been told.
    int32_t endsAsked = 0;

private:
    // Moves to the next unread byte; when it returns true, at is below the current piece's size.
    // It loops because pieces may be empty: the empty body given whole is one piece of length 0.
    bool nextPiece() {
        while (piece < pieces.size() && at == pieces[piece].size()) {
            ++piece;
            at = 0;
        }
        return piece < pieces.size();
    }

    std::vector<std::string> pieces;
    size_t piece = 0;
    size_t at = 0;
};

struct Decoded {
    std::string data;
    std::vector<int64_t> sizes;  // what take() gave for each chunk
    bool lastChunk = false;
    std::string rest;  // what was never asked for
    int32_t endsAsked = 0;
};

// Reads a body the way the body loop does: the framing one byte at a time
// through take(), each chunk's data by the caller, in spans that end where a
// piece ends.
Decoded decode(std::vector<std::string> pieces) {
    Pieces input(std::move(pieces));
    ChunkDecoder chunks;
    Decoded out;
    // One round is one chunk. After the first, the same calls to take() also consume the line that
    // follows the previous chunk's data.
    for (;;) {
        int64_t left;
        // The -1 at the end goes to take() as well, since it may complete a line: in
        // "5\r\nhello\r\n1" it ends the size line and gives 1.
        while ((left = chunks.take(input.readByte())) == ChunkDecoder::kMoreFraming) {
        }
        if (left == ChunkDecoder::kBodyEnd) {
            break;
        }
        // Noted before any data is read, so a chunk whose data is missing is still listed: the
        // body above gives {5, 1}.
        out.sizes.push_back(left);
        while (left > 0) {
            const std::string span = input.readSpan(left);
            // Without this the loop would never end on a cut body, because left no longer shrinks.
            if (span.empty()) {
                break;
            }
            out.data += span;
            left -= static_cast<int64_t>(span.size());
        }
        // The decoder is not told of this end. "5\r\nhel" thus asks past the end once, in
        // readSpan(); another take() would make it twice.
        if (left > 0) {
            break;  // the data ended inside the chunk
        }
    }
    out.lastChunk = chunks.endedAtLastChunk();
    out.rest = input.rest();
    out.endsAsked = input.endsAsked;
    return out;
}

using namespace std::string_literals;

constexpr size_t kMaxLine = static_cast<size_t>(URL::kMaxLineLength);

// An input with the Decoded it must give. The input is a std::string because some rows hold NUL
// bytes, at which a plain C string would stop.
struct ChunkCase {
    std::string input;
    std::string data;
    std::vector<int64_t> sizes;
    bool lastChunk;
    std::string rest;
    int32_t endsAsked;
    const char* note;
};

std::vector<ChunkCase> chunkCases() {
    // The row with NUL bytes in its size line is written as separate literals because "\01" would
    // be read as one octal escape. Its digits 1 and 2 make 0x12, hence the 18 bytes of data.
    return {
        {"5\r\nhello\r\n0\r\n\r\n",
         "hello",
         {5},
         true,
         "\r\n",
         0,
         "nothing after the last chunk's size line is read"},
        {"3\r\nabc\r\n2\r\nde\r\n0\r\nTrailer: x\r\n\r\n",
         "abcde",
         {3, 2},
         true,
         "Trailer: x\r\n\r\n",
         0,
         "two chunks, a trailer left unread"},
        {"5;name=value\r\nhello\r\n0;x=\"y\"\r\n",
         "hello",
         {5},
         true,
         "",
         0,
         "chunk extensions are dropped"},
        {"0005\r\nhello\r\n000\r\n", "hello", {5}, true, "", 0, "leading zeros"},
        {"A\r\n0123456789\r\na\r\nabcdefghij\r\n0\r\n",
         "0123456789abcdefghij",
         {10, 10},
         true,
         "",
         0,
         "hex digits of either case"},
        {"5\nhello\n0\n", "hello", {5}, true, "", 0, "lines ended by a bare LF"},
        {"5\r\n0\r\n\r\n\r\n0\r\n", "0\r\n\r\n", {5}, true, "", 0, "framing bytes inside the data"},
        {"5\r\nhello\r\r\n0\r\n",
         "hello",
         {5},
         true,
         "",
         0,
         "a line of CRs after the data is empty"},
        {"5\r\nhello\0\r\n0\r\n"s,
         "hello",
         {5},
         true,
         "",
         0,
         "a NUL after the data stores nothing: the line is empty"},
        {"\0"
         "1\0"
         "2\r\n"s +
             std::string(18, 'x') + "\r\n0\r\n",
         std::string(18, 'x'),
         {0x12},
         true,
         "",
         0,
         "NUL bytes in a size line are dropped"},
        {"0x10\r\n", "", {}, false, "", 0, "0x10 is no size: the body ends cut"},
        {"5 \t\r\nhello\r\n0 ;x\r\n",
         "hello",
         {5},
         true,
         "",
         0,
         "spaces and tabs after the digits, before an extension too"},
        {"5x\r\nhello", "", {}, false, "hello", 0, "another character after the digits"},
        {"5 5\r\nhello", "", {}, false, "hello", 0, "digits after a space"},
        {"5\r;x\r\nhello", "", {}, false, "hello", 0, "a CR that does not end the line"},
        {"5;\x01\r\xE9\r\nhello\r\n0\r\n", "hello", {5}, true, "", 0, "anything in an extension"},
        {"5\r\nhelloX\r\n0\r\n",
         "hello",
         {5},
         false,
         "0\r\n",
         0,
         "text after the data ends the body cut, after its line"},
        {"5\r\nhel", "hel", {5}, false, "", 1, "the data ends inside a chunk"},
        {"5\r\nhello", "hello", {5}, false, "", 1, "the data ends before the line after it"},
        {"5\r\nhello\r",
         "hello",
         {5},
         false,
         "",
         2,
         "a lone CR at the end is an empty line; the size line is then missing"},
        {"5\r\nhello\r\n", "hello", {5}, false, "", 1, "the next size line is missing"},
        {"5\r\nhello\r\n1",
         "hello",
         {5, 1},
         false,
         "",
         2,
         "a size line without its LF still counts; its data is missing"},
        {"", "", {}, false, "", 1, "no data at all"},
        {"\r\nhello", "", {}, false, "hello", 0, "an empty size line"},
        {"\r\r\n", "", {}, false, "", 0, "a size line of CRs is empty"},
        {"-5\r\nhello", "", {}, false, "hello", 0, "a negative size"},
        {" 5\r\nhello", "", {}, false, "hello", 0, "white space before the digits"},
        {";x\r\n", "", {}, false, "", 0, "an extension without a size"},
        {"g\r\n", "", {}, false, "", 0, "no hex digit"},
        {"\xE9\r\n", "", {}, false, "", 0, "a byte above 0x7F"},
        {"8000000000000000\r\nhello", "", {}, false, "hello", 0, "past 2^63 - 1"},
        {"ffffffffffffffff1\r\n", "", {}, false, "", 0, "past 2^63 - 1, more digits after"},
        {"7fffffffffffffff\r\nabc", "abc", {INT64_MAX}, false, "", 1, "exactly 2^63 - 1"},
        {"00000000000000007FFFFFFFFFFFFFFF\r\nabc",
         "abc",
         {INT64_MAX},
         false,
         "",
         1,
         "2^63 - 1 after leading zeros"},
        // Only the first URL::kMaxLineLength characters of a line count.
        {std::string(kMaxLine, '0') + "5\r\nhello",
         "",
         {},
         true,
         "hello",
         0,
         "zeros up to the kept length: the 5 after them does not count"},
        {std::string(kMaxLine - 1, '0') + "5\r\nhello\r\n0\r\n",
         "hello",
         {5},
         true,
         "",
         0,
         "the 5 is the last character that counts"},
        {"5\r\nhello"s + std::string(kMaxLine, '\r') + "x\r\n0\r\n",
         "hello",
         {5},
         true,
         "",
         0,
         "CRs up to the kept length after the data: the x does not count"},
        {"5\r\nhello"s + std::string(kMaxLine - 1, '\r') + "x\r\n0\r\n",
         "hello",
         {5},
         false,
         "0\r\n",
         0,
         "the x after the data is the last character that counts"},
    };
}

void expectDecoded(const ChunkCase& row, const std::vector<std::string>& pieces) {
    const Decoded got = decode(pieces);
    EXPECT_EQ(visible(got.data), visible(row.data));
    EXPECT_EQ(got.sizes, row.sizes);
    EXPECT_EQ(got.lastChunk, row.lastChunk);
    EXPECT_EQ(visible(got.rest), visible(row.rest));
    EXPECT_EQ(got.endsAsked, row.endsAsked);
}

TEST(ChunkDecoder, ReadsEachBodyTheSameWholeAndAtEverySplit) {
    for (const ChunkCase& row : chunkCases()) {
        SCOPED_TRACE(row.note);
        {
            SCOPED_TRACE("whole");
            expectDecoded(row, {row.input});
        }
        {
            SCOPED_TRACE("one byte at a time");
            std::vector<std::string> bytes;
            for (char ch : row.input) {
                bytes.emplace_back(1, ch);
            }
            // For the empty body this is a list of no pieces, where the whole run has one empty
            // piece; both must give the same result.
            expectDecoded(row, bytes);
        }
        // Every split of the short cases; the long ones at their first and
        // last bytes and at their framing, where the state changes.
        const size_t size = row.input.size();
        // Both parts hold at least one byte, and bodies of fewer than two bytes have no split.
        for (size_t split = 1; split < size; ++split) {
            // For long bodies this picks 63 splits at each end, the 127 around kMaxLine and a thin
            // sample between. The last condition adds 64 instead of subtracting it, so that the
            // unsigned values cannot wrap.
            const bool near = split < 64 || size - split < 64 || split % 4093 == 0 ||
                              (split + 64 > kMaxLine && split < kMaxLine + 64);
            if (size > 1000 && !near) {
                continue;
            }
            SCOPED_TRACE("split at " + std::to_string(split));
            expectDecoded(row, {row.input.substr(0, split), row.input.substr(split)});
            // HasFailure() covers the whole test so far, so a failure in the whole or single-byte
            // run also ends it here, after the first split, and later rows are not run.
            if (HasFailure()) {
                return;  // one failing split tells enough
            }
        }
    }
}

TEST(ChunkDecoder, TakesNothingOnceTheBodyEnded) {
    // The two ways to end: at a last chunk, and at a size line that is refused. endedAtLastChunk()
    // differs between them, and later bytes must not change it.
    for (const char* input : {"0\r\n", "x\r\n"}) {
        SCOPED_TRACE(input);
        ChunkDecoder chunks;
        for (const char* byte = input; *byte != '\0'; ++byte) {
            chunks.take(static_cast<unsigned char>(*byte));
        }
        const bool lastChunk = chunks.endedAtLastChunk();
        EXPECT_EQ(chunks.take('5'), ChunkDecoder::kBodyEnd);
        EXPECT_EQ(chunks.take('\n'), ChunkDecoder::kBodyEnd);
        // The end of the data is no exception: it neither restarts the framing nor turns a refused
        // body into a finished one.
        EXPECT_EQ(chunks.take(-1), ChunkDecoder::kBodyEnd);
        EXPECT_EQ(chunks.endedAtLastChunk(), lastChunk);
    }
}

}  // namespace
