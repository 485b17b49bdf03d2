// The body: copying it to the file with a progress line.
#pragma once

#include "driver/outcome.h"
#include "driver/run_state.h"
#include "driver/verdict.h"

// Copies the body to outputFile, framed as the verdict says: undoing the
// chunked coding (RFC 9112, section 7.1) when it is chunked, and printing
// "Progress: ..." over one console line every 256 bytes and at its length.
// On a terminal those prints are drawn about ten times a second at most: the
// length's always, and the screen ends on the line the last point would have
// drawn. A body without chunked coding ends at the length when that is above
// 0 (nothing after it is read), else at the end of the data; a chunked one
// at its last chunk, or where the line after a chunk's data is not empty, or
// at the length when that is above 0 (a resumed range: nothing after it is
// read). A write that fails, or writes less than it was given, stops the copy
// at once (writeFailed): the file holds a prefix of the body, and 100% is
// never shown for bytes that are not in it. Reports nothing: printEndReports
// does. Returns what the copy saw.
BodyCopy copyBody(RunState& run, const Verdict& verdict);
