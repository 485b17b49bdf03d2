#include "driver/chunk_decoder.h"

#include "net/url.h"
#include "text/digits.h"

namespace {

constexpr int64_t kHexBase = 16;
constexpr int64_t kLargestHexPrefix = INT64_MAX / kHexBase;  // 7FFFFFFFFFFFFFF
constexpr int32_t kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';

// value (0 or more) with one more hex digit after it; -1 when that passes the
// largest signed 64-bit value.
int64_t appendHexDigit(int64_t value, int32_t digit) {
    return value > kLargestHexPrefix ? -1 : value * kHexBase + digit;
}

}  // namespace

int64_t ChunkDecoder::take(int32_t byte) {
    if (step == Step::kLastChunk || step == Step::kCut) {
        return kBodyEnd;
    }
    if (byte < 0) {
        return endLine(!lineBegun);
    }
    lineBegun = true;
    if (byte == kLineFeed) {
        return endLine(false);
    }
    if (byte == 0 || kept == URL::kMaxLineLength) {
        return kMoreFraming;  // a NUL, or a character past what counts
    }
    ++kept;
    const char ch = static_cast<char>(byte);
    if (step == Step::kLineAfterData) {
        blank = blank && ch == kCarriageReturn;
    } else {
        takeSizeCharacter(ch);
    }
    return kMoreFraming;
}

void ChunkDecoder::takeSizeCharacter(char ch) {
    if (part == SizePart::kExtension || part == SizePart::kWrong) {
        return;
    }
    if (ch == kCarriageReturn) {
        crPending = true;  // fine at the line's end, nowhere else
        return;
    }
    const int32_t digit = hexDigitValue(ch);
    if (crPending || !(beginsWithDigit || digit >= 0)) {
        part = SizePart::kWrong;
    } else if (part == SizePart::kDigits && digit >= 0) {
        beginsWithDigit = true;
        size = size < 0 ? size : appendHexDigit(size, digit);
    } else if (ch == ' ' || ch == '\t') {
        part = SizePart::kSpaces;
    } else {
        part = ch == ';' ? SizePart::kExtension : SizePart::kWrong;
    }
}

int64_t ChunkDecoder::endLine(bool missing) {
    if (step == Step::kSizeLine) {
        const int64_t data = part == SizePart::kWrong ? -1 : size;
        if (data > 0) {
            startLine(Step::kLineAfterData);
            return data;
        }
        // Only "0" (any number of zeros, an extension after them) is the last
        // chunk; an empty line, one that reads no digit or holds anything
        // else ends the body cut.
        step = !missing && data == 0 && beginsWithDigit && part != SizePart::kWrong
                   ? Step::kLastChunk
                   : Step::kCut;
        return kBodyEnd;
    }
    // The data ends with a line end; any other text there means the size was
    // wrong, and the body ends as if cut.
    if (!missing && blank) {
        startLine(Step::kSizeLine);
        return kMoreFraming;
    }
    step = Step::kCut;
    return kBodyEnd;
}

void ChunkDecoder::startLine(Step next) {
    step = next;
    lineBegun = false;
    kept = 0;
    part = SizePart::kDigits;
    crPending = false;
    beginsWithDigit = false;
    size = 0;
    blank = true;
}
