// What a response means for the run: one decision from the header's fields
// and the resume state, with no socket and no printing.
#pragma once

#include <cstdint>

#include "driver/response_fields.h"

struct Verdict {
    enum class Body {
        kTake,       // copy the body to the file
        kNoContent,  // a fresh download's 204: nothing to take, nothing wrong
        kComplete,   // a resume of a file that is already whole
        kRefused,    // nothing taken; a report below says why
    };
    Body body = Body::kRefused;
    // What frames the body, or an error text: a length above 0, or 0 when
    // the body ends at the end of the data or at its last chunk.
    int64_t length = 0;
    bool chunked = false;
    // The reports, in the order they are printed; each is a failure of the
    // run but oldVersion. None is set for kComplete.
    bool codingRefused = false;    // a body that would be taken, in a coding we cannot undo
    bool lengthsConflict = false;  // a body that would be taken, with differing Content-Lengths
    bool headerCut = false;        // the data ended inside the header block
    bool httpError = false;        // a status that is no answer to this request
    bool oldVersion = false;       // a resume answered by a server below HTTP 1.1
    bool resumeRefused = false;    // a resume that takes no body
};

// Judges a header block read whole (or cut), for a fresh download
// (resumeMode 0) or a resume of existingSize bytes (resumeMode 1):
// - A body is taken for a fresh download's 200, and for a resume's 206 whose
//   Content-Range starts at existingSize (any other range would go to the
//   wrong offset); when its coding is nothing or chunked (else
//   codingRefused), and without a coding when its lengths agree (else
//   lengthsConflict).
// - length is the Content-Length when there is no coding (a coding decides
//   where the body ends, RFC 9112, section 6.3), the lengths agree and the
//   status is not 204 (which ends at its header); else 0. A resumed 206
//   without a length above 0 is as long as its range "bytes N-M/L": M-N+1.
// - kComplete, when resuming and not cut: a 416 with "Content-Range:
//   bytes */existingSize", or a 200 without coding of length existingSize.
// - headerCut: the block was cut, or its response has no status line (no
//   line came, or the first does not start "HTTP"); then neither httpError
//   nor oldVersion.
// - httpError: in a fresh download any status but 200 and 204; when resuming
//   any status not beginning with 2. oldVersion: a resume's version below 1.1.
Verdict judgeResponse(const ResponseFields& fields, int32_t resumeMode, int64_t existingSize);

// Judges a proxy's answer to CONNECT (RFC 9110, section 9.3.6), for a
// fresh download or a resume as judgeResponse does. kTake: the tunnel stands,
// after a status of three digits beginning with 2 read whole; its length and
// coding fields say nothing then, and no report is set. Otherwise kRefused
// with the reports of a response that takes no body: httpError for any other
// status, headerCut, resumeRefused when resuming, and the length and coding
// of the answer's own text as judgeResponse gives them. No version report:
// the version is the proxy's, not the server's.
Verdict judgeTunnelAnswer(const ResponseFields& fields, int32_t resumeMode);

// True when a taken body did not arrive whole: short of its length, a
// chunked body without its last chunk, or a header that was cut off.
bool bodyIncomplete(const Verdict& verdict, int64_t bytesReceived, bool lastChunkSeen);
