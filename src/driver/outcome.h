// How a run ended: what its phases returned, the one decision that makes the
// run's Outcome of them, and the exit code it gives. No socket, no file and
// no printing.
#pragma once

#include <cstdint>

#include "driver/verdict.h"
#include "text/estring.h"

enum class Outcome {
    kBodyTaken,       // the whole body is in the file
    kNoBody,          // nothing to take and nothing wrong: a 204, a file already complete
    kNoUrl,           // the command line names no URL
    kBadValue,        // the command line gives an option a value it cannot have
    kShown,           // the help or the version was asked for and printed
    kTransferFailed,  // the transfer failed or is incomplete
    kHostUnresolved,  // the host of the URL to connect to cannot be resolved
    kInvalidUrl,      // a URL given is none: a port that is none, a '[' without its ']'
    kFileFailed,      // the output file could not be opened or written, or is in use
};

// How a phase before the response ended, its failure reported where it was
// met: kLost when the connection could not be made or broke while sending (a
// connect refused, failed or timed out, a failed send), kFailed for any
// other failure (the file, TLS, a refused tunnel).
enum class Step { kDone, kFailed, kLost };

// What the body copy saw (copyBody).
struct BodyCopy {
    int64_t bytesReceived = 0;   // body bytes written in this run
    bool lastChunkSeen = false;  // a chunk-size line of value 0 ended the body
    bool writeFailed = false;    // a write failed, or wrote less than it was given
};

// What the phases of a run returned, from the open of the output file on.
// The defaults are those of a run that went well and has not yet read its
// response.
struct RunRecord {
    Step open = Step::kDone;  // openOutputFile
    Step send = Step::kDone;  // openTunnel when there is one, then sendRequest
    // The response's, after the last-byte check; or the proxy's refused answer
    // to CONNECT, with send kFailed.
    Verdict verdict;
    Estring errorStatus;         // an HTTP error's code and reason: "404 Not Found"
    bool errorTextCut = false;   // its error text went on past kMaxErrorTextBytes
    BodyCopy copy;               // nothing copied unless the verdict took a body
    bool receiveFailed = false;  // a receive on the connection failed (URL::receiveFailed)
    bool lookupAgain = false;    // the host's lookup failed, and may succeed when tried again
                                 // (URL::lookupAgain): the first or a redirect's
    bool sizeChanged = false;    // the file's size is not what the run made it (finishRun)
    bool closeFailed = false;    // the close of the output file failed (finishRun)
};

// Whether the verdict takes a body: one to copy, or an empty one, taken whole.
bool bodyTaken(const Verdict& verdict);

// True when a taken body did not arrive whole: short of its length, a
// chunked body without a length that lacks its last chunk, a resumed range
// short of the file's end, or a header that was cut off.
bool bodyIncomplete(const Verdict& verdict, int64_t bytesReceived, bool lastChunkSeen);

// The run's outcome: kFileFailed when the output file failed (not opened, its
// size after a transfer that went well, or its close) or an end report due
// says so (a write that failed); kTransferFailed when the request did not go
// out, or an end report due is a failure of the transfer (kEndReports), or a
// receive failed; else kBodyTaken for a body taken, kNoBody for none.
Outcome runOutcome(const RunRecord& record);

// The exit code of an outcome (exit_codes.h): kExitSuccess for kBodyTaken,
// kNoBody and kShown, kExitTransferFailed for kNoUrl, kBadValue and
// kTransferFailed, kExitHostUnresolved for kHostUnresolved and kInvalidUrl,
// kExitFileFailed for kFileFailed.
int32_t exitCode(Outcome outcome);
