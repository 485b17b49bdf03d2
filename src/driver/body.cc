#include "driver/body.h"

#include <cstdio>
#include <ctime>

#include "driver/progress_line.h"

namespace {

constexpr int64_t kProgressCadenceMask = 0xFF;  // a progress print every 256 bytes
constexpr size_t kFileBlockSize = 64 * 1024;
constexpr int64_t kHexBase = 16;
constexpr int64_t kLargestHexPrefix = INT64_MAX / kHexBase;  // 7FFFFFFFFFFFFFF

int32_t hexDigitValue(char ch) {
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'A' && ch <= 'F') {
        return ch - 'A' + 10;
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    return -1;
}

// Reads a chunk-size line and returns the size it gives; an empty or
// missing line gives 0. Only a line that starts with a digit and reads 0 is
// the last chunk.
int64_t readChunkSize(RunState& run) {
    int64_t size = 0;
    run.lastChunkSeen = false;
    if (run.connectionUrl->readLine(run.responseLine) > 0) {
        size = parseHexCount(run.responseLine.text);
        run.lastChunkSeen = hexDigitValue(run.responseLine.text[0]) >= 0 && size == 0;
    }
    return size;
}

void printProgress(const RunState& run, ProgressLine& line) {
    uint32_t now = static_cast<uint32_t>(time(nullptr));
    uint32_t elapsed = now > run.startTime ? now - run.startTime : 0;
    char text[ProgressLine::kMaxLength];
    fwrite(text, 1, line.format(text, run.bytesReceived, run.contentLength, elapsed), stdout);
    fflush(stdout);
}

// The body's bytes on their way to the file, gathered and written in large
// blocks. The caller keeps the write cursor in a local.
class FileBlock {
public:
    explicit FileBlock(FILE* file) : file(file) {
        // This block is the only buffer: one in the stream as well would hold
        // back the last bytes, and their failure, until the close.
        setvbuf(file, nullptr, _IONBF, 0);
    }
    char* begin() { return bytes; }
    char* end() { return bytes + kFileBlockSize; }
    // Writes the bytes before cursor. Returns false when they could not all
    // be written (a short write included): the file then ends somewhere
    // among them, and nothing more may be written after it.
    bool flush(char* cursor) {
        const size_t count = static_cast<size_t>(cursor - bytes);
        return fwrite(bytes, 1, count, file) == count;
    }

private:
    FILE* file;
    char bytes[kFileBlockSize];
};

// The body loop, made once for each coding so that a plain body pays for no
// chunk test. Everything it touches for every byte is a local, so that all of
// it stays in registers; the counters go back to the run state before
// anything else reads them.
template <bool kChunked>
void copyBytes(RunState& run) {
    URL& connection = *run.connectionUrl;
    URL::ByteReader reader(connection);
    FileBlock file(run.outputFile);
    char* cursor = file.begin();
    int64_t received = run.bytesReceived;
    int64_t remaining = run.chunkRemaining;
    const int64_t announced = run.contentLength;
    ProgressLine progress;
    bool written = true;
    for (;;) {
        if (kChunked && remaining <= 0) {
            break;
        }
        int32_t byte = reader.readByte();
        if (byte < 0) {
            break;
        }
        *cursor++ = static_cast<char>(byte);
        if (cursor == file.end()) {
            written = file.flush(cursor);
            if (!written) {
                break;
            }
            cursor = file.begin();
        }
        ++received;
        if (kChunked && --remaining == 0) {
            reader.sync();
            // The data ends with a line end (RFC 9112, section 7.1); any other
            // text there means the size was wrong, and the body ends as if cut.
            remaining = connection.readLine(run.responseLine) == 0 ? readChunkSize(run) : 0;
            reader.resume();
        }
        if ((received & kProgressCadenceMask) == 0 || received == announced) {
            // The whole announced length is shown only once it is on disk.
            if (received == announced) {
                written = file.flush(cursor);
                if (!written) {
                    break;
                }
                cursor = file.begin();
            }
            run.bytesReceived = received;
            printProgress(run, progress);
            if (!kChunked && received == announced) {
                break;  // the body ends at its length: nothing after it is read
            }
        }
    }
    // After a failed write the copy stops at once: the file holds a prefix of
    // the body, which a later run resumes.
    run.writeFailed = !(written && file.flush(cursor));
    run.bytesReceived = received;
    run.chunkRemaining = remaining;
}

}  // namespace

int64_t parseHexCount(const char* text) {
    int64_t value = 0;
    for (int32_t digit; (digit = hexDigitValue(*text)) >= 0; ++text) {
        if (value > kLargestHexPrefix) {
            return -1;  // one more digit would pass the largest signed 64-bit value
        }
        value = value * kHexBase + digit;
    }
    return value;
}

void copyBody(RunState& run) {
    if (run.chunkedMode != 0) {
        run.chunkRemaining = readChunkSize(run);
        copyBytes<true>(run);
    } else {
        copyBytes<false>(run);
    }
}
