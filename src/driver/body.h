// The body: copying it to the file with a progress line, and the end reports.
#pragma once

#include <cstdint>

#include "driver/run_state.h"

// The value of the hexadecimal digits at the start of text (0-9, A-F, a-f),
// or -1 when it passes the largest signed 64-bit value (leading zeros aside),
// so that a size never wraps around to a small one. Nothing is skipped: " 5"
// and "0x10" give 0, "1A;name=value" gives 26.
int64_t parseHexCount(const char* text);

// When bodyAccepted, copies the body byte by byte to outputFile, undoing the
// chunked coding (RFC 9112, section 7.1) when chunkedMode is set, and prints
// "Progress: ..." over one console line every 256 bytes and at
// contentLength. A body without chunked coding ends at contentLength when
// that is above 0 (nothing after it is read), else at the end of the data; a
// chunked one at its last chunk, or where the line after a chunk's data is
// not empty. A write that fails, or writes less than it was given, stops the
// copy at once (writeFailed): the file holds a prefix of the body, and 100%
// is never shown for bytes that are not in it. Then prints an empty line and
// either "Error: unable to write file " and outputName, or, when the body is
// short of contentLength, a chunked body ended before its last chunk, or the
// header was cut off, "Error: connection closed before completion" (unless a
// socket error was reported).
void copyBody(RunState& run);

// For a resume of a file already whole (fileComplete) only "Nothing to
// resume: the file is already complete". Otherwise, in order: a refused
// transfer coding or differing lengths, a header cut off, an HTTP error
// status with the server's error text (in a fresh download any status but
// 200 and 204, when resuming any status not beginning with 2), a server
// version below 1.1 when resuming, and a refused resume. The error text runs
// to its first empty line, the end of the data, or the end of contentLength
// bytes when that is above 0.
void printEndReports(RunState& run);
