// The state of one run: what the phases of main() read and write.
#pragma once

#include <cstdint>
#include <cstdio>

#include "net/url.h"
#include "text/estring.h"

struct RunState {
    // Command line.
    Estring urlArgument;    // the URL to fetch, as typed
    Estring proxyArgument;  // value of -p; empty for a direct connection
    Estring outputName;     // value of -o, or derived from urlArgument

    // Output file and resume decision.
    FILE* outputFile = nullptr;
    int32_t resumeMode = 0;    // 1 when a non-empty file is continued
    int64_t existingSize = 0;  // its size before the run

    // The connection; built by main() once the arguments are read.
    URL* connectionUrl = nullptr;

    // Request.
    Estring requestText;  // as sent
    Estring displayText;  // the same length, credentials as asterisks

    // Response header.
    Estring httpVersion;
    Estring statusCode;
    Estring reasonPhrase;
    Estring responseLine;            // every line read from the response
    uint32_t startTime = 0;          // calendar seconds before the first header line
    int64_t contentLength = 0;       // what frames the body; 0 when nothing does
    int64_t contentRangeStart = -1;  // first byte of "Content-Range: bytes N-", else -1
    int32_t chunkedMode = 0;         // the Transfer-Encoding lines list chunked last
    bool headerCut = false;          // the data ended inside the header block
    bool bodyAccepted = false;
    bool codingRefused = false;  // a body that would be taken, in a coding we cannot undo
    bool lengthRefused = false;  // a body that would be taken, with differing Content-Lengths
    bool fileComplete = false;   // a resume answered with the file's own length: it is whole

    // Body.
    int64_t bytesReceived = 0;  // body bytes written in this run
    int64_t chunkRemaining = 0;
    bool lastChunkSeen = false;  // a chunk-size line of value 0 ended the body
    bool writeFailed = false;    // a write or the close of outputFile failed

    // Set by every report of a failure after the connection was opened that
    // the byte counts do not show; it makes the exit code 1.
    bool transferFailed = false;
};
