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
    // A resume whose answer shows that the file on the server is another
    // version than the one the local file began with: the one report.
    bool fileChanged = false;
    // Whether the output file's validator is set to `validator` before the
    // first body byte (an empty one removes it): for a fresh download's body,
    // and a resume's of a file that has none.
    bool storeValidator = false;
    Estring validator;
    // A redirect that is not followed (-L): the one report, its kind's; no
    // other is set then.
    Redirect redirect = Redirect::kNone;
};

// The longest validator kept with a file; an answer's longer one is none.
constexpr int32_t kMaxValidatorLength = 1024;

// The validator of an answer, as If-Range sends it back (RFC 9110, section
// 13.1.5): its ETag when that is strong (a quoted tag, "\"v1\"", of visible
// bytes without a quote inside, never a weak W/"v1"), else its Last-Modified
// when that is an HTTP date at least one second before the answer's Date,
// strong by section 8.8.2.2; empty when it has neither or the text is longer
// than kMaxValidatorLength.
Estring answerValidator(const ResponseFields& fields);

// Whether a validator read back from a file is one that answerValidator
// can give (a strong tag, or an HTTP date), and so fit for an If-Range line:
// the metadata is anyone's who may write the file (an archive's extended
// attributes, another program), and a line end in it would add request
// lines of its own.
bool isValidator(const Estring& kept);

// Whether an answer names a version other than the one `kept` (a validator
// kept with the file) stands for: a strong ETag other than a kept tag
// (compared byte for byte), or a Last-Modified date other than a kept date.
// False when kept is empty, or the answer says nothing of the kept kind.
bool otherVersion(const ResponseFields& fields, const Estring& kept);

// Whether a whole answer (a 200) to a request with If-Range `kept` is the
// kept version itself: its ETag is the kept tag, or its Last-Modified the
// kept date. A server that does no ranges answers so; any other 200 to
// If-Range is another version.
bool sameVersion(const ResponseFields& fields, const Estring& kept);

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
// - kept is the validator the file keeps (empty for none), which the resume
//   sent as If-Range. With one, an answer read whole that shows another
//   version is fileChanged and nothing else: a 200 that is not sameVersion,
//   and a 416 or 206 that would say the file is whole (kFileComplete,
//   kLastByte) but is otherVersion; a 206 that continues the file but is
//   otherVersion is refused as one of another range.
// - storeValidator, validator: a fresh download's body taken gets the
//   answer's validator (answerValidator; none removes a kept one); a
//   resume's taken body gets it only when the file kept none.
Verdict judgeResponse(const ResponseFields& fields, int32_t resumeMode, int64_t existingSize,
                      const Estring& kept = Estring());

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

// Whether the answer to that request, sent with If-Range `kept`, shows
// another version: read whole, a 200 that is not sameVersion, or any answer
// that is otherVersion. False when kept is empty.
bool lastByteShowsChange(const ResponseFields& fields, const Estring& kept);
