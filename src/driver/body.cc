#include "driver/body.h"

#include <cstdio>
#include <ctime>

#include "driver/chunk_decoder.h"
#include "driver/progress_line.h"

namespace {

constexpr int64_t kProgressCadenceMask = 0xFF;  // a progress print every 256 bytes
constexpr size_t kFileBlockSize = 64 * 1024;

// The body's bytes on their way to the file, gathered and written in large
// blocks. The caller keeps the write cursor in a local, where it can stay in
// a register.
class FileBlock {
public:
    explicit FileBlock(FILE* file) : file(file) {
        // This block is the only buffer: one in the stream as well would hold
        // back the last bytes, and their failure, until the close.
        setvbuf(file, nullptr, _IONBF, 0);
    }
    char* begin() { return bytes; }
    // The bytes that still fit after cursor; 0 once it has filled the block.
    int64_t room(const char* cursor) const { return bytes + kFileBlockSize - cursor; }
    // Writes the bytes before cursor and moves it back to begin(). Returns
    // false when they could not all be written (a short write included): the
    // file then ends somewhere among them, and nothing more may be written.
    bool write(char*& cursor) {
        const size_t count = static_cast<size_t>(cursor - bytes);
        cursor = bytes;
        return fwrite(bytes, 1, count, file) == count;
    }
    // write() once cursor has filled the block; true when there was no need.
    bool writeIfFull(char*& cursor) { return room(cursor) > 0 || write(cursor); }

private:
    FILE* file;
    char bytes[kFileBlockSize];
};

// Where the progress line is printed: every 256 bytes, and at the announced
// length.
class ProgressPoints {
public:
    explicit ProgressPoints(int64_t announced) : announced(announced) {}
    // The bytes from received to the next point: 1 to 256.
    int64_t distance(int64_t received) const {
        const int64_t next = (received | kProgressCadenceMask) + 1;
        return received < announced && announced < next ? announced - received : next - received;
    }
    bool due(int64_t received) const {
        return (received & kProgressCadenceMask) == 0 || atLength(received);
    }
    bool atLength(int64_t received) const { return received == announced; }

private:
    const int64_t announced;
};

void printProgress(const RunState& run, ProgressLine& line) {
    uint32_t now = static_cast<uint32_t>(time(nullptr));
    uint32_t elapsed = now > run.startTime ? now - run.startTime : 0;
    char text[ProgressLine::kMaxLength];
    fwrite(text, 1, line.format(text, run.bytesReceived, run.contentLength, elapsed), stdout);
    fflush(stdout);
}

// Feeds chunks the framing up to the next chunk's data; returns the length
// of that data, or ChunkDecoder::kBodyEnd.
int64_t nextChunk(URL::ByteReader& reader, ChunkDecoder& chunks) {
    int64_t next;
    while ((next = chunks.take(reader.readByte())) == ChunkDecoder::kMoreFraming) {
    }
    return next;
}

// The bytes of a chunk that a chunked body of a length (a resumed range) has
// room for after received; the whole chunk when announced is 0.
int64_t withinLength(int64_t chunk, int64_t announced, int64_t received) {
    return announced > 0 && chunk > announced - received ? announced - received : chunk;
}

// Copies up to count (1 or more) bytes from reader to cursor on, fewer when
// the data ends first, and returns how many.
inline int64_t copySpan(URL::ByteReader& reader, char*& cursor, int64_t count) {
    const char* const start = cursor;
    const char* const stop = cursor + count;
    while (cursor != stop) {
        const int32_t byte = reader.readByte();
        if (byte < 0) {
            break;
        }
        *cursor++ = static_cast<char>(byte);
    }
    return cursor - start;
}

// The body loop, made once for each coding so that a plain body pays for no
// chunk test. It copies spans of bytes that end where something else is due:
// the block is full, the progress line is due, or the body's framing has its
// say (a plain body's length, a chunk's end). Everything it touches for every
// byte is a local, so that all of it stays in registers; the counters go back
// to the run state before anything else reads them.
template <bool kChunked>
void copyBytes(RunState& run) {
    URL::ByteReader reader(*run.connectionUrl);
    FileBlock file(run.outputFile);
    ChunkDecoder chunks;
    ProgressLine progress;
    const ProgressPoints points(run.contentLength);
    int64_t received = run.bytesReceived;
    // The bytes to take before the framing has its say: the rest of the
    // chunk, or of the announced length (a body without one runs to the end
    // of the data, and nothing after the length is read).
    int64_t left = kChunked ? withinLength(nextChunk(reader, chunks), run.contentLength, received)
                   : run.contentLength > received ? run.contentLength - received
                                                  : INT64_MAX;
    char* cursor = file.begin();
    bool written = true;
    while (left > 0) {
        int64_t span = points.distance(received);
        span = left < span ? left : span;
        span = file.room(cursor) < span ? file.room(cursor) : span;
        const int64_t copied = copySpan(reader, cursor, span);
        received += copied;
        left -= copied;
        if (copied < span) {
            break;  // the end of the data
        }
        written = file.writeIfFull(cursor);
        if (!written) {
            break;
        }
        if (kChunked && left == 0 && !points.atLength(received)) {
            // A chunked body with a length ends there, last chunk or not.
            left = withinLength(nextChunk(reader, chunks), run.contentLength, received);
        }
        if (points.due(received)) {
            // The whole announced length is shown only once it is on disk.
            if (points.atLength(received)) {
                written = file.write(cursor);
                if (!written) {
                    break;
                }
            }
            run.bytesReceived = received;
            printProgress(run, progress);
        }
    }
    // After a failed write the copy stops at once: the file holds a prefix of
    // the body, which a later run resumes.
    run.writeFailed = !(written && file.write(cursor));
    run.bytesReceived = received;
    if (kChunked) {
        run.chunkRemaining = left;
        run.lastChunkSeen = chunks.complete();
    }
}

}  // namespace

void copyBody(RunState& run) {
    if (run.chunkedMode != 0) {
        copyBytes<true>(run);
    } else {
        copyBytes<false>(run);
    }
}
