// The response header: reading, echoing and judging it.
#pragma once

#include "driver/run_state.h"

// Splits a status line "HTTP/1.1 206 Partial Content" into httpVersion
// "1.1", statusCode "206" and reasonPhrase "Partial Content". The code is
// the text between the first and second space after the first four
// characters, or all of the rest when no second space follows it:
//   "HTTP/1.1 200" -> "1.1", "200", ""     "HTTP 200 OK" -> "", "200", "OK"
//   "HTTP/1.1  200 OK" -> "1.1", "", "200 OK"
void splitStatusLine(RunState& run, const Estring& line);

// Reads header lines into responseLine up to the first empty one or the end
// of the data, echoing each as ">" and the line, then prints an empty line.
// The first line of a response is its status line when it starts "HTTP"
// (case ignored). A status of three digits starting with 1, other than 101,
// is interim (RFC 9110, section 15.2): its lines are only echoed, its empty
// line is not, and the next line starts the next response. The other lines
// give Content-Length (every line, each a list of decimal items),
// Content-Range and the Transfer-Encoding list (RFC 9112, section 6.1).
// contentLength is their common value, or 0 when they differ, with a
// transfer coding and for a 204; for a resumed 206 without a length above 0
// it is M-N+1 of "Content-Range: bytes N-M/L". Sets headerCut when the data
// ended inside a header block, and bodyAccepted: 200 for a fresh download,
// 206 with a Content-Range starting at existingSize when resuming, and a
// coding of nothing or chunked (else codingRefused), with lengths that agree
// when there is no coding (else lengthRefused). When resuming, fileComplete
// is set by a 416 with "Content-Range: bytes */N" and by a 200 without coding
// of length N, N being existingSize.
void readResponseHeader(RunState& run);
