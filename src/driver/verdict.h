// What a response means for the run: one decision from the header's fields
// and the resume state, with no socket and no printing.
#pragma once

#include <cstdint>

#include "driver/redirect.h"
#include "driver/response_fields.h"

// What the Content-Length items say, read from their texts
// (ResponseFields::lengthItems): an item is decimal digits of a value up to
// 2^63 - 1, else invalid.
struct ContentLengths {
    int64_t last = 0;       // the last valid item; 0 when there was none
    bool seen = false;      // a valid item
    bool conflict = false;  // two valid items of different values
    bool invalid = false;   // an item that is not such a number
};

ContentLengths readContentLengths(const ResponseFields& fields);

struct Verdict {
    enum class Body {
        kTake,          // copy the body to the file
        kNoContent,     // a fresh download's 204: nothing to take, nothing wrong
        kFileComplete,  // a resume of a file that is already whole
        kEmpty,         // a fresh download's body of length 0: taken whole, nothing to read
        kLastByte,      // a resume's 416 that tells no length, or 206 that may mean a whole
                        // file: the last byte decides
        kRefused,       // nothing taken; a report below says why
    };
    Body body = Body::kRefused;
    // What frames the body, or an error text: a length above 0, or 0 when
    // the body ends at the end of the data or at its last chunk, or when
    // empty is set.
    int64_t length = 0;
    bool empty = false;       // a Content-Length of 0 frames it: there is nothing to read
    bool chunked = false;     // a chunked body; a resumed one also ends at length
    bool rangeShort = false;  // a resumed range that ends before the file does
    // The reports, in the order they are printed; each is a failure of the
    // run but oldVersion. None is set for kFileComplete; for kLastByte they are
    // those of the 416 or 206, printed when the last byte does not match.
    bool headerTooLong = false;    // the header ran past kMaxHeaderBytes: the one report
    bool codingRefused = false;    // a body that would be taken, in a coding we cannot undo
    bool lengthInvalid = false;    // a body that would be taken, with a Content-Length no number
    bool lengthsConflict = false;  // a body that would be taken, with differing Content-Lengths
    bool headerCut = false;        // the data ended inside the header block
    bool httpError = false;        // a status that is no answer to this request
    bool oldVersion = false;       // a resume answered by a server below HTTP 1.1
    bool resumeRefused = false;    // a resume that takes no body
    // A redirect that is not followed (-L): the one report, its kind's; no
    // other is set then.
    Redirect redirect = Redirect::kNone;
};

// Judges a header block read whole (or cut), for a fresh download
// (resumeMode 0) or a resume of existingSize bytes (resumeMode 1):
// - A header past kMaxHeaderBytes: headerTooLong and nothing else.
// - A body is taken for a fresh download's 200, and for a resume's 206 whose
//   Content-Range "bytes N-M/L" starts at existingSize (any other range would
//   go to the wrong offset), ends at or after its start and before L (when L
//   is not "*"), and whose Content-Length, when there is one, is the range's
//   length; when its coding is nothing or chunked (else codingRefused), and
//   without a coding when its lengths are numbers (else lengthInvalid) and
//   agree (else lengthsConflict).
// - length is the Content-Length when there is no coding (a coding decides
//   where the body ends, RFC 9112, section 6.3), the lengths are numbers that
//   agree and the status is not 204 (which ends at its header); else 0. A
//   length of 0 that is there sets empty (kEmpty for a body taken). A taken
//   206 is as long as its range, chunked or not; rangeShort when the range
//   ends before L - 1.
// - kFileComplete, when resuming and not cut: a 416 with "Content-Range:
//   bytes */existingSize", or a 200 without coding of length existingSize.
// - headerCut: the block was cut, or its response has no status line (no
//   line came, or the first is none: ResponseFields::statusLine); then
//   neither httpError nor oldVersion.
// - kLastByte, when resuming and not cut: a 416 without "bytes */N", or a 206 whose Content-Range
// is not
//   one of a body to take above (not "bytes existingSize-M/L", M from
//   existingSize up and below L; none at all included) and whose total L,
//   or N of "bytes */N", is existingSize or not told: "bytes N-(N-1)/N" and
//   "bytes */N" answer a range from the end of a complete file so on some
//   servers (answersLastByte decides).
// - httpError: in a fresh download any status but 200 and 204; when resuming
//   any status not beginning with 2. oldVersion: a resume's version below 1.1.
Verdict judgeResponse(const ResponseFields& fields, int32_t resumeMode, int64_t existingSize);

// Judges a proxy's answer to CONNECT (RFC 9110, section 9.3.6), for a
// fresh download or a resume as judgeResponse does. kTake: the tunnel stands,
// after a status of three digits beginning with 2 read whole; its length and
// coding fields say nothing then, and no report is set. Otherwise kRefused
// with the reports of a response that takes no body: httpError for any other
// status, headerCut, resumeRefused when resuming, and the length and coding
// of the answer's own text as judgeResponse gives them; headerTooLong alone
// past kMaxHeaderBytes; an answer without a status line is a cut header, as
// judgeResponse has it. No version report:
// the version is the proxy's, not the server's.
Verdict judgeTunnelAnswer(const ResponseFields& fields, int32_t resumeMode);
// Whether the answer to a request for the last byte of a file of
// existingSize bytes ("Range: bytes=existingSize-1-") is a 206 of exactly
// that byte of a resource of existingSize bytes: "bytes S-S/existingSize",
// S = existingSize - 1, not cut, without a coding we cannot undo, and
// without a coding a Content-Length of 1 or none.
bool answersLastByte(const ResponseFields& fields, int64_t existingSize);
