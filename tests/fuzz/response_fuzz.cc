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
// Checked against a plain reference reader of the peer bytes. The pure parts
// first: the fields that the header loop recorded (addLine) against the
// block as the reference frames it (interim responses skipped, the status
// line the first line of the final response, the Transfer-Encoding list,
// every Content-Length item and Content-Range), and the verdict
// (judgeResponse) against the reference's own reading of the rules (expect).
// Then the check of the last byte after a resume's 416 that tells no length
// (the second connection reads on from the end of the last piece the first
// one took): a complete file exactly when its answer is that byte. Then the
// run as a whole: the file holds what it held before plus exactly the body
// bytes taken (up to the Content-Length or, for a resumed 206, the end of its
// range, chunked or not; or the chunked coding undone, a malformed size line
// or one past 63 bits ending it; nothing for a length of 0); a fresh file
// that took nothing is gone; the exit code is 0 exactly when no failure was
// reported (a range short of the file's end and a header past its limit
// included); the console holds no control byte the server could have chosen,
// reports lengths that differ when they refuse a body, shows as many lines of
// error text as the data holds up to its first empty line (within the
// Content-Length when there is one, none after a length of 0 or a 416 whose
// last byte was asked for), and ends with the one line of a resume of a
// complete file (a 416 for its length, a 200 of its size, or its last byte)
// when that is what the server said.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "chunk_size_reading.h"
#include "driver/body.h"
#include "driver/end_reports.h"
#include "driver/end_step.h"
#include "driver/last_byte_check.h"
#include "driver/outcome.h"
#include "driver/output_file.h"
#include "driver/request.h"
#include "driver/response_header.h"
#include "driver/run_state.h"
#include "driver/verdict.h"
#include "fake_socket.h"
#include "net/url.h"

namespace {

const char kUrl[] = "http://192.0.2.1/file";
const std::string kExisting = "0123456789";  // the partial file of a resume
const std::string kProgressEnd = "\t\t\r";
const char kClosedEarly[] = "Error: connection closed before completion";
const char kUnsupportedCoding[] = "Error: unsupported transfer coding";
const char kConflictingLengths[] = "Error: conflicting Content-Length values";
const std::string kAlreadyComplete = "Nothing to resume: the file is already complete\n";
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

// The peer bytes read as URL::readLine promises: a line ends at a line feed
// or at the end of the data (a clean close or a reset alike), whichever comes
// first; NUL bytes dropped, at most kMaxLineLength characters kept, the CRs
// at its end taken off; -1 when the data ended before any byte of a new
// line. So data that ends in a lone CR ends with an empty line.
class Reference {
public:
    Reference(const uint8_t* data, size_t size) : data(data), size(size) {}

    int32_t readByte() { return position < size ? data[position++] : -1; }

    int32_t readLine(std::string& line) {
        line.clear();
        bool readAny = false;
        for (int32_t byte; (byte = readByte()) != -1;) {
            readAny = true;
            if (byte == '\n') {
                break;
            }
            if (byte != 0 && line.size() < static_cast<size_t>(URL::kMaxLineLength)) {
                line += static_cast<char>(byte);
            }
        }
        if (!readAny) {
            return -1;
        }
        while (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        return static_cast<int32_t>(line.size());
    }

    enum class Coding { kNone, kChunked, kUnsupported };

    // What the header block says, as RFC 9110 and 9112 read it.
    struct Header {
        bool cut = false;     // the data ended inside it, after a line
        std::string code;     // of the final response's status line
        std::string version;  // of that line
        Coding coding = Coding::kNone;
        bool lengthSeen = false;      // a Content-Length item that is a number
        bool lengthsDiffer = false;   // two such items of different values
        bool lengthInvalid = false;   // an item that is not decimal digits below 2^63
        int64_t lastLength = 0;       // the last such item; 0 when there was none
        int64_t rangeStart = -1;      // of the last Content-Range "bytes N-"
        int64_t rangeEnd = -1;        // M of that "bytes N-M/L", L digits or "*", else -1
        int64_t rangeTotal = -1;      // L of it when M is there, -1 for "*"
        int64_t completeLength = -1;  // of the last Content-Range "bytes */N"
        bool tooLong = false;         // more than kMaxHeaderBytes went by before its end

        // The final response's first line starts "HTTP", any case.
        bool statusLine = false;
    };

    Header readHeader() {
        Header header;
        std::string line;
        bool statusNext = true;
        bool interim = false;
        int32_t lines = 0;
        std::vector<int64_t> lengths;
        int32_t result;
        while ((result = readLine(line)) >= 0) {
            if (position > static_cast<size_t>(kMaxHeaderBytes)) {
                header.tooLong = true;
                return header;
            }
            if (result == 0) {
                if (!interim) {
                    break;
                }
                interim = false;
                statusNext = true;
                continue;
            }
            ++lines;
            if (statusNext) {
                statusNext = false;
                header.statusLine = lowered(line.substr(0, 4)) == "http";
                header.code = statusCode(line);
                header.version = statusVersion(line);
                interim = header.code.size() == 3 && header.code[0] == '1' &&
                          isDigit(header.code[1]) && isDigit(header.code[2]) &&
                          header.code != "101";
                continue;
            }
            if (interim) {
                continue;
            }
            const std::string lower = lowered(line);
            if (lower.compare(0, 15, "content-length:") == 0) {
                // Every line counts, each a list of items that must be
                // numbers and agree; empty items do not count.
                const std::string list = line.substr(15);
                for (size_t from = 0;;) {
                    const size_t comma = list.find(',', from);
                    const std::string item = trimmed(list.substr(from, comma - from));
                    if (!item.empty()) {
                        size_t end = 0;
                        const int64_t value = digitsAt(item, end);
                        if (value >= 0 && end == item.size()) {
                            lengths.push_back(value);
                        } else {
                            header.lengthInvalid = true;
                        }
                    }
                    if (comma == std::string::npos) {
                        break;
                    }
                    from = comma + 1;
                }
            }
            if (lower.compare(0, 14, "content-range:") == 0) {
                header.rangeStart = rangeNumber(line.substr(14), false);
                header.rangeEnd = rangeEnd(line.substr(14), header.rangeTotal);
                header.completeLength = rangeNumber(line.substr(14), true);
            }
            const size_t colon = lower.find(':');
            if (colon != std::string::npos && lower.compare(0, colon, "transfer-encoding") == 0) {
                addCodings(header.coding, lower.substr(colon + 1));
            }
        }
        header.cut = result < 0 && lines > 0;
        for (int64_t value : lengths) {
            header.lengthsDiffer = header.lengthsDiffer || value != lengths.front();
        }
        header.lengthSeen = !lengths.empty();
        header.lastLength = lengths.empty() ? 0 : lengths.back();
        return header;
    }

    // The body as the copy must take it: up to `length` bytes when that is
    // above 0, else everything to the end of the data; or the chunked coding
    // undone (RFC 9112, section 7.1) with the size rules of the oracle's
    // reading, ending where the data of a chunk is not followed by an empty
    // line, or at `length` when that is above 0 (no framing read after it).
    std::string body(bool chunked, int64_t length) {
        if (!chunked) {
            size_t count = size - position;
            if (length > 0 && static_cast<uint64_t>(length) < count) {
                count = static_cast<size_t>(length);
            }
            return std::string(reinterpret_cast<const char*>(data) + position, count);
        }
        std::string decoded;
        const auto room = [&] {
            return length <= 0 || static_cast<int64_t>(decoded.size()) < length;
        };
        int64_t remaining = chunkSize();
        for (int32_t byte; remaining > 0 && room() && (byte = readByte()) >= 0;) {
            decoded += static_cast<char>(byte);
            if (--remaining == 0 && room()) {
                std::string lineEnd;
                remaining = readLine(lineEnd) == 0 ? chunkSize() : 0;
            }
        }
        return decoded;
    }

    // After body(true): whether the last size line read was the last chunk,
    // one that begins with a digit and reads 0.
    bool lastChunk = false;

    // Where the reading is: the bytes read so far.
    size_t consumed() const { return position; }

    // The first byte of a body, chunked or not; -1 when there is none.
    int32_t firstBodyByte(bool chunked) { return !chunked || chunkSize() > 0 ? readByte() : -1; }

    // The lines of an error text from here: the rest of the data, or only its
    // first `length` bytes when that is above 0, up to the first empty line.
    size_t errorLines(int64_t length) const {
        size_t count = size - position;
        if (length > 0 && static_cast<uint64_t>(length) < count) {
            count = static_cast<size_t>(length);
        }
        Reference text(data + position, count);
        size_t lines = 0;
        for (std::string line; text.readLine(line) > 0;) {
            ++lines;
        }
        return lines;
    }

private:
    static bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }
    static bool isSpace(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

    // text without the spaces and tabs around it.
    static std::string trimmed(const std::string& text) {
        const size_t first = text.find_first_not_of(" \t");
        if (first == std::string::npos) {
            return "";
        }
        return text.substr(first, text.find_last_not_of(" \t") - first + 1);
    }

    static std::string lowered(const std::string& text) {
        std::string lower = text;
        for (char& ch : lower) {
            ch = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
        }
        return lower;
    }

    // The code of a status line: after the first four characters ("HTTP",
    // any case) and the version, up to the next space or the end.
    static std::string statusCode(const std::string& line) {
        if (lowered(line.substr(0, 4)) != "http") {
            return "";
        }
        const std::string rest = line.substr(4);
        const size_t space = rest.find(' ');
        const std::string after = space == std::string::npos ? rest : rest.substr(space + 1);
        return after.substr(0, after.find(' '));
    }

    // The version of a status line: between its first four characters and
    // the first space after them, one '/' before it dropped; empty when no
    // space follows.
    static std::string statusVersion(const std::string& line) {
        if (lowered(line.substr(0, 4)) != "http") {
            return "";
        }
        const std::string rest = line.substr(4);
        const size_t space = rest.find(' ');
        const std::string version = space == std::string::npos ? "" : rest.substr(0, space);
        return !version.empty() && version[0] == '/' ? version.substr(1) : version;
    }

    // The decimal digits of value from i on, at least one, moving i past
    // them; -1 when there are none or they pass 2^63 - 1.
    static int64_t digitsAt(const std::string& value, size_t& i) {
        if (i >= value.size() || !isDigit(value[i])) {
            return -1;
        }
        uint64_t number = 0;
        for (; i < value.size() && isDigit(value[i]); ++i) {
            const uint64_t digit = static_cast<uint64_t>(value[i] - '0');
            if (number > (static_cast<uint64_t>(INT64_MAX) - digit) / 10) {
                return -1;
            }
            number = number * 10 + digit;
        }
        return static_cast<int64_t>(number);
    }

    // M of "bytes N-M/L" (white space and any case before "bytes "), L
    // digits or "*" and nothing after it but white space, else -1; N, M and
    // L below 2^63. L goes to total, -1 for "*" or without M.
    static int64_t rangeEnd(const std::string& value, int64_t& total) {
        total = -1;
        if (rangeNumber(value, false) < 0) {
            return -1;
        }
        size_t i = value.find('-') + 1;
        const int64_t number = digitsAt(value, i);
        if (number < 0 || i >= value.size() || value[i] != '/') {
            return -1;
        }
        ++i;
        int64_t length = -1;
        if (i < value.size() && value[i] == '*') {
            ++i;
        } else if ((length = digitsAt(value, i)) < 0) {
            return -1;
        }
        while (i < value.size() && isSpace(value[i])) {
            ++i;
        }
        if (i != value.size()) {
            return -1;
        }
        total = length;
        return number;
    }

    // "bytes N-" (N, or -1) or, when complete is set, "bytes */N" with only
    // white space after N (N, or -1); N below 2^63.
    static int64_t rangeNumber(const std::string& value, bool complete) {
        size_t i = 0;
        while (i < value.size() && isSpace(value[i])) {
            ++i;
        }
        if (lowered(value.substr(i, 6)) != "bytes ") {
            return -1;
        }
        i += 6;
        if (complete) {
            if (value.compare(i, 2, "*/") != 0) {
                return -1;
            }
            i += 2;
        }
        const int64_t number = digitsAt(value, i);
        if (number < 0) {
            return -1;
        }
        if (!complete) {
            return i < value.size() && value[i] == '-' ? number : -1;
        }
        while (i < value.size() && isSpace(value[i])) {
            ++i;
        }
        return i == value.size() ? number : -1;
    }

    // Items of a lower-cased list value: identity, then chunked; else
    // unsupported.
    static void addCodings(Coding& coding, const std::string& list) {
        size_t from = 0;
        while (from <= list.size()) {
            size_t comma = list.find(',', from);
            if (comma == std::string::npos) {
                comma = list.size();
            }
            std::string item = list.substr(from, comma - from);
            while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
                item.pop_back();
            }
            item.erase(0, item.find_first_not_of(" \t") == std::string::npos
                              ? item.size()
                              : item.find_first_not_of(" \t"));
            if (item == "chunked" && coding != Coding::kUnsupported) {
                coding = Coding::kChunked;
            } else if (item == "identity" && coding == Coding::kNone) {
            } else if (!item.empty()) {
                coding = Coding::kUnsupported;
            }
            from = comma + 1;
        }
    }

    int64_t chunkSize() {
        std::string line;
        lastChunk = false;
        if (readLine(line) <= 0) {
            return 0;
        }
        // Past 2^63 - 1 the size is -1, and the body ends as a cut one.
        const int64_t value = oracle::chunkSize(line);
        lastChunk = value == 0 && oracle::beginsWithHexDigit(line);
        return value;
    }

    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

// What the header means for the run, read from the rules as they are written
// (RFC 9110 and 9112 and the resume rules), apart from judgeResponse.
struct Expected {
    bool taken = false;      // the body is copied
    bool empty = false;      // a length of 0 that is there: an empty body or error text
    bool complete = false;   // a resume of a file that is whole
    bool noContent = false;  // a fresh download's 204
    bool lastByte = false;   // a resume's 416 without its length: the last byte is asked for
    int64_t length = 0;      // what frames the body or the error text
    bool chunked = false;
    bool rangeShort = false;  // a resumed range that ends before the file does
    bool tooLong = false;
    bool codingRefused = false;
    bool lengthInvalid = false;
    bool lengthRefused = false;
    bool cut = false;
    bool httpError = false;
    bool oldVersion = false;
    bool resumeRefused = false;
};

Expected expect(const Reference::Header& header, bool resume, int64_t existing) {
    Expected e;
    if (header.tooLong) {
        e.tooLong = true;
        return e;
    }
    const bool plain = header.coding == Reference::Coding::kNone;
    e.chunked = header.coding == Reference::Coding::kChunked;
    // Neither a coding nor a 204 leave the length a say in the body, and
    // lengths that differ or are no number frame nothing.
    const bool framed = header.lengthSeen && plain && header.code != "204" &&
                        !header.lengthsDiffer && !header.lengthInvalid;
    if (framed) {
        e.length = header.lastLength;
        e.empty = header.lastLength == 0;
    }
    // A 416 for the file's length or a 200 of its size: the file is whole.
    e.complete = resume && !header.cut &&
                 ((header.code == "416" && header.completeLength == existing) ||
                  (header.code == "200" && framed && e.length == existing));
    if (e.complete) {
        e.empty = false;
        return e;
    }
    // A resume takes a 206 that continues the file, agrees with itself and
    // with its length.
    bool wanted = header.code == "200";
    int64_t rangeLength = 0;
    if (resume) {
        wanted = header.code == "206" && header.rangeStart == existing &&
                 header.rangeEnd >= header.rangeStart &&
                 (header.rangeTotal < 0 || header.rangeEnd < header.rangeTotal);
        rangeLength = wanted ? header.rangeEnd - header.rangeStart + 1 : 0;
        wanted = wanted && (!framed || header.lastLength == rangeLength);
    }
    e.codingRefused = wanted && header.coding == Reference::Coding::kUnsupported;
    e.lengthInvalid = wanted && plain && header.lengthInvalid;
    e.lengthRefused = wanted && plain && header.lengthsDiffer && !header.lengthInvalid;
    e.taken = wanted && !e.codingRefused && !e.lengthInvalid && !e.lengthRefused;
    // A resumed 206, chunked or not, is as long as its range.
    if (e.taken && resume) {
        e.length = rangeLength;
        e.rangeShort = header.rangeTotal >= 0 && header.rangeEnd < header.rangeTotal - 1;
    }
    e.noContent = !resume && header.code == "204";
    e.lastByte =
        resume && !e.taken && !header.cut && header.code == "416" && header.completeLength < 0;
    // Without a status line there is no answer: a header that never came.
    e.cut = header.cut || !header.statusLine;
    e.httpError = header.statusLine && (resume ? header.code.empty() || header.code[0] != '2'
                                               : header.code != "200" && header.code != "204");
    e.oldVersion = header.statusLine && resume && strtod(header.version.c_str(), nullptr) < 1.1;
    e.resumeRefused = resume && !e.taken;
    return e;
}

// Whether a header answers a request for the last byte of a file of
// `existing` bytes with exactly that byte of a resource of that size.
bool answersLastByte(const Reference::Header& header, int64_t existing) {
    const bool lengthFits =
        header.coding == Reference::Coding::kChunked ||
        (header.coding == Reference::Coding::kNone && !header.lengthInvalid &&
         !header.lengthsDiffer && (!header.lengthSeen || header.lastLength == 1));
    return !header.cut && !header.tooLong && header.code == "206" &&
           header.rangeStart == existing - 1 && header.rangeEnd == existing - 1 &&
           header.rangeTotal == existing && lengthFits;
}

// The lines of text after the first one that starts with `prefix`; 0 when
// none does.
size_t linesAfter(const std::string& text, const std::string& prefix) {
    size_t from = 0;
    while (from < text.size() && text.compare(from, prefix.size(), prefix) != 0) {
        const size_t end = text.find('\n', from);
        from = end == std::string::npos ? text.size() : end + 1;
    }
    size_t count = 0;
    for (size_t end = text.find('\n', from); end != std::string::npos;
         end = text.find('\n', end + 1)) {
        ++count;
    }
    return count > 0 ? count - 1 : 0;
}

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
    check(!connection.resolveFailed, "the address needs no lookup");
    run.connectionUrl = &connection;
    RunRecord record;
    record.open = openOutputFile(run);
    check(record.open == Step::kDone, "the output file opens");
    check(run.resumeMode == (resume ? 1 : 0), "resume mode follows the partial file");
    record.send = sendRequest(run);
    check(record.send == Step::kDone, "the request goes out");
    const Verdict verdict = readResponseHeader(run);
    record.verdict = checkLastByte(run, verdict);
    const Verdict& judged = record.verdict;
    if (judged.body == Verdict::Body::kTake) {
        record.copy = copyBody(run, judged);
    }
    printEndReports(run, judged, record.copy);
    record.receiveFailed = connection.receiveFailed;
    finishRun(run, record);
    const int32_t exitCode = ::exitCode(runOutcome(record));

    Reference reference(peer, peerSize);
    const Reference::Header header = reference.readHeader();
    const int64_t existing = resume ? static_cast<int64_t>(kExisting.size()) : 0;

    // The fields, as the reference frames the block.
    const ResponseFields& fields = run.response;
    check(fields.cut == header.cut, "the header is cut exactly when the data ends inside it");
    check(fields.statusLine == header.statusLine,
          "a status line is the final response's first line starting HTTP");
    check(header.code == fields.statusCode.text && header.version == fields.httpVersion.text,
          "the status and version are the final response's first line's");
    const Reference::Coding coding = fields.coding == Coding::kNone ? Reference::Coding::kNone
                                     : fields.coding == Coding::kChunked
                                         ? Reference::Coding::kChunked
                                         : Reference::Coding::kUnsupported;
    check(coding == header.coding, "chunked is the list's last and only coding");
    check(fields.tooLong == header.tooLong, "a header past the limit is too long");
    check(header.tooLong || (fields.lengthSeen == header.lengthSeen &&
                             fields.lengthsDiffer == header.lengthsDiffer &&
                             fields.lengthInvalid == header.lengthInvalid &&
                             fields.contentLength == header.lastLength),
          "every Content-Length item is read, whether one is no number, and whether they differ");
    check(header.tooLong ||
              (fields.rangeStart == header.rangeStart && fields.rangeLast == header.rangeEnd &&
               fields.rangeTotal == header.rangeTotal &&
               fields.completeLength == header.completeLength),
          "the positions and total of the last Content-Range");

    // The verdict, as the reference reads the rules.
    const Expected expected = expect(header, resume, existing);
    const Verdict::Body kind = expected.taken && expected.empty ? Verdict::Body::kEmpty
                               : expected.taken                 ? Verdict::Body::kTake
                               : expected.complete              ? Verdict::Body::kComplete
                               : expected.noContent             ? Verdict::Body::kNoContent
                               : expected.lastByte              ? Verdict::Body::kLastByte
                                                                : Verdict::Body::kRefused;
    check(verdict.body == kind, "the body is taken as the status says");
    check(verdict.headerTooLong == expected.tooLong, "a header past the limit is reported");
    check(verdict.codingRefused == expected.codingRefused,
          "an unknown coding refuses a body that would be taken");
    check(verdict.lengthInvalid == expected.lengthInvalid,
          "a length that is no number refuses a body that would be taken without a coding");
    check(verdict.lengthsConflict == expected.lengthRefused,
          "lengths that differ refuse a body that would be taken without a coding");
    check(verdict.length == expected.length && verdict.chunked == expected.chunked &&
              verdict.empty == expected.empty && verdict.rangeShort == expected.rangeShort,
          "Content-Length is read, ignored with a coding, a 204 or values that differ or are "
          "no number, 0 is an empty body, and a resumed 206 is as long as its range");
    check(verdict.headerCut == expected.cut && verdict.httpError == expected.httpError &&
              verdict.oldVersion == expected.oldVersion &&
              verdict.resumeRefused == expected.resumeRefused,
          "a cut header, an HTTP error, an old version and a refused resume are reported");
    // The check of the last byte: the second connection of the fake socket
    // layer goes on from the end of the last piece the first one took, and
    // asks for the last byte of kExisting.
    bool lastByteMatches = false;
    if (expected.lastByte) {
        const size_t piece = static_cast<size_t>(pieceSize);
        const size_t taken = (reference.consumed() + piece - 1) / piece * piece;
        const size_t from = taken < peerSize ? taken : peerSize;
        Reference second(peer + from, peerSize - from);
        const Reference::Header answer = second.readHeader();
        lastByteMatches = answersLastByte(answer, existing) &&
                          second.firstBodyByte(answer.coding == Reference::Coding::kChunked) ==
                              static_cast<unsigned char>(kExisting.back());
    }
    check(judged.body == (lastByteMatches     ? Verdict::Body::kComplete
                          : expected.lastByte ? Verdict::Body::kRefused
                                              : verdict.body),
          "the file is complete exactly when the second answer is its last byte");

    // The run as a whole.
    const bool taken = expected.taken;
    const bool complete = expected.complete || lastByteMatches;
    const int64_t length = expected.length;
    const bool refused = expected.codingRefused || expected.lengthRefused || expected.lengthInvalid;
    const std::string body =
        taken && !expected.empty ? reference.body(expected.chunked, length) : "";
    check(record.copy.bytesReceived == static_cast<int64_t>(body.size()),
          "bytesReceived counts the body bytes");

    // A complete file is a success unless a receive failed on the way to
    // its header's end (data that ends in a reset right after a lone CR).
    const bool failed =
        fake::errorReports() != 0 ||
        (!complete &&
         (expected.cut || static_cast<int64_t>(body.size()) < length || expected.httpError ||
          expected.resumeRefused || refused || expected.tooLong || expected.rangeShort ||
          (taken && expected.chunked && length == 0 && !reference.lastChunk)));
    check(exitCode == (failed ? 1 : 0), "the exit code is 1 exactly when a failure was reported");

    std::string file;
    const bool exists = readWhole(outputPath, file);
    if (resume) {
        check(exists && file == kExisting + body, "the partial file gets the body appended");
    } else if (body.empty() && (failed || !taken)) {
        check(!exists, "a fresh file that took nothing is removed");
    } else {
        check(exists && file == body, "the fresh file holds the body, an empty one included");
    }
    fflush(stdout);
    std::string console;
    check(readWhole(directory + "/console", console), "the console is read back");
    const bool endsComplete = console.size() >= kAlreadyComplete.size() &&
                              console.compare(console.size() - kAlreadyComplete.size(),
                                              kAlreadyComplete.size(), kAlreadyComplete) == 0;
    check(!complete || endsComplete, "a complete file ends the console with its one line");
    check(!expected.codingRefused || linesEqual(console, kUnsupportedCoding) >= 1,
          "a refused coding is reported");
    check(!expected.lengthRefused || linesEqual(console, kConflictingLengths) >= 1,
          "lengths that differ are reported when they refuse a body");
    if (expected.httpError && !lastByteMatches && fake::errorReports() == 0) {
        // After "HTTP Error: ": the error text, bounded by a length, then the
        // version and resume reports.
        const size_t reports = (expected.oldVersion ? 1 : 0) + (resume ? 1 : 0);
        // No text after a length of 0, nor after a 416 whose last-byte check
        // did not match.
        const size_t text = expected.empty || expected.lastByte ? 0 : reference.errorLines(length);
        check(linesAfter(console, "HTTP Error: ") == text + reports,
              "the error text ends at its first empty line, the data's end or its length");
    }
    checkConsole(std::string(reinterpret_cast<const char*>(peer), peerSize));
    return 0;
}
