// PieceWriter: characters appended to an Estring a piece at a time.
#pragma once

#include <cstdint>

#include "text/estring.h"

// Collects characters and appends them to an Estring a piece at a time:
// appending them one by one would count the whole text again for each. The
// destructor appends what is left; flush() does so before that.
class PieceWriter {
public:
    explicit PieceWriter(Estring& out) : out(out) {}
    ~PieceWriter() { flush(); }
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    void put(char ch) {
        piece[fill++] = ch;
        if (fill == kPieceSize) {
            flush();
        }
    }
    void flush() {
        piece[fill] = '\0';
        out += piece;
        fill = 0;
    }

private:
    static constexpr int32_t kPieceSize = 256;

    Estring& out;
    char piece[kPieceSize + 1];
    int32_t fill = 0;
};
