// Fuzz target: the response side of a run driven by arbitrary peer bytes.
//
// Input: one byte of settings, then the bytes the peer sends. The settings
// byte chooses resume mode (bit 0: an output file of kExisting is already
// there), the most bytes one recv hands out (bits 1 to 3, from kPieceSizes),
// and whether the data ends in a clean close or a reset (bit 4).
//
// Each run goes the program's own way: the output file is opened, the request
// is sent to the fake socket layer, then the header loop, the body copy and
// the end reports run and the end step closes the file and picks the exit
// code. Each failed check aborts, which libFuzzer reports as a crash.
//
// Checked: the file holds what it held before plus exactly the body bytes
// taken, which are the peer bytes after the header block (decoded, when
// chunked, by a plain reference reader); a fresh file that took nothing is
// gone; the exit code is 0 exactly when no failure was reported; and the
// console holds no control byte the server could have chosen.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/body.h"
#include "driver/end_step.h"
#include "driver/output_file.h"
#include "driver/request.h"
#include "driver/response_header.h"
#include "driver/run_state.h"
#include "fake_socket.h"
#include "net/url.h"

namespace {

const char kUrl[] = "http://192.0.2.1/file";
const std::string kExisting = "0123456789";  // the partial file of a resume
const std::string kProgressEnd = "\t\t\r";
const char kClosedEarly[] = "Error: connection closed before completion";
constexpr int32_t kPieceSizes[] = {1024, 1, 2, 7, 255, 1000, 1023, 513};
constexpr uint8_t kResumeBit = 0x01;
constexpr uint32_t kPieceShift = 1;
constexpr uint8_t kPieceMask = 0x07;
constexpr uint8_t kResetBit = 0x10;
constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kFirstPrintable = 0x20;

std::string directory;
std::string outputPath;

void check(bool condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "check failed: %s\n", what);
        abort();
    }
}

bool readWhole(const std::string& path, std::string& content) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    content.clear();
    char block[4096];
    for (size_t n; (n = fread(block, 1, sizeof block, file)) > 0;) {
        content.append(block, n);
    }
    fclose(file);
    return true;
}

void writeWhole(const std::string& path, const std::string& content) {
    FILE* file = fopen(path.c_str(), "wb");
    check(file != nullptr && fwrite(content.data(), 1, content.size(), file) == content.size(),
          "the partial file is written");
    fclose(file);
}

void removeDirectory() {
    unlink(outputPath.c_str());
    unlink((directory + "/console").c_str());
    rmdir(directory.c_str());
}

// The peer bytes read as URL::readLine promises: lines up to a line feed,
// NUL bytes dropped, at most kMaxLineLength characters kept, CR and LF taken
// off the end; -1 when the data ended before any byte of a new line.
class Reference {
public:
    Reference(const uint8_t* data, size_t size) : data(data), size(size) {}

    int32_t readByte() { return position < size ? data[position++] : -1; }

    int32_t readLine(std::string& line) {
        line.clear();
        bool readAny = false;
        int32_t byte;
        while ((byte = readByte()) != -1 && byte != '\n') {
            readAny = true;
            if (byte != 0 && line.size() < static_cast<size_t>(URL::kMaxLineLength)) {
                line += static_cast<char>(byte);
            }
        }
        if (!readAny && byte == -1) {
            return -1;
        }
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
            line.pop_back();
        }
        return static_cast<int32_t>(line.size());
    }

    // The header block: true when the data ended inside it, after a line.
    bool skipHeader() {
        std::string line;
        int32_t linesRead = 0;
        int32_t result;
        while ((result = readLine(line)) > 0) {
            ++linesRead;
        }
        return result < 0 && linesRead > 0;
    }

    // The body as the copy must take it: everything to the end of the data,
    // or the chunked coding undone (RFC 9112, section 7.1) with the size
    // rules of parseHexCount's contract.
    std::string body(bool chunked) {
        if (!chunked) {
            return std::string(reinterpret_cast<const char*>(data) + position, size - position);
        }
        std::string decoded;
        int64_t remaining = chunkSize();
        for (int32_t byte; (byte = readByte()) >= 0 && remaining > 0;) {
            decoded += static_cast<char>(byte);
            if (--remaining == 0) {
                std::string lineEnd;
                readLine(lineEnd);
                remaining = chunkSize();
            }
        }
        return decoded;
    }

    // After body(true): whether the last size line read was the last chunk,
    // one that begins with a digit and reads 0.
    bool lastChunk = false;

private:
    static int32_t hexDigit(char ch) {
        if (ch >= '0' && ch <= '9') {
            return ch - '0';
        }
        if (ch >= 'a' && ch <= 'f') {
            return ch - 'a' + 10;
        }
        if (ch >= 'A' && ch <= 'F') {
            return ch - 'A' + 10;
        }
        return -1;
    }

    int64_t chunkSize() {
        std::string line;
        lastChunk = false;
        if (readLine(line) <= 0) {
            return 0;
        }
        uint64_t value = 0;
        for (size_t i = 0; i < line.size() && hexDigit(line[i]) >= 0; ++i) {
            value = value << 4 | static_cast<uint64_t>(hexDigit(line[i]));
        }
        lastChunk = hexDigit(line[0]) >= 0 && value == 0;
        int64_t signedValue;
        memcpy(&signedValue, &value, sizeof signedValue);
        return signedValue;
    }

    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

// The lines of text that are exactly `line`.
size_t linesEqual(const std::string& text, const std::string& line) {
    size_t count = 0;
    size_t from = 0;
    for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
        count += text.compare(from, end - from, line) == 0 ? 1 : 0;
    }
    return count;
}

// Server bytes reach the console only through the caret quoting, so the only
// control bytes left are the line feeds and the progress line's tabs and CR.
void checkConsole(const std::string& peer) {
    fflush(stdout);
    std::string console;
    check(readWhole(directory + "/console", console), "the console is read back");
    for (size_t i = 0; i < console.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(console[i]);
        if (byte == '\r') {
            check(i >= 2 && console.compare(i - 2, 3, kProgressEnd) == 0,
                  "a carriage return only ends a progress line");
        } else {
            check((byte >= kFirstPrintable && byte != kDelete) || byte == '\n' || byte == '\t',
                  "no control byte reaches the console unquoted");
        }
    }
    // The server may send a line of the same words as its error text, which
    // is printed as it comes: those lines do not count.
    size_t serverLines = 0;
    Reference lines(reinterpret_cast<const uint8_t*>(peer.data()), peer.size());
    for (std::string line; lines.readLine(line) >= 0;) {
        serverLines += line == kClosedEarly ? 1 : 0;
    }
    check(linesEqual(console, kClosedEarly) <= 1 + serverLines,
          "the incomplete transfer is reported at most once");
    // The next run's console starts empty.
    check(ftruncate(fileno(stdout), 0) == 0 && fseek(stdout, 0, SEEK_SET) == 0,
          "the console is emptied");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/response_fuzz-XXXXXX";
    check(mkdtemp(pattern.data()) != nullptr, "a temporary directory");
    directory = pattern;
    outputPath = directory + "/file";
    atexit(removeDirectory);
    // The program's console goes to a file there, read back after each run.
    check(freopen((directory + "/console").c_str(), "w+", stdout) != nullptr,
          "stdout goes to the console file");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool resume = (data[0] & kResumeBit) != 0;
    const int32_t pieceSize = kPieceSizes[(data[0] >> kPieceShift) & kPieceMask];
    const bool reset = (data[0] & kResetBit) != 0;
    const uint8_t* peer = data + 1;
    const size_t peerSize = size - 1;

    if (resume) {
        writeWhole(outputPath, kExisting);
    } else {
        unlink(outputPath.c_str());
    }
    fake::startRun(peer, peerSize, pieceSize, reset);

    RunState run;
    run.urlArgument = kUrl;
    run.outputName = outputPath.c_str();
    URL connection(run.urlArgument);
    check(connection.status == 0, "the address needs no lookup");
    run.connectionUrl = &connection;
    check(openOutputFile(run) == 0, "the output file opens");
    check(run.resumeMode == (resume ? 1 : 0), "resume mode follows the partial file");
    check(sendRequest(run) == 0, "the request goes out");
    readResponseHeader(run);
    copyBody(run);
    printEndReports(run);
    const int32_t exitCode = finishRun(run);

    Reference reference(peer, peerSize);
    const bool headerCut = reference.skipHeader();
    check(run.headerCut == headerCut, "the header is cut exactly when the data ends inside it");
    const std::string body =
        run.bodyAccepted ? reference.body(run.chunkedMode != 0) : std::string();
    check(run.bytesReceived == static_cast<int64_t>(body.size()),
          "bytesReceived counts the body bytes");

    std::string file;
    const bool exists = readWhole(outputPath, file);
    if (resume) {
        check(exists && file == kExisting + body, "the partial file gets the body appended");
    } else if (body.empty()) {
        check(!exists, "a fresh file that took nothing is removed");
    } else {
        check(exists && file == body, "the fresh file holds the body");
    }

    const bool failed = fake::errorReports() != 0 || run.headerCut ||
                        run.bytesReceived < run.contentLength || run.statusCode.at(0) != '2' ||
                        (resume && !run.bodyAccepted) ||
                        (run.bodyAccepted && run.chunkedMode != 0 && !reference.lastChunk);
    check(exitCode == (failed ? 1 : 0), "the exit code is 1 exactly when a failure was reported");
    checkConsole(std::string(reinterpret_cast<const char*>(peer), peerSize));
    return 0;
}
