// Fuzz target: whole runs against a server whose story the input tells.
//
// The input is read as a story (structure-aware): what the local file holds
// (nothing, an empty file, or the first bytes of the resource, its last byte
// perhaps not the resource's), the resource the server holds, what it answers
// (the whole resource, a resume's range, a 416 with or without its total, an
// error with its text, a 204, no status line at all), how it frames the body (a
// Content-Length, chunked, to the end of the data, lengths that differ or are
// no number, a coding we cannot undo), interim responses and lines that mean
// nothing before it, redirects before it (the run follows them, -L, each on a
// new connection; the typed URL's credentials go only to its origin), a header
// padded to around kMaxHeaderBytes, bytes after the message, where the data is
// cut and whether it ends in a close or a reset, and the most bytes one recv
// hands out. The harness writes the server's bytes from the story, runs the
// program's phases on the in-memory socket layer, and checks the exit code, the
// console and the file against what the story says must hold: the requests and
// the hops, in their order; which reports are printed, in their order, and
// which are not; the file holds what it held plus exactly the body bytes that
// arrived; the exit code is 0 exactly when nothing failed. Each failed check
// aborts, which libFuzzer reports as a crash.
//
// The expectations are stated from the server's side of the story, not read
// from the fields or the verdict: the program's judgement is never consulted.
// An input that starts with kFreeForm is server bytes as they come instead,
// for the parsers' sake (runFreeForm).
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/error_text.h"
#include "driver/outcome.h"
#include "driver/response_fields.h"
#include "driver/run_state.h"
#include "driver/transfer.h"
#include "fake_socket.h"
#include "net/url.h"

namespace {

const char kUrl[] = "http://192.0.2.1/file";
const char kTunnelledUrl[] = "https://192.0.2.1/file";
const char kUserInfo[] = "user:secret@";  // put before the host of the typed URL
const char kProxyUrl[] = "http://192.0.2.1:3128";
const char kClosedEarly[] = "Error: connection closed before completion";
const char kAlreadyComplete[] = "Nothing to resume: the file is already complete";
const char kTooLong[] = "Error: response header too long";
const char kUnsupportedCoding[] = "Error: unsupported transfer coding";
const char kInvalidLength[] = "Error: invalid Content-Length value";
const char kConflictingLengths[] = "Error: conflicting Content-Length values";
const char kOldServer[] = "Server does not support HTTP 1.1";
const char kNotResumed[] = "Could not resume transfer";
const char kHttpError[] = "HTTP Error: ";
const char kTextLeftOut[] = "(the rest of the error text is left out)";
const std::string kProgressEnd = "\t\t\r";
constexpr int32_t kPieceSizes[] = {1024, 1, 2, 7, 255, 1000, 1023, 513};
constexpr size_t kMaxResource = 700;  // past two progress points and a few pieces
constexpr size_t kNowhere = std::string::npos;
constexpr size_t kPadLength = 300000;  // of a line that pads a header: past URL::kMaxLineLength
constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kFirstPrintable = 0x20;
constexpr uint8_t kFreeForm = 0xFF;  // a first byte that asks for a free-form run

std::string directory;
std::string outputPath;

// What a failed check prints after its text: the story's bytes and what
// the run showed.
std::string context;

void check(bool condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "check failed: %s\n%s\n", what, context.c_str());
        abort();
    }
}

// text with its control bytes and those from 0x7F up written as \xNN.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        const unsigned char byte = static_cast<unsigned char>(ch);
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02X", byte);
        out += byte == '\n'                  ? std::string("\\n\n")
               : byte < 0x20 || byte >= 0x7F ? hex
                                             : std::string(1, ch);
    }
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += "  [" + line + "]\n";
    }
    return text;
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
          "the local file is written");
    fclose(file);
}

void removeDirectory() {
    unlink(outputPath.c_str());
    unlink((directory + "/console").c_str());
    rmdir(directory.c_str());
}

// The input, drawn from as a story: each draw takes a byte; once the input is
// used up every draw gives 0, the plainest choice.
class Draw {
public:
    Draw(const uint8_t* data, size_t size) : data(data), size(size) {}

    // A number below n (0 for n of 1 or less).
    uint32_t below(uint32_t n) {
        if (n <= 1 || at >= size) {
            return 0;
        }
        return data[at++] % n;
    }
    // A number below n from two bytes.
    uint32_t wide(uint32_t n) { return (below(256) * 256 + below(256)) % (n < 1 ? 1 : n); }
    // True once in n draws; false once the input is used up.
    bool rare(uint32_t n) { return n > 1 && below(n) == n - 1; }
    // One of the texts.
    template <size_t kCount>
    const char* oneOf(const char* const (&texts)[kCount]) {
        return texts[below(kCount)];
    }
    // Up to most bytes as they come.
    std::string bytes(size_t most) {
        std::string text;
        for (size_t count = below(static_cast<uint32_t>(most + 1)); count > 0 && at < size;
             --count) {
            text += static_cast<char>(data[at++]);
        }
        return text;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

// The server's bytes, written part by part, with where the parts begin.
struct Wire {
    std::string bytes;
    size_t headerStart = 0;  // where the final response's header block begins
    size_t headerEnd = 0;    // after the final response's empty line
    size_t blankLine = 0;    // where that empty line begins
    size_t headerSize = 0;   // bytes of the header block, interim responses included
    // Where each body byte the program must take stands, in order, and what
    // ends the body.
    std::vector<size_t> bodyAt;
    enum class End { kAtLength, kAtLastChunk, kAtDataEnd } bodyEnd = End::kAtLength;
    bool lengthPastBody = false;  // the length told is more than the server sends
    // Where the last chunk's size line begins, for a chunked body that ends
    // at its last chunk.
    size_t lastChunkAt = kNowhere;
    // Where the program has read all it needs when every byte came; kNowhere
    // when it reads to the end of the data.
    size_t stopAt = kNowhere;
    // The error text the program reads: from textAt up to textEnd.
    size_t textAt = kNowhere;
    size_t textEnd = kNowhere;
    // Where the peer waits for the program's next request (after a proxy's
    // answer that opens a tunnel): no piece runs across them.
    std::vector<size_t> pauses;
    size_t pieceOrigin = 0;  // where the connection's pieces are counted from
    // The requests the program sends, by their method, in order: each goes
    // once the data reaches past byte `after` (-1: at once).
    struct Request {
        std::string method;
        int64_t after;
    };
    std::vector<Request> requests;
    // Each redirect before the answer: the URL its hop line names, whether
    // that is of the typed URL's origin, and the request that follows it (of
    // `requests`), which the hop line comes just before.
    struct Redirect {
        std::string url;
        bool typedOrigin;
        size_t request;
    };
    std::vector<Redirect> redirects;
};

std::string lineEnd(Draw& draw) {
    return draw.rare(4) ? "\n" : "\r\n";
}

// A field name in one of the cases a server may write it.
std::string named(Draw& draw, const char* name) {
    std::string text = name;
    const uint32_t form = draw.below(4);
    for (char& ch : text) {
        if (form == 2 && ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch - 'A' + 'a');
        } else if (form == 3 && ch >= 'a' && ch <= 'z') {
            ch = static_cast<char>(ch - 'a' + 'A');
        }
    }
    const char* const spaces[] = {" ", " ", "", "\t ", "  "};
    return text + ":" + draw.oneOf(spaces);
}

// A header line that means nothing to the program: a name of its own, and a
// value of any bytes but a line feed.
std::string noiseLine(Draw& draw) {
    std::string value = draw.bytes(24);
    for (char& ch : value) {
        ch = ch == '\n' ? ' ' : ch;
    }
    const char* const names[] = {
        "X-Note",        "Server", "X-Content-Length", "Content-Lengths", "X-Transfer-Encoding",
        "Content-Rangex"};
    return std::string(draw.oneOf(names)) + ": " + value;
}

// The decimal form of n, with leading zeros now and then.
std::string decimal(Draw& draw, uint64_t n) {
    return (draw.rare(8) ? "00" : "") + std::to_string(n);
}

// How the server frames a body.
enum class Framing {
    kLength,     // a Content-Length of its size
    kToTheEnd,   // nothing: the body is the data to its end
    kChunked,    // Transfer-Encoding: chunked
    kDiffer,     // two Content-Length values, the size and another
    kInvalid,    // a Content-Length item that is no number
    kUnknown,    // a coding the program cannot undo
    kLengthOff,  // a Content-Length of another size
};

// The Content-Length lines of a body of size bytes: its size, once or
// repeated (within one line or over several), or as the framing says.
void addLengthLines(Draw& draw, std::vector<std::string>& lines, Framing framing, uint64_t size) {
    const std::string name = named(draw, "Content-Length");
    switch (framing) {
        case Framing::kLength:
            lines.push_back(name + decimal(draw, size) +
                            (draw.rare(4) ? ", " + std::to_string(size) : ""));
            if (draw.rare(4)) {
                lines.push_back(name + std::to_string(size) + ",");
            }
            return;
        case Framing::kLengthOff:
            lines.push_back(name + std::to_string(size + 1 + draw.below(3)));
            return;
        case Framing::kDiffer: {
            const std::string other = std::to_string(size + 1 + draw.below(5));
            const bool oneLine = draw.rare(2);
            const bool otherFirst = draw.rare(2);
            const std::string first = otherFirst ? other : std::to_string(size);
            const std::string second = otherFirst ? std::to_string(size) : other;
            if (oneLine) {
                lines.push_back(name + first + ", " + second);
            } else {
                lines.push_back(name + first);
                lines.push_back(name + second);
            }
            return;
        }
        case Framing::kInvalid: {
            const char* const forms[] = {"+", "-", "x", " 5", "0x", ";", "99999999999999999999"};
            const uint32_t form = draw.below(7);
            const std::string number = std::to_string(size);
            std::string item = form == 0 || form == 1 ? forms[form] + number
                               : form == 4            ? forms[form] + number
                               : form == 6            ? forms[form]
                                                      : number + forms[form];
            lines.push_back(name + (draw.rare(2) ? number + ", " + item : item));
            return;
        }
        default:
            if ((framing == Framing::kChunked || framing == Framing::kUnknown) && draw.rare(3)) {
                // A coding decides where the body ends: a length beside it,
                // right or not, frames nothing.
                lines.push_back(name + std::to_string(size + draw.below(3)));
            }
            return;
    }
}

void addCodingLines(Draw& draw, std::vector<std::string>& lines, Framing framing) {
    const std::string name = named(draw, "Transfer-Encoding");
    if (framing == Framing::kChunked) {
        const char* const lists[] = {"chunked", "identity, chunked", "Chunked",
                                     "identity,,chunked"};
        lines.push_back(name + draw.oneOf(lists));
        if (draw.rare(4)) {
            lines.push_back(name + "chunked");
        }
    } else if (framing == Framing::kUnknown) {
        const char* const lists[] = {"gzip", "gzip, chunked", "chunked, identity", "chunked, gzip",
                                     "chunkedx"};
        lines.push_back(name + draw.oneOf(lists));
    } else if (draw.rare(6)) {
        lines.push_back(name + "identity");
    }
}

// Writes the header block: interim responses first now and then, the status
// line, the lines given among lines that mean nothing, and its end. padTo,
// when above 0, pads the block with lines that mean nothing to that many
// bytes, interim responses included.
void writeHeader(Draw& draw, Wire& wire, const std::string& statusLine,
                 std::vector<std::string> lines, size_t padTo) {
    const size_t start = wire.bytes.size();
    wire.headerStart = start;
    for (uint32_t interim = draw.rare(3) ? 1 + draw.below(2) : 0; interim > 0; --interim) {
        const char* const codes[] = {"100 Continue", "103 Early Hints", "102"};
        wire.bytes += std::string("HTTP/1.1 ") + draw.oneOf(codes) + lineEnd(draw);
        // What an interim response says of a length, a range or a coding
        // counts for nothing.
        const char* const fields[] = {"Content-Length: 3", "Content-Range: bytes */1",
                                      "Transfer-Encoding: gzip", "X-Note: 1"};
        if (draw.rare(2)) {
            wire.bytes += std::string(draw.oneOf(fields)) + lineEnd(draw);
        }
        wire.bytes += lineEnd(draw);
    }
    if (!statusLine.empty()) {
        wire.bytes += statusLine + lineEnd(draw);
    }
    for (const std::string& line : lines) {
        if (draw.rare(4)) {
            wire.bytes += noiseLine(draw) + lineEnd(draw);
        }
        wire.bytes += line + lineEnd(draw);
    }
    if (padTo > 0) {
        // "X-Pad: " and CR LF around each pad line of at most kPadLength
        // bytes, past what readLine keeps of a line (its rest counts towards
        // the limit all the same); the last one tops the block up to its size
        // with its empty line.
        const size_t framing = 9;
        while (wire.bytes.size() - start + 2 < padTo) {
            const size_t room = padTo - (wire.bytes.size() - start) - 2;
            const size_t value = room > kPadLength + 2 * framing ? kPadLength : room - framing;
            wire.bytes += "X-Pad: " + std::string(value, 'a') + "\r\n";
        }
    }
    wire.blankLine = wire.bytes.size();
    wire.bytes += padTo > 0 ? "\r\n" : lineEnd(draw);
    wire.headerEnd = wire.bytes.size();
    wire.headerSize = wire.headerEnd - start;
}

// Writes body as framing says, recording where its bytes stand. A chunked
// body, or one to the end of the data, ends at its size when withLength is
// set (a resumed range: the program stops at its end), else at its last
// chunk or at the end of the data.
void writeBody(Draw& draw, Wire& wire, const std::string& body, Framing framing, bool withLength) {
    if (framing != Framing::kChunked) {
        for (size_t i = 0; i < body.size(); ++i) {
            wire.bodyAt.push_back(wire.bytes.size() + i);
        }
        wire.bytes += body;
        const bool toTheEnd = framing == Framing::kToTheEnd && !withLength;
        wire.bodyEnd = toTheEnd ? Wire::End::kAtDataEnd : Wire::End::kAtLength;
        wire.stopAt = toTheEnd ? kNowhere : wire.bytes.size();
        return;
    }
    wire.bodyEnd = withLength ? Wire::End::kAtLength : Wire::End::kAtLastChunk;
    if (body.empty()) {
        wire.bodyEnd = Wire::End::kAtLastChunk;
    }
    for (size_t i = 0; i < body.size();) {
        const size_t left = body.size() - i;
        const size_t size = draw.rare(2) ? left : 1 + draw.below(left < 300 ? left : 300);
        char digits[24];
        if (draw.rare(2)) {
            snprintf(digits, sizeof digits, "%zX", size);
        } else {
            snprintf(digits, sizeof digits, "%zx", size);
        }
        const char* const after[] = {"", "", " \t", ";name=value", "; x"};
        wire.bytes += std::string(digits) + draw.oneOf(after) + lineEnd(draw);
        for (size_t k = 0; k < size; ++k) {
            wire.bodyAt.push_back(wire.bytes.size() + k);
        }
        wire.bytes += body.substr(i, size) + lineEnd(draw);
        i += size;
    }
    if (withLength && !body.empty()) {
        wire.stopAt = wire.bodyAt.back() + 1;
    }
    wire.lastChunkAt = wire.bytes.size();
    const char* const last[] = {"0", "000", "0;name=value", "0 "};
    wire.bytes += std::string(draw.oneOf(last)) + "\r\n";
    if (!withLength || body.empty()) {
        wire.stopAt = wire.bytes.size();
    }
    if (draw.rare(3)) {
        wire.bytes += "X-Trailer: 1\r\n";
    }
    wire.bytes += "\r\n";
}

// An error text: lines of lower-case words (so that no line of it reads as a
// report or an echoed header line), now and then an empty line with more
// after it.
std::string errorText(Draw& draw) {
    std::string text;
    for (uint32_t lines = draw.below(4); lines > 0; --lines) {
        const char* const words[] = {"not found",    "gone",        "try again",
                                     "no such file", "bad request", "moved"};
        text += std::string(draw.oneOf(words)) + (draw.rare(2) ? "\n" : "\r\n");
        if (draw.rare(4)) {
            text += draw.rare(2) ? "\n" : "\r\n";
        }
    }
    return text;
}

// An error text near the bound of what the program shows, or well past it,
// now and then with an empty line near that bound.
std::string floodText(Draw& draw) {
    const size_t bound = static_cast<size_t>(kMaxErrorTextBytes);
    const size_t target = draw.rare(4) ? 2 * bound : bound - 4 + draw.below(9);
    const char* const words[] = {"gone\n", "no such file\r\n", "x\n"};
    const std::string word = draw.oneOf(words);
    std::string text;
    while (text.size() < target) {
        text += word;
    }
    text.resize(target);
    if (draw.rare(4)) {
        const size_t at = target - 1 - draw.below(8);
        text[at] = '\n';
        text[at - 1] = '\n';
    }
    return text;
}

// What must hold of the run, from the story.
struct Expected {
    // The reports after the header, in their order, for data that ends in
    // a clean close: server text lines among them as the console shows them.
    std::vector<std::string> reports;
    bool bodyTaken = false;   // the body goes to the file
    bool rangeShort = false;  // a taken range that ends short of the resource
    bool fileWhole = false;   // the server said the file is already whole
    // The file is whole only when its last byte's answer came to that byte
    // (Wire::stopAt); else these are the reports.
    bool byLastByte = false;
    std::vector<std::string> withoutLastByte;
};

// The whole story: the server's bytes, and what must hold.
struct Story {
    std::string local;        // the local file's bytes before the run
    bool localThere = false;  // a local file is there (empty or not)
    std::string resource;
    Wire wire;
    Expected expected;
    bool tunnel = false;  // through a proxy's tunnel: its answer comes first
    // The typed URL holds user-info (kUserInfo), whose credentials go only
    // to its own origin.
    bool credentials = false;
    bool old = false;  // the server's version is below 1.1
    int32_t pieceSize = 1024;
    size_t cut = 0;  // the data ends after this many bytes
    bool reset = false;
    // The run must read past cut to finish: the end of the data is met.
    bool endMet() const { return wire.stopAt == kNowhere || cut < wire.stopAt; }
    // The header block reads whole: the data reaches its empty line.
    bool headerWhole() const { return cut > wire.blankLine; }
};

const char* statusText(Draw& draw, const char* code, const char* reason, bool old) {
    static std::string line;
    line = std::string(draw.rare(8) ? "http/" : "HTTP/") + (old ? "1.0 " : "1.1 ") + code;
    if (*reason != '\0' || draw.rare(2)) {
        line += std::string(" ") + reason;
    }
    return line.c_str();
}

// The reason phrase a status line ends up with, as the story wrote it.
std::string reasonOf(const std::string& statusLine) {
    const size_t space = statusLine.find(' ');
    const size_t second = statusLine.find(' ', space + 1);
    return second == std::string::npos ? "" : statusLine.substr(second + 1);
}

// An error with its text, framed by an exact length, by none, or by a
// length of 0: the program shows the text's lines up to its first empty line.
void writeError(Draw& draw, Story& story, const std::string& statusLine, bool old, bool resume,
                std::vector<std::string> lines, size_t padTo) {
    const std::string code = statusLine.substr(9, 3);
    const std::string text = draw.rare(12) ? floodText(draw) : errorText(draw);
    const uint32_t framing = draw.below(3);
    if (framing == 0) {
        lines.push_back(named(draw, "Content-Length") + std::to_string(text.size()));
    } else if (framing == 2) {
        lines.push_back(named(draw, "Content-Length") + "0");
    }
    Wire& wire = story.wire;
    writeHeader(draw, wire, statusLine, lines, padTo);
    wire.textAt = wire.bytes.size();
    wire.bytes += text;
    wire.textEnd = framing == 0 ? wire.bytes.size() : framing == 2 ? wire.textAt : kNowhere;
    // The text is read up to its first empty line, within its length.
    const size_t blank = text.find("\n\n") != std::string::npos ? text.find("\n\n") + 2 : kNowhere;
    const size_t crBlank =
        text.find("\n\r\n") != std::string::npos ? text.find("\n\r\n") + 3 : kNowhere;
    const size_t empty = blank < crBlank ? blank : crBlank;
    wire.stopAt = empty != kNowhere ? wire.textAt + empty
                  : framing != 1    ? (framing == 0 ? wire.bytes.size() : wire.textAt)
                                    : kNowhere;
    // Past the bound without an empty line within it, the program reads one
    // byte more, to see whether the text goes on.
    const size_t bound = static_cast<size_t>(kMaxErrorTextBytes);
    if (framing != 2 && text.size() > bound && (empty == kNowhere || empty > bound)) {
        wire.stopAt = wire.textAt + bound + 1;
    }
    story.expected.reports.push_back(kHttpError + code + " " + reasonOf(statusLine));
    story.expected.reports.push_back("");  // where the text's lines go
    if (old && resume) {
        story.expected.reports.push_back(kOldServer);
    }
    if (resume) {
        story.expected.reports.push_back(kNotResumed);
    }
    if (framing == 0 && draw.rare(2)) {
        wire.bytes += draw.bytes(40);  // past the text's length: never shown
    }
}

// What each kind of answer is told from: the story so far.
struct Scene {
    uint64_t size = 0;      // of the resource
    uint64_t existing = 0;  // bytes of the local file
    bool resume = false;    // the local file holds bytes
    bool old = false;       // the server's version is below 1.1
    size_t padTo = 0;       // the header's size when it is padded, else 0
};

// The proxy's answer to CONNECT when the tunnel stands: any 2xx, whose
// length and coding fields say nothing; the proxy then waits for the
// request, so its answer ends a piece (Wire::pauses).
void writeTunnelStands(Draw& draw, Wire& wire) {
    const char* const statuses[] = {"200 Connection established", "200 OK", "204", "299 Tunnel"};
    std::vector<std::string> lines;
    const char* const fields[] = {"Proxy-Agent: x", "Content-Length: 12",
                                  "Transfer-Encoding: chunked", "Content-Length: x"};
    if (draw.rare(2)) {
        lines.push_back(draw.oneOf(fields));
    }
    const char* const versions[] = {"HTTP/1.1 ", "HTTP/1.0 "};
    const std::string version = draw.oneOf(versions);
    writeHeader(draw, wire, version + draw.oneOf(statuses), lines, 0);
    wire.pauses.push_back(wire.bytes.size());
    wire.pieceOrigin = wire.bytes.size();
    // The request goes through the tunnel once its answer has come.
    wire.requests.push_back({"GET", static_cast<int64_t>(wire.blankLine)});
}

// A connection after the one that took the last header: it reads on from the
// end of the last piece that one took. Pads the wire up to there and returns
// where it is.
size_t nextConnection(Story& story) {
    Wire& wire = story.wire;
    const size_t piece = static_cast<size_t>(story.pieceSize);
    const size_t next =
        wire.pieceOrigin + (wire.headerEnd - wire.pieceOrigin + piece - 1) / piece * piece;
    wire.bytes += std::string(next - wire.headerEnd, 'z');
    return next;
}

// A redirect before the answer, which -L follows: a 301, 302, 303, 307 or
// 308 whose Location, in one of its forms, names another file (hop numbers
// it) of the typed URL's origin or of another port of its host, and whose
// body is never read. The next request goes out on a new connection,
// through a new tunnel when there is one.
void tellRedirect(Draw& draw, Story& story, uint32_t hop) {
    Wire& wire = story.wire;
    const std::string scheme = story.tunnel ? "https" : "http";
    const std::string name = "moved" + std::to_string(hop);
    const std::string host = "192.0.2.1";
    const std::string other = host + (story.tunnel ? ":8443" : ":8080");
    // A reference without an authority keeps the one of the URL before.
    const std::string before =
        wire.redirects.empty() || wire.redirects.back().typedOrigin ? host : other;
    const struct {
        std::string location;
        std::string authority;
    } forms[] = {{"/" + name, before},
                 {name, before},
                 {"./" + name, before},
                 {"../" + name + "#part", before},
                 {"//" + host + "/" + name, host},
                 {scheme + "://" + host + "/" + name, host},
                 {scheme + "://" + host + (story.tunnel ? ":443/" : ":80/") + name, host},
                 {scheme + "://" + other + "/" + name, other}};
    const char* const codes[] = {"301", "302", "303", "307", "308"};
    const char* const reasons[] = {"Moved Permanently", "Found", "", "x y"};
    const uint32_t form = draw.below(8);
    const std::string& location = forms[form].location;
    const char* code = draw.oneOf(codes);
    const char* reason = draw.oneOf(reasons);
    std::vector<std::string> lines{named(draw, "Location") + location};
    if (draw.rare(3)) {
        lines.push_back(named(draw, "Content-Length") + "5");  // a body never read
    }
    writeHeader(draw, wire, statusText(draw, code, reason, story.old), lines, 0);
    wire.redirects.push_back({scheme + "://" + forms[form].authority + "/" + name,
                              forms[form].authority == host, wire.requests.size()});
    wire.requests.push_back(
        {story.tunnel ? "CONNECT" : "GET", static_cast<int64_t>(wire.blankLine)});
    nextConnection(story);
    if (story.tunnel) {
        writeTunnelStands(draw, wire);
    }
}

// The last-byte check's answer on the second connection, after a 416 that
// tells no total (status is its status line) or a 206 whose range may mean a
// whole file (status empty): the file's last byte, or an answer that is not
// that byte. The first connection read up to the end of a piece past the
// first answer's header.
void tellLastByte(Draw& draw, Story& story, const std::string& status, bool tunnel) {
    Wire& wire = story.wire;
    Expected& e = story.expected;
    const uint64_t existing = story.local.size();
    const size_t second = nextConnection(story);
    if (!status.empty()) {
        e.withoutLastByte.push_back(kHttpError + std::string("416 ") + reasonOf(status));
    }
    if (story.old) {
        e.withoutLastByte.push_back(kOldServer);
    }
    e.withoutLastByte.push_back(kNotResumed);
    e.reports = e.withoutLastByte;
    // The check asks once the first answer's header has come, unless it is
    // too long.
    const int64_t asked = static_cast<int64_t>(wire.blankLine);
    const bool asks = wire.headerSize <= static_cast<size_t>(kMaxHeaderBytes);
    if (asks) {
        wire.requests.push_back({tunnel ? "CONNECT" : "GET", asked});
    }
    Wire answerWire;
    if (tunnel) {
        // The second tunnel: it stands, or the proxy refuses it, which
        // leaves the check without an answer.
        if (draw.rare(4)) {
            writeHeader(draw, answerWire, "HTTP/1.1 403 Forbidden", {}, 0);
            wire.bytes += answerWire.bytes;
            wire.stopAt = second + answerWire.headerEnd;
            return;
        }
        writeTunnelStands(draw, answerWire);
    }
    const bool sameResource = story.local.back() == story.resource[existing - 1];
    const uint32_t wrong = draw.rare(2) ? 1 + draw.below(4) : 0;
    const uint64_t lastByte = existing - 1;
    std::vector<std::string> answerLines;
    answerLines.push_back(
        "Content-Range: bytes " + std::to_string(wrong == 1 ? lastByte - 1 : lastByte) + "-" +
        std::to_string(lastByte) + "/" + std::to_string(wrong == 2 ? existing + 1 : existing));
    const bool chunked = wrong != 3 && draw.rare(3);
    answerLines.push_back(chunked ? "Transfer-Encoding: chunked"
                                  : "Content-Length: " + std::to_string(wrong == 3 ? 2 : 1));
    writeHeader(draw, answerWire, wrong == 4 ? "HTTP/1.1 200 OK" : "HTTP/1.1 206 Partial Content",
                answerLines, 0);
    writeBody(draw, answerWire, story.resource.substr(lastByte, 1),
              chunked ? Framing::kChunked : Framing::kLength, true);
    const size_t firstBody = answerWire.bodyAt.front();
    wire.bytes += answerWire.bytes;
    for (const size_t pause : answerWire.pauses) {
        wire.pauses.push_back(second + pause);
    }
    for (const Wire::Request& request : answerWire.requests) {
        if (asks) {
            wire.requests.push_back({request.method, static_cast<int64_t>(second) + request.after});
        }
    }
    // The program stops at the answer's header when it is the wrong
    // one, else at its first body byte.
    wire.stopAt = second + (wrong != 0 ? answerWire.headerEnd : firstBody + 1);
    e.byLastByte = wrong == 0 && sameResource;
    e.fileWhole = e.byLastByte;
    if (e.byLastByte) {
        e.reports.clear();
    }
}

// The whole resource, framed one way or another.
void tellWhole(Draw& draw, Story& story, const Scene& scene) {
    Wire& wire = story.wire;
    Expected& e = story.expected;
    std::vector<std::string> lines;
    const Framing framing = static_cast<Framing>(draw.below(7));
    addLengthLines(draw, lines, framing, scene.size);
    addCodingLines(draw, lines, framing);
    writeHeader(draw, wire, statusText(draw, "200", "OK", scene.old), lines, scene.padTo);
    writeBody(draw, wire, story.resource, framing, false);
    if (framing == Framing::kLength && draw.rare(2)) {
        wire.bytes += draw.bytes(40);  // after the body: not the file's
    }
    if (scene.resume) {
        // A 200 of exactly the file's size, and said so, says the file is
        // whole; any other 200 is no resume.
        const bool sized = framing == Framing::kLength && scene.size == scene.existing;
        e.fileWhole = sized;
        if (!sized) {
            if (scene.old) {
                e.reports.push_back(kOldServer);
            }
            e.reports.push_back(kNotResumed);
        }
    } else if (framing == Framing::kUnknown) {
        e.reports.push_back(kUnsupportedCoding);
    } else if (framing == Framing::kInvalid) {
        e.reports.push_back(kInvalidLength);
    } else if (framing == Framing::kDiffer) {
        e.reports.push_back(kConflictingLengths);
    } else {
        e.bodyTaken = true;
        if (framing == Framing::kLengthOff) {
            // The server said more than it sent: the copy waits for it.
            wire.stopAt = kNowhere;
            wire.lengthPastBody = true;
        }
    }
    if (!e.bodyTaken) {
        wire.bodyAt.clear();
        wire.stopAt = wire.headerEnd;
    }
}

// A resume's range: from the file's end to the resource's end or short of
// it, its total told or "*".
void tellRange(Draw& draw, Story& story, const Scene& scene, bool tunnel) {
    Wire& wire = story.wire;
    Expected& e = story.expected;
    const uint64_t existing = scene.existing;
    const uint64_t size = scene.size;
    std::vector<std::string> lines;
    const uint64_t last = existing + draw.wide(static_cast<uint32_t>(size - existing));
    const uint32_t totalForm = draw.below(4);  // the size, "*", the size, more
    const uint64_t total = totalForm == 3 ? size + 1 + draw.below(4) : size;
    const std::string totalText = totalForm == 1 ? "*" : std::to_string(total);
    // One thing wrong, now and then: where the range starts, that it
    // ends before it starts, or at its total.
    uint32_t wrong = draw.rare(3) ? 1 + draw.below(4) : 0;
    wrong = wrong == 4 && totalForm == 1 ? 0 : wrong;
    const uint64_t start = wrong == 1 ? existing + 1 : wrong == 2 ? existing - 1 : existing;
    const uint64_t end = wrong == 3 ? start - 1 : wrong == 4 ? total : last;
    const char* const units[] = {"bytes ", "bytes ", "Bytes ", " bytes "};
    lines.push_back(named(draw, "Content-Range") + draw.oneOf(units) + std::to_string(start) + "-" +
                    std::to_string(end) + "/" + totalText);
    const bool rangeRight = wrong == 0;
    const uint64_t rangeSize = last - existing + 1;
    const uint32_t framingPick = draw.below(10);
    const Framing framing = framingPick < 4   ? Framing::kLength
                            : framingPick < 6 ? Framing::kToTheEnd
                            : framingPick < 8 ? Framing::kChunked
                                              : static_cast<Framing>(3 + draw.below(4));
    addLengthLines(draw, lines, framing, rangeSize);
    addCodingLines(draw, lines, framing);
    writeHeader(draw, wire, statusText(draw, "206", "Partial Content", scene.old), lines,
                scene.padTo);
    if (wrong != 0 && totalForm == 1) {
        // A range that continues nothing and tells no total: the file may be
        // whole, and its last byte decides.
        tellLastByte(draw, story, "", tunnel);
        return;
    }
    const std::string body = story.resource.substr(existing, rangeSize);
    writeBody(draw, wire, body, framing, true);
    if (draw.rare(2)) {
        wire.bytes += draw.bytes(40);  // after the range: not the file's
    }
    const bool takes = rangeRight && framing != Framing::kUnknown && framing != Framing::kInvalid &&
                       framing != Framing::kDiffer && framing != Framing::kLengthOff;
    if (rangeRight && framing == Framing::kUnknown) {
        e.reports.push_back(kUnsupportedCoding);
    }
    if (rangeRight && framing == Framing::kInvalid) {
        e.reports.push_back(kInvalidLength);
    }
    if (rangeRight && framing == Framing::kDiffer) {
        e.reports.push_back(kConflictingLengths);
    }
    if (takes) {
        e.bodyTaken = true;
        // A range that ends short of the resource leaves the file short.
        e.rangeShort = totalForm != 1 && last + 1 < total;
    } else {
        wire.bodyAt.clear();
        wire.stopAt = wire.headerEnd;
    }
    if (scene.old) {
        e.reports.push_back(kOldServer);
    }
    if (!takes) {
        e.reports.push_back(kNotResumed);
    }
}

// A resume of a whole file answered as some servers answer a range from its
// end: a 206 of "bytes N-(N-1)/T" or "bytes */T", of length 0 or none, or of
// no range at all. A total that is the file's size, or none, sends the run
// to the last-byte check; another is refused.
void tellEndRange(Draw& draw, Story& story, const Scene& scene, bool tunnel) {
    Wire& wire = story.wire;
    const uint64_t existing = scene.existing;
    const uint32_t form = draw.below(3);  // N-(N-1)/T, */T, no range
    const uint32_t pick = draw.below(3);  // T: the file's size, one less, one more
    const uint64_t total = pick == 1 ? existing - 1 : pick == 2 ? existing + 1 : existing;
    std::vector<std::string> lines;
    if (form == 0) {
        lines.push_back(named(draw, "Content-Range") + "bytes " + std::to_string(existing) + "-" +
                        std::to_string(existing - 1) + "/" + std::to_string(total));
    } else if (form == 1) {
        lines.push_back(named(draw, "Content-Range") + "bytes */" + std::to_string(total));
    }
    if (draw.rare(2)) {
        lines.push_back(named(draw, "Content-Length") + "0");
    }
    const std::string status = statusText(draw, "206", "Partial Content", scene.old);
    writeHeader(draw, wire, status, lines, scene.padTo);
    if (form == 2 || total == existing) {
        tellLastByte(draw, story, "", tunnel);
        return;
    }
    wire.stopAt = wire.headerEnd;
    if (scene.old) {
        story.expected.reports.push_back(kOldServer);
    }
    story.expected.reports.push_back(kNotResumed);
}

// A 416: its total the file's size (the file is whole), another, or none,
// which the last byte of the file decides.
void tellUnsatisfied(Draw& draw, Story& story, const Scene& scene, bool tunnel) {
    Wire& wire = story.wire;
    std::vector<std::string> lines;
    const uint32_t told = draw.below(3);
    const uint64_t total = told == 1 ? scene.existing + 1 + draw.below(3) : scene.existing;
    if (told != 2) {
        lines.push_back(named(draw, "Content-Range") + "bytes */" + std::to_string(total));
    }
    const std::string status = statusText(draw, "416", "Range Not Satisfiable", scene.old);
    if (told == 1) {
        writeError(draw, story, status, scene.old, true, lines, scene.padTo);
        return;
    }
    writeHeader(draw, wire, status, lines, scene.padTo);
    wire.stopAt = wire.headerEnd;
    if (told == 0) {
        story.expected.fileWhole = true;
        return;
    }
    tellLastByte(draw, story, status, tunnel);
}

// A success that takes nothing: a 204, or for a resume any 2xx but 206.
void tellNoContent(Draw& draw, Story& story, const Scene& scene) {
    Wire& wire = story.wire;
    std::vector<std::string> lines;
    const char* const codes[] = {"204", "203", "201"};
    const char* code = scene.resume ? codes[draw.below(3)] : "204";
    if (draw.rare(2)) {
        lines.push_back(named(draw, "Content-Length") + "5");
    }
    writeHeader(draw, wire, statusText(draw, code, "No Content", scene.old), lines, scene.padTo);
    wire.bytes += draw.bytes(20);  // never read
    wire.stopAt = wire.headerEnd;
    if (scene.old && scene.resume) {
        story.expected.reports.push_back(kOldServer);
    }
    if (scene.resume) {
        story.expected.reports.push_back(kNotResumed);
    }
}

// No status line: the lines (if any) are none the program knows.
void tellNoStatusLine(Draw& draw, Story& story, const Scene& scene) {
    Wire& wire = story.wire;
    if (scene.padTo == 0 && draw.rare(2)) {
        wire.headerStart = wire.bytes.size();
        wire.bytes += "\r\n";
        wire.blankLine = wire.headerStart;
        wire.headerEnd = wire.bytes.size();
        wire.headerSize = wire.headerEnd - wire.headerStart;
    } else {
        // Lines of other protocols, or HTTP with nothing after its version.
        const char* const firsts[] = {"FTP/1.1 200 OK", "HTTP", "HTTP/1.1", "HTTP/1.1 ",
                                      "http/1.0   "};
        std::vector<std::string> none = {draw.oneOf(firsts)};
        if (draw.rare(2)) {
            none.insert(none.begin(), "hello");
        }
        writeHeader(draw, wire, "", none, scene.padTo);
    }
    wire.stopAt = wire.headerEnd;
    story.expected.reports.push_back(kClosedEarly);
    if (scene.resume) {
        story.expected.reports.push_back(kNotResumed);
    }
}

// The proxy's answer to CONNECT, which comes first: the tunnel stands, or
// the proxy refuses it with an error and its text (its version says nothing
// of the server's), or the data ends inside the answer. Returns whether the
// site's answer follows.
bool tellTunnel(Draw& draw, Story& story, uint32_t form, bool resume) {
    Wire& wire = story.wire;
    if (form == 1) {
        writeTunnelStands(draw, wire);
        return true;
    }
    if (form == 2) {
        const char* const codes[] = {"407", "403", "502", "404", "500", "301"};
        const char* const reasons[] = {"Proxy Authentication Required", "", "Bad Gateway"};
        const bool proxyOld = draw.rare(3);
        const char* code = draw.oneOf(codes);
        const char* reason = draw.oneOf(reasons);
        writeError(draw, story, statusText(draw, code, reason, proxyOld), false, resume, {}, 0);
        return false;
    }
    // Cut inside the answer: no empty line ever comes.
    wire.headerStart = wire.bytes.size();
    wire.bytes += "HTTP/1.1 200 Connection established\r\n";
    if (draw.rare(2)) {
        wire.bytes += "Proxy-Agent: x\r\n";
    }
    wire.blankLine = wire.headerEnd = wire.bytes.size();
    wire.stopAt = kNowhere;
    return false;
}

// Draws the story and writes the server's bytes.
Story tell(Draw& draw) {
    Story story;
    story.pieceSize = kPieceSizes[draw.below(8)];
    // Through a proxy's tunnel (an https URL): none, one that stands, one the
    // proxy refuses, or one whose answer the data cuts.
    const uint32_t tunnel = draw.below(4);
    story.tunnel = tunnel != 0;
    story.wire.requests.push_back({tunnel != 0 ? "CONNECT" : "GET", -1});
    Scene scene;
    scene.size = draw.wide(kMaxResource + 1);
    const uint32_t size = static_cast<uint32_t>(scene.size);
    uint32_t seed = draw.below(256) + 1;
    for (uint32_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        story.resource += static_cast<char>(seed >> 24);
    }
    // The local file: none, an empty one, or the resource's first bytes.
    const uint32_t local = draw.below(3);
    story.localThere = local != 0;
    if (local == 2 && size > 0) {
        story.local = story.resource.substr(0, 1 + draw.wide(size));
        if (draw.rare(6)) {
            // Not the resource's: its last byte differs.
            story.local.back() = static_cast<char>(story.local.back() ^ 0x55);
        }
    }
    scene.resume = !story.local.empty();
    scene.existing = story.local.size();
    scene.old = draw.rare(5);
    story.old = scene.old;
    // A header near kMaxHeaderBytes: at most that is read, past it refused.
    scene.padTo = draw.rare(64) ? static_cast<size_t>(kMaxHeaderBytes) - 2 + draw.below(5) : 0;
    if (scene.padTo > 0) {
        story.pieceSize = kPieceSizes[0];  // a megabyte a byte at a time takes long
    }
    if (story.tunnel && !tellTunnel(draw, story, tunnel, scene.resume)) {
        return story;
    }
    for (uint32_t hop = 1, hops = draw.rare(4) ? 1 + draw.below(2) : 0; hop <= hops; ++hop) {
        tellRedirect(draw, story, hop);
    }
    const uint32_t answer = draw.below(8);
    if (answer == 0 || answer == 1) {
        tellWhole(draw, story, scene);
    } else if (answer == 2 && scene.resume && scene.existing < scene.size) {
        tellRange(draw, story, scene, story.tunnel);
    } else if (answer == 2 && scene.resume) {
        tellEndRange(draw, story, scene, story.tunnel);
    } else if (answer == 3 && scene.resume) {
        tellUnsatisfied(draw, story, scene, story.tunnel);
    } else if (answer == 4) {
        // An error, with its text.
        const char* const codes[] = {"404", "500", "301", "101", "403", "416", "206", "203"};
        const char* code = codes[draw.below(scene.resume ? 5 : 8)];
        const char* const reasons[] = {"Not Found", "", "Oops", "x y"};
        const std::string status = statusText(draw, code, draw.oneOf(reasons), scene.old);
        writeError(draw, story, status, scene.old, scene.resume, {}, scene.padTo);
    } else if (answer == 5) {
        tellNoContent(draw, story, scene);
    } else {
        tellNoStatusLine(draw, story, scene);
    }
    return story;
}

// The run's phases as main() runs them once its connection URL is built, on
// the fake socket layer; returns the exit code.
int32_t runPhases(RunState& run) {
    URL connection(run.proxyArgument.length() != 0 ? run.proxyArgument : run.urlArgument);
    check(!connection.resolveFailed, "the address needs no lookup");
    run.connectionUrl = &connection;
    return exitCode(runOutcome(runTransfer(run)));
}

// One run: the local file there with local's bytes (or none), the server's
// bytes served in pieces and ended by a close or a reset; the console goes
// into console, emptied for the next run. Returns the exit code.
int32_t runOnce(bool localThere, const std::string& local, const uint8_t* peer, size_t size,
                int32_t pieceSize, bool reset, std::string& console, bool tunnel = false,
                const std::vector<size_t>& pauses = {}, bool credentials = false) {
    if (localThere) {
        writeWhole(outputPath, local);
    } else {
        unlink(outputPath.c_str());
    }
    fake::startRun(peer, size, pieceSize, reset);
    for (const size_t pause : pauses) {
        fake::pauseAt(pause);
    }
    RunState run;
    const std::string url = tunnel ? kTunnelledUrl : kUrl;
    const size_t host = url.find("//") + 2;
    run.urlArgument =
        (credentials ? url.substr(0, host) + kUserInfo + url.substr(host) : url).c_str();
    run.proxyArgument = tunnel ? kProxyUrl : "";
    run.proxyGiven = true;
    run.followRedirects = true;
    run.outputName = outputPath.c_str();
    const int32_t exitCode = runPhases(run);
    fflush(stdout);
    check(readWhole(directory + "/console", console), "the console is read back");
    check(ftruncate(fileno(stdout), 0) == 0 && fseek(stdout, 0, SEEK_SET) == 0,
          "the console is emptied");
    return exitCode;
}

// The lines of an error text the program shows: those of the bytes that
// came, up to the first empty line (a line ends at a line feed or at the end
// of what came, its CRs at the end dropped).
// *ended says whether an empty line came.
std::vector<std::string> textLines(const std::string& text, bool* ended) {
    std::vector<std::string> lines;
    *ended = false;
    for (size_t from = 0; from < text.size();) {
        size_t end = text.find('\n', from);
        std::string line = text.substr(from, end == std::string::npos ? end : end - from);
        from = end == std::string::npos ? text.size() : end + 1;
        while (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            *ended = true;
            break;
        }
        lines.push_back(line);
    }
    return lines;
}

// The console's lines that are none of a connection's opening, the request's
// echo (from "Sending request:" to the empty line after the request), the header's echo (">"
// first), the progress line or an empty one: the reports.
std::vector<std::string> reportLines(const std::string& console) {
    std::vector<std::string> lines;
    enum { kReports, kBeforeRequest, kRequest } part = kReports;
    for (size_t from = 0; from < console.size();) {
        const size_t end = console.find('\n', from);
        const std::string line = console.substr(from, end == std::string::npos ? end : end - from);
        from = end == std::string::npos ? console.size() : end + 1;
        if (line == "Opening connection...open" || line.compare(0, 8, "Getting ") == 0 ||
            line.compare(0, 14, "Redirected to ") == 0) {
            continue;  // the run's, a hop's and the connection's, before its request
        }
        if (line == "Sending request:") {
            part = kBeforeRequest;
        } else if (part == kBeforeRequest && !line.empty()) {
            part = kRequest;
        } else if (part == kRequest && line.empty()) {
            part = kReports;
        } else if (part == kReports && !line.empty() && line[0] != '>' &&
                   line.compare(0, 10, "Progress: ") != 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The requests and the hops the console shows, in order: of each request it
// echoes, the method, the first word of the line after each line "Sending
// request:" (which always follows the line of the connection's opening; a
// server's echoed line never starts a line without its ">"), and "with
// credentials" after it when the echo holds an Authorization line; of each
// hop, its line "Redirected to URL".
std::vector<std::string> requestsAndHops(const std::string& console) {
    std::vector<std::string> steps;
    const std::string heading = "\nSending request:\n";
    const std::string hop = "\nRedirected to ";
    for (size_t at = 0;; ++at) {
        const size_t request = console.find(heading, at);
        const size_t hopAt = console.find(hop, at);
        if (hopAt < request) {
            at = hopAt;
            steps.push_back(console.substr(at + 1, console.find('\n', at + 1) - at - 1));
            continue;
        }
        if (request == kNowhere) {
            return steps;
        }
        at = request;
        size_t line = at + heading.size();
        while (line < console.size() && console[line] == '\n') {
            ++line;
        }
        const size_t end = console.find("\n\n", line);
        const bool credentials = console.find("\nAuthorization: Basic ", line) < end;
        steps.push_back(console.substr(line, console.find(' ', line) - line) +
                        (credentials ? " with credentials" : ""));
    }
}

size_t count(const std::vector<std::string>& lines, const std::string& line) {
    size_t n = 0;
    for (const std::string& each : lines) {
        n += each == line ? 1 : 0;
    }
    return n;
}

// Server bytes reach the console only through the caret quoting, so the only
// control bytes left are the line feeds and the progress line's tabs and CR.
void checkQuoted(const std::string& console) {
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
}

// A run against server bytes as they come, with no story: a settings byte
// (bit 0: a local file of kFreeFormLocal is there; bits 1 to 3 the piece size
// from kPieceSizes; bit 4: the data ends in a reset), then the bytes. Only
// what holds of any run is checked: the console is quoted, the exit code is 0
// or 1, and a local file keeps what it held.
int runFreeForm(uint8_t settings, const uint8_t* peer, size_t size) {
    const std::string kFreeFormLocal = "0123456789";
    const bool local = (settings & 0x01) != 0;
    std::string console;
    const int32_t exitCode =
        runOnce(local, kFreeFormLocal, peer, size, kPieceSizes[(settings >> 1) & 0x07],
                (settings & 0x10) != 0, console);
    context = "free-form bytes";
    checkQuoted(console);
    check(exitCode == 0 || exitCode == 1, "a transfer ends in 0 or 1");
    std::string file;
    check(!local || (readWhole(outputPath, file) &&
                     file.compare(0, kFreeFormLocal.size(), kFreeFormLocal) == 0),
          "a local file keeps what it held");
    return 0;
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
    if (size >= 2 && data[0] == kFreeForm) {
        return runFreeForm(data[1], data + 2, size - 2);
    }
    Draw draw(data, size);
    Story story = tell(draw);
    const std::string& wire = story.wire.bytes;
    // Where the data ends: after every byte, or anywhere before.
    const uint32_t cutForm = draw.below(4);
    const size_t back = draw.wide(64);
    story.cut = cutForm == 1   ? draw.wide(static_cast<uint32_t>(wire.size() + 1))
                : cutForm == 2 ? wire.size() - (back < wire.size() ? back : wire.size())
                               : wire.size();
    story.reset = draw.rare(3);
    // Whether the typed URL holds credentials, drawn last: the server's
    // bytes do not depend on it.
    story.credentials = !story.wire.redirects.empty() && draw.rare(2);

    std::string console;
    const int32_t exitCode = runOnce(
        story.localThere, story.local, reinterpret_cast<const uint8_t*>(wire.data()), story.cut,
        story.pieceSize, story.reset, console, story.tunnel, story.wire.pauses, story.credentials);
    checkQuoted(console);
    const std::vector<std::string> shown = reportLines(console);
    const std::vector<std::string> sent = requestsAndHops(console);
    std::string file;
    const bool fileThere = readWhole(outputPath, file);

    Expected& expected = story.expected;
    if (expected.byLastByte && story.cut < story.wire.stopAt) {
        expected.fileWhole = false;
        expected.reports = expected.withoutLastByte;
    }
    context.clear();
    if (wire.size() < 4096) {
        context = "server bytes:\n" + escaped(wire) + "\n";
    }
    context += "cut after " + std::to_string(story.cut) + " of " + std::to_string(wire.size()) +
               " bytes, " + (story.reset ? "reset" : "close") + ", pieces of " +
               std::to_string(story.pieceSize) + (story.tunnel ? ", through a tunnel" : "") +
               (story.credentials ? ", credentials typed" : "") + "; local file " +
               (story.localThere ? std::to_string(story.local.size()) + " bytes" : "none") +
               "; exit code " + std::to_string(exitCode) + "; reports shown:\n" + joined(shown);
    const Wire& w = story.wire;
    // A redirect read whole is followed: its hop line, then the request of
    // the URL it names. The typed URL's credentials go with each request to
    // its origin, and with no other.
    std::vector<std::string> sentExpected;
    bool typedOrigin = true;
    for (size_t i = 0; i < w.requests.size(); ++i) {
        if (w.requests[i].after >= static_cast<int64_t>(story.cut)) {
            continue;
        }
        for (const Wire::Redirect& redirect : w.redirects) {
            if (redirect.request == i) {
                sentExpected.push_back("Redirected to " + redirect.url);
                typedOrigin = redirect.typedOrigin;
            }
        }
        const bool credentials = story.credentials && typedOrigin && w.requests[i].method == "GET";
        sentExpected.push_back(w.requests[i].method + (credentials ? " with credentials" : ""));
    }
    context += "requests and hops shown:\n" + joined(sent) + "requests and hops expected:\n" +
               joined(sentExpected);
    check(sent == sentExpected,
          "each request goes once what it waits for has come, after its hop line, and no other");
    const bool resetMet = story.reset && story.endMet();
    const bool tooLong = w.headerSize > static_cast<size_t>(kMaxHeaderBytes) &&
                         story.cut > w.headerStart &&
                         (story.cut < w.headerEnd ? story.cut : w.headerEnd) - w.headerStart >
                             static_cast<size_t>(kMaxHeaderBytes);
    // The body bytes that came.
    size_t arrived = 0;
    while (expected.bodyTaken && arrived < w.bodyAt.size() && w.bodyAt[arrived] < story.cut) {
        ++arrived;
    }
    std::string body;
    for (size_t i = 0; i < arrived; ++i) {
        body += wire[w.bodyAt[i]];
    }

    if (tooLong) {
        check(shown.size() == 1 && shown[0] == kTooLong,
              "a header past kMaxHeaderBytes is its one report");
        check(exitCode == 1, "a header past kMaxHeaderBytes fails the run");
        check(fileThere == story.localThere && file == story.local,
              "a header past kMaxHeaderBytes leaves the file as it was");
        return 0;
    }
    if (!story.headerWhole()) {
        check(count(shown, kClosedEarly) == (story.reset ? 0 : 1),
              "a header cut off is reported once, unless a failed receive said why");
        check(count(shown, kAlreadyComplete) == 0, "a header cut off never says the file is whole");
        check(exitCode == 1, "a header cut off fails the run");
        check(fileThere == story.localThere && file == story.local,
              "a header cut off leaves the file as it was");
        return 0;
    }

    // The reports the story calls for, the error text as much of it as came.
    std::vector<std::string> reports;
    if (expected.bodyTaken) {
        // A body ends whole at its length, at its last chunk's size line
        // (a line ends at the end of the data too), or with the data.
        const bool whole = w.bodyEnd == Wire::End::kAtLastChunk ? story.cut > w.lastChunkAt
                           : w.bodyEnd == Wire::End::kAtDataEnd
                               ? true
                               : !w.lengthPastBody && arrived == w.bodyAt.size();
        if (!whole || expected.rangeShort) {
            reports.push_back(kClosedEarly);
        }
    }
    if (expected.fileWhole) {
        reports.push_back(kAlreadyComplete);
    }
    for (const std::string& report : expected.reports) {
        if (report.empty()) {
            // At most the bound of it is shown; a line says so when the
            // text went on past it and a byte more came.
            const size_t bound = static_cast<size_t>(kMaxErrorTextBytes);
            const size_t from = w.textAt;
            size_t end = w.textEnd == kNowhere ? wire.size() : w.textEnd;
            end = end < story.cut ? end : story.cut;
            end = end < from + bound ? end : from + bound;
            bool ended = false;
            for (const std::string& line :
                 textLines(wire.substr(from, end > from ? end - from : 0), &ended)) {
                reports.push_back(line);
            }
            const bool longer = w.textEnd == kNowhere || w.textEnd - from > bound;
            if (!ended && longer && story.cut > from + bound) {
                reports.push_back(kTextLeftOut);
            }
        } else {
            reports.push_back(report);
        }
    }
    bool failed = false;
    std::vector<std::string> shownExpected;
    for (const std::string& report : reports) {
        failed = failed || (report != kOldServer && report != kAlreadyComplete);
        if (!(resetMet && report == kClosedEarly)) {
            shownExpected.push_back(report);
        }
    }
    context += "reports expected:\n" + joined(shownExpected);
    check(shown == shownExpected,
          "the console shows the reports the story calls for, in their order, and no other");
    const int32_t exitExpected = failed || resetMet ? 1 : 0;
    check(exitCode == exitExpected,
          "the exit code is 0 exactly when nothing failed and no receive did");

    // The file: what it held, and the body bytes that came.
    if (story.localThere || (expected.bodyTaken && (!body.empty() || exitExpected == 0))) {
        check(fileThere && file == story.local + body,
              "the file holds what it held and the body bytes that came, and nothing else");
    } else {
        check(!fileThere, "a fresh file that took nothing is removed");
    }
    return 0;
}
