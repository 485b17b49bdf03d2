#include "driver/body.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "driver/server_text.h"
#include "platform/socket.h"

namespace {

constexpr int64_t kProgressCadenceMask = 0xFF;  // a progress print every 256 bytes
constexpr size_t kFileBlockSize = 64 * 1024;
constexpr double kPercent = 100.0;
constexpr double kVersionThreshold = 1.1;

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

// Reads a chunk-size line into chunkRemaining; an empty or missing line
// gives 0. Only a line that starts with a digit and reads 0 is the last chunk.
void readChunkSize(RunState& run) {
    run.chunkRemaining = 0;
    run.lastChunkSeen = false;
    if (run.connectionUrl->readLine(run.responseLine) > 0) {
        run.chunkRemaining = parseHexCount(run.responseLine.text);
        run.lastChunkSeen = hexDigitValue(run.responseLine.text[0]) >= 0 && run.chunkRemaining == 0;
    }
}

void printProgress(const RunState& run) {
    uint32_t now = static_cast<uint32_t>(time(nullptr));
    printf("Progress: %" PRId64, run.bytesReceived);
    if (run.contentLength != 0) {
        double share =
            static_cast<double>(run.bytesReceived) / static_cast<double>(run.contentLength);
        printf("/%" PRId64 " bytes %.2f%%", run.contentLength, share * kPercent);
    }
    if (now > run.startTime) {
        uint64_t rate = static_cast<uint64_t>(run.bytesReceived) / (now - run.startTime);
        printf(" %" PRIu64 " cps", rate);
    }
    fputs("\t\t\r", stdout);
    fflush(stdout);
}

// The body's bytes on their way to the file: gathered here and written in
// large blocks, so that a byte costs a store and a compare.
class FileBlock {
public:
    explicit FileBlock(FILE* file) : file(file) {}
    ~FileBlock() { flush(); }
    void put(int32_t byte) {
        bytes[fill++] = static_cast<char>(byte);
        if (fill == kFileBlockSize) {
            flush();
        }
    }
    void flush() {
        fwrite(bytes, 1, fill, file);  // a failed write is not the transfer's failure
        fill = 0;
    }

private:
    FILE* file;
    size_t fill = 0;
    char bytes[kFileBlockSize];
};

// Reports a transfer that ended before its end; the socket error report, when
// there was one, already told why.
void reportIncomplete(RunState& run) {
    run.transferFailed = true;
    if (platform::sock_errno() == 0) {
        puts("Error: connection closed before completion");
    }
}

}  // namespace

int64_t parseHexCount(const char* text) {
    uint64_t value = 0;
    for (int32_t digit; (digit = hexDigitValue(*text)) >= 0; ++text) {
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    return static_cast<int64_t>(value);
}

void copyBody(RunState& run) {
    if (!run.bodyAccepted) {
        return;
    }
    URL& connection = *run.connectionUrl;
    bool chunked = run.chunkedMode != 0;
    if (chunked) {
        readChunkSize(run);
    }
    FileBlock file(run.outputFile);
    for (;;) {
        int32_t byte = connection.readByte();
        if (byte < 0 || (chunked && run.chunkRemaining <= 0)) {
            break;
        }
        file.put(byte);
        ++run.bytesReceived;
        if (chunked && --run.chunkRemaining == 0) {
            connection.readLine(run.responseLine);  // the line end after the data
            readChunkSize(run);
        }
        if ((run.bytesReceived & kProgressCadenceMask) == 0 ||
            run.bytesReceived == run.contentLength) {
            printProgress(run);
        }
    }
    putchar('\n');
    if (run.bytesReceived < run.contentLength || (chunked && !run.lastChunkSeen) || run.headerCut) {
        reportIncomplete(run);
    }
}

void printEndReports(RunState& run) {
    if (run.headerCut && !run.bodyAccepted) {
        reportIncomplete(run);
    }
    if (run.statusCode.at(0) != '2') {
        run.transferFailed = true;
        printServerLine("", "HTTP Error: " + run.statusCode + " " + run.reasonPhrase);
        while (run.connectionUrl->readLine(run.responseLine) > 0) {
            printServerLine("", run.responseLine);
        }
    }
    if (run.resumeMode != 0 && strtod(run.httpVersion.text, nullptr) < kVersionThreshold) {
        puts("Server does not support HTTP 1.1");
    }
    if (run.resumeMode != 0 && !run.bodyAccepted) {
        run.transferFailed = true;
        puts("Could not resume transfer");
    }
}
