// The header block of a response read into plain fields, line by line. The
// parser records what the lines say; it prints nothing and decides nothing
// (judgeResponse does, in verdict.h).
#pragma once

#include <cstdint>
#include <string>

#include "text/estring.h"

// What the Transfer-Encoding lines listed so far leave the body in (RFC 9112,
// section 6.1). Peers accept chunked after identity and chunked repeated.
enum class Coding {
    kNone,         // nothing, or identity only
    kChunked,      // identity items, then one or more chunked
    kUnsupported,  // anything else: a coding we cannot undo, or chunked not last
};

// The fields of the final response's header block; an interim response's
// lines are counted but not recorded.
struct ResponseFields {
    // The status line: "HTTP/1.1 206 Partial Content" gives "1.1", "206" and
    // "Partial Content" (splitStatusLine). All empty when the first line of
    // the response is no status line: it does not start "HTTP" (case
    // ignored), or nothing but spaces follows the version ("HTTP/1.1 ").
    Estring httpVersion;
    Estring statusCode;
    Estring reasonPhrase;
    bool statusLine = false;  // that first line is a status line: the response has one
    // Content-Length: every line counts, each a list of items ("5, 5", as a
    // proxy joins repeated lines) trimmed of spaces and tabs, empty ones
    // skipped (RFC 9110, section 5.6.1). The items' texts, as they came, each
    // followed by a comma (an item holds none): "5,5,". One buffer, so that
    // a block of kMaxHeaderBytes of "0,0,..." costs about that much memory;
    // the verdict reads the numbers (readContentLengths).
    std::string lengthItems;
    Coding coding = Coding::kNone;
    // The last Content-Range line: N, M and L of "bytes N-M/L", L a number or
    // "*" (N -1 when the value does not begin "bytes N-", M -1 when "M/" and
    // then L and nothing but white space do not follow; L -1 for "*" or when
    // M is), and N of "bytes */N", the total a 416 tells with its unsatisfied
    // range (-1 when the value is not that).
    int64_t rangeStart = -1;
    int64_t rangeLast = -1;
    int64_t rangeTotal = -1;
    int64_t unsatisfiedTotal = -1;
    // The values of the last ETag, Last-Modified and Date lines, trimmed of
    // spaces and tabs; empty when there was none. Read as they came: the
    // verdict decides what they are worth (answerValidator).
    Estring etag;
    Estring lastModified;
    Estring date;
    // The value of the last Retry-After line, trimmed; empty for none.
    Estring retryAfter;
    // The last Location line's value, without the white space around it,
    // and whether there was one (an empty value is one).
    Estring location;
    bool locationSeen = false;
    // Where the reading is.
    bool statusLineNext = true;  // the next line is a response's first
    bool interim = false;        // the response being read is interim
    int32_t linesRead = 0;       // lines that were not empty, interim ones included
    bool cut = false;            // the data ended inside the block, after a line
    bool tooLong = false;        // the block ran past kMaxHeaderBytes
};

// The most bytes a header block may take, interim responses and line ends
// included: a server that never ends its header does not hold the run.
constexpr int64_t kMaxHeaderBytes = 1024 * 1024;

// Whether a status code is one of the class `digit` (RFC 9110, section 15):
// three decimal digits, the first of them `digit`. isStatusClass("204", '2').
bool isStatusClass(const Estring& code, char digit);

// Splits a status line "HTTP/1.1 206 Partial Content" into httpVersion
// "1.1", statusCode "206" and reasonPhrase "Partial Content". The code is
// the text between the first and second space after the first four
// characters, or all of the rest when no second space follows it:
//   "HTTP/1.1 200" -> "1.1", "200", ""     "HTTP 200 OK" -> "", "200", "OK"
//   "HTTP/1.1  200 OK" -> "1.1", "", "200 OK"
void splitStatusLine(ResponseFields& fields, const Estring& line);

// Records one line as URL::readLine gives it (no line end). Returns false for
// the empty line that ends the block, true for any other. The first line of a
// response is its status line; a status of three digits starting with 1,
// other than 101, is interim (RFC 9110, section 15.2): its lines are skipped,
// and its empty line starts the next response instead of ending the block.
bool addLine(ResponseFields& fields, const Estring& line);

// Records that the data ended before the block's empty line: cut when any
// line was read.
void addEndOfData(ResponseFields& fields);
