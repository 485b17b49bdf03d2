// Fuzz target: the chunk decoder against a reading of its own.
//
// Input: the bytes of a chunked body and whatever follows it. The decoder is
// fed the way the body copy feeds it (the framing one byte at a time, the
// chunks' data taken by the caller, -1 for every ask past the end) and
// checked against a plain reading of the same bytes: RFC 9112's chunked
// framing (section 7.1) over lines as URL::readLine promises them (a line
// ends at a line feed or at the end of the data; NUL bytes dropped, at most
// kMaxLineLength characters kept, the CRs at its end taken off; missing when
// the data ended before any byte of it). The data, whether the body ended
// at its last chunk, how far the bytes were read and how often past their end
// must all agree. Each failed check aborts, which libFuzzer reports as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "chunk_size_reading.h"
#include "driver/chunk_decoder.h"
#include "net/url.h"

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "check failed: %s\n", what);
        abort();
    }
}

struct Reading {
    std::string data;
    bool lastChunk = false;
    size_t position = 0;    // bytes read
    int32_t endsAsked = 0;  // reads past the end
};

class Reference {
public:
    Reference(const uint8_t* bytes, size_t size) : bytes(bytes), size(size) {}

    Reading read() {
        for (;;) {
            std::string line;
            if (!readLine(line)) {
                return reading;  // no size line: cut
            }
            const int64_t length = oracle::chunkSize(line);
            if (length <= 0) {
                // "0", leading zeros, spaces and tabs and an extension after
                // them allowed, is the last chunk; anything else that gives
                // no length is a cut.
                reading.lastChunk = length == 0 && oracle::beginsWithHexDigit(line);
                return reading;
            }
            for (int64_t i = 0; i < length; ++i) {
                if (reading.position == size) {
                    ++reading.endsAsked;
                    return reading;  // the data ended inside the chunk
                }
                reading.data += static_cast<char>(bytes[reading.position++]);
            }
            if (!readLine(line) || !line.empty()) {
                return reading;  // the data must end with an empty line
            }
        }
    }

private:
    bool readLine(std::string& line) {
        line.clear();
        bool readAny = false;
        for (;;) {
            if (reading.position == size) {
                ++reading.endsAsked;
                break;
            }
            const uint8_t byte = bytes[reading.position++];
            readAny = true;
            if (byte == '\n') {
                break;
            }
            if (byte != 0 && line.size() < static_cast<size_t>(URL::kMaxLineLength)) {
                line += static_cast<char>(byte);
            }
        }
        while (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        return readAny;
    }

    const uint8_t* bytes;
    size_t size;
    Reading reading;
};

// The decoder fed as the body copy feeds it.
Reading decode(const uint8_t* bytes, size_t size) {
    Reading reading;
    auto readByte = [&]() -> int32_t {
        if (reading.position == size) {
            ++reading.endsAsked;
            return -1;
        }
        return bytes[reading.position++];
    };
    ChunkDecoder chunks;
    for (;;) {
        int64_t left;
        while ((left = chunks.take(readByte())) == ChunkDecoder::kMoreFraming) {
        }
        check(left >= 0, "take() gives a length, more framing or the end");
        if (left == ChunkDecoder::kBodyEnd) {
            check(chunks.take('0') == ChunkDecoder::kBodyEnd &&
                      chunks.take(-1) == ChunkDecoder::kBodyEnd,
                  "an ended body takes nothing more");
            break;
        }
        for (int32_t byte; left > 0 && (byte = readByte()) >= 0; --left) {
            reading.data += static_cast<char>(byte);
        }
        if (left > 0) {
            break;
        }
    }
    reading.lastChunk = chunks.endedAtLastChunk();
    return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Reading expected = Reference(data, size).read();
    const Reading got = decode(data, size);
    check(got.data == expected.data, "the data of the chunks");
    check(got.lastChunk == expected.lastChunk, "the body ends at a last chunk exactly there");
    check(got.position == expected.position, "the same bytes read, none after the last size line");
    check(got.endsAsked == expected.endsAsked, "the end asked for as often");
    return 0;
}
