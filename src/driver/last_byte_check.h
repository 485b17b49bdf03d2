// The last-byte check: whether a file that a 416 answered without telling the
// resource's length (or a 206 whose range says it may be whole) is already
// whole, asked of the server once more.
#pragma once

#include "driver/run_state.h"
#include "driver/verdict.h"

// For a kLastByte verdict: asks for the file's last byte on a new connection
// to the same host (or proxy) with "Range: bytes=existingSize-1-" and
// otherwise the same request, echoed, and its header read and echoed as the
// first. When the answer is that byte (answersLastByte) and it equals the
// file's last byte, returns a kFileComplete verdict. When the answer shows
// another version of the file (lastByteShowsChange, for the If-Range the
// request carried), returns a verdict of fileChanged alone. Otherwise returns the
// verdict with body kRefused and the reports of the first answer, whose error text is
// not shown. Any other verdict is returned as it is. The file is never
// written, and no further request is made.
Verdict checkLastByte(RunState& run, const Verdict& verdict);
