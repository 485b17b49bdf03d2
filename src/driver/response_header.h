// The response header: reading, echoing and judging it.
#pragma once

#include "driver/run_state.h"

// Splits a status line "HTTP/1.1 206 Partial Content" into httpVersion
// "1.1", statusCode "206" and reasonPhrase "Partial Content". The code is
// the text between the first and second space after the first four
// characters; without a second space it is empty and the rest is the reason:
//   "HTTP/1.1 200"  -> "1.1", "", "200"     "HTTP 200 OK" -> "", "200", "OK"
void splitStatusLine(RunState& run, const Estring& line);

// Reads header lines into responseLine up to the first empty one or the end
// of the data, echoing each as ">" and the line, then prints an empty line.
// Notes the status line (every line starting "HTTP", case ignored),
// Content-Length, Content-Range and "Transfer-Encoding: chunked"; sets
// headerCut when the data ended inside the block, and bodyAccepted: 200 for a
// fresh download, 206 with a Content-Range starting at existingSize when
// resuming.
void readResponseHeader(RunState& run);
