#include "driver/body.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "driver/chunk_decoder.h"
#include "driver/progress_line.h"
#include "platform/file.h"

namespace {

constexpr int64_t kProgressCadenceMask = 0xFF;  // a progress print every 256 bytes
constexpr size_t kFileBlockSize = 64 * 1024;
// Room for the progress lines of a whole receive buffer, one every 256 bytes,
// in most cases; a block that fills up goes to standard output early.
constexpr size_t kConsoleBlockSize = 16 * 1024;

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
    // The bytes from received to the next point: 1 to 256. The test that is
    // rarely true comes first, so that the usual point costs one comparison.
    int64_t distance(int64_t received) const {
        const int64_t next = (received | kProgressCadenceMask) + 1;
        return announced < next && received < announced ? announced - received : next - received;
    }
    bool due(int64_t received) const {
        return (received & kProgressCadenceMask) == 0 || atLength(received);
    }
    bool atLength(int64_t received) const { return received == announced; }

private:
    const int64_t announced;
};

// The progress line on its way to the console. Off a terminal every point
// is printed, into a block that goes to standard output before each refill
// of the receive buffer (which flushes it) and at the end: the console bytes
// are those of a flush at every point, in fewer writes. On a terminal, whose
// cost is in the bytes it draws, a point is drawn, at once, only when
// RedrawPacing lets it; the last point passed over is drawn at the end, so
// the screen ends as it would have with every point drawn.
class ProgressPrinter {
public:
    // For a body of the announced length (0 for none) whose header's first
    // line came at startTime.
    ProgressPrinter(int64_t announced, uint32_t startTime)
        : announced(announced), startTime(startTime), terminal(platform::isTerminal(stdout)) {}

    // The point at received bytes; atLength when that is the announced length.
    void point(int64_t received, bool atLength) {
        if (!terminal) {
            print(received, elapsedSeconds());
        } else if (pacing.draw(platform::monotonicMilliseconds(), atLength)) {
            pending = false;
            print(received, elapsedSeconds());
            show();
        } else {
            pending = true;
            pendingReceived = received;
            pendingElapsed = elapsedSeconds();
        }
    }
    // Hands the printed lines to standard output; call it before every refill.
    void handOver() {
        fwrite(block, 1, fill, stdout);
        fill = 0;
    }
    // After the copy: the point passed over last, and everything to the console.
    void finish() {
        if (pending) {
            pending = false;
            print(pendingReceived, pendingElapsed);
        }
        show();
    }

private:
    // Whole calendar seconds since the header's first line, as of now.
    uint32_t elapsedSeconds() const {
        const uint32_t now = static_cast<uint32_t>(time(nullptr));
        return now > startTime ? now - startTime : 0;
    }
    void print(int64_t received, uint32_t elapsed) {
        if (kConsoleBlockSize - fill < ProgressLine::kMaxLength) {
            handOver();
        }
        fill += line.format(block + fill, received, announced, elapsed);
    }
    void show() {
        handOver();
        fflush(stdout);
    }

    const int64_t announced;
    const uint32_t startTime;
    const bool terminal;
    ProgressLine line;
    RedrawPacing pacing;
    bool pending = false;  // a point was passed over since the last drawn one
    int64_t pendingReceived = 0;
    uint32_t pendingElapsed = 0;
    size_t fill = 0;
    char block[kConsoleBlockSize];
};

// The URL's receive buffer as the body loop reads it: every refill comes
// after the progress lines printed so far have gone to standard output.
class BodySource {
public:
    BodySource(URL& url, ProgressPrinter& progress) : url(url), progress(progress) {}
    // Whether a byte is at hand, after a refill when the buffer is used up;
    // false at the end of the data.
    bool ready() {
        if (url.bytesBuffered() > 0) {
            return true;
        }
        progress.handOver();
        return url.refill();
    }
    int32_t readByte() {
        if (!ready()) {
            return -1;
        }
        const int32_t byte = static_cast<unsigned char>(*url.unread());
        url.take(1);
        return byte;
    }
    // Copies up to count bytes of the buffer to cursor on, moving it, and
    // returns how many: those at hand, at most count. Call it after ready().
    int64_t copy(char*& cursor, int64_t count) {
        const int32_t atHand = url.bytesBuffered();
        const int32_t span = count < atHand ? static_cast<int32_t>(count) : atHand;
        memcpy(cursor, url.unread(), static_cast<size_t>(span));
        url.take(span);
        cursor += span;
        return span;
    }

private:
    URL& url;
    ProgressPrinter& progress;
};

// Feeds chunks the framing up to the next chunk's data; returns the length
// of that data, or ChunkDecoder::kBodyEnd.
int64_t nextChunk(BodySource& source, ChunkDecoder& chunks) {
    int64_t next;
    while ((next = chunks.take(source.readByte())) == ChunkDecoder::kMoreFraming) {
    }
    return next;
}

// The bytes of a chunk that a chunked body of a length (a resumed range) has
// room for after received; the whole chunk when announced is 0.
int64_t withinLength(int64_t chunk, int64_t announced, int64_t received) {
    return announced > 0 && chunk > announced - received ? announced - received : chunk;
}

// The body loop, made once for each coding so that a plain body pays for no
// chunk test. It copies spans of the receive buffer that end where something
// else is due: the buffer is used up, the block is full, the progress line is
// due, or the body's framing has its say (a plain body's length, a chunk's
// end). length is the verdict's: what frames the body, 0 when nothing does.
template <bool kChunked>
BodyCopy copyBytes(RunState& run, int64_t length) {
    ProgressPrinter progress(length, run.startTime);
    BodySource source(*run.connectionUrl, progress);
    FileBlock file(run.outputFile);
    ChunkDecoder chunks;
    const ProgressPoints points(length);
    int64_t received = 0;
    // The bytes to take before the framing has its say: the rest of the
    // chunk, or of the announced length (a body without one runs to the end
    // of the data, and nothing after the length is read).
    int64_t left = kChunked            ? withinLength(nextChunk(source, chunks), length, received)
                   : length > received ? length - received
                                       : INT64_MAX;
    char* cursor = file.begin();
    bool written = true;
    while (left > 0 && source.ready()) {
        int64_t span = points.distance(received);
        span = left < span ? left : span;
        span = file.room(cursor) < span ? file.room(cursor) : span;
        const int64_t copied = source.copy(cursor, span);
        received += copied;
        left -= copied;
        // A span cut short by the end of the buffer ends before the next
        // point, the length and the chunk's end: none of them is due.
        written = file.writeIfFull(cursor);
        if (!written) {
            break;
        }
        if (kChunked && left == 0 && !points.atLength(received)) {
            // A chunked body with a length ends there, last chunk or not.
            left = withinLength(nextChunk(source, chunks), length, received);
        }
        if (points.due(received)) {
            // The whole announced length is shown only once it is on disk.
            const bool atLength = points.atLength(received);
            if (atLength) {
                written = file.write(cursor);
                if (!written) {
                    break;
                }
            }
            progress.point(received, atLength);
        }
    }
    // After a failed write the copy stops at once: the file holds a prefix of
    // the body, which a later run resumes.
    BodyCopy copy;
    copy.writeFailed = !(written && file.write(cursor));
    copy.bytesReceived = received;
    progress.finish();
    copy.lastChunkSeen = kChunked && chunks.endedAtLastChunk();
    return copy;
}

}  // namespace

BodyCopy copyBody(RunState& run, const Verdict& verdict) {
    return verdict.chunked ? copyBytes<true>(run, verdict.length)
                           : copyBytes<false>(run, verdict.length);
}
