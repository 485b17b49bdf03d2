#include "driver/end_reports.h"

#include <cstdio>

#include "driver/output_file.h"
#include "driver/server_text.h"

namespace {

// Reports a transfer that ended before its end; the report of a failed
// receive, when there was one, already told why.
void reportIncomplete(const URL& connection) {
    if (!connection.receiveFailed) {
        puts("Error: connection closed before completion");
    }
}

// "HTTP Error: " with the status, then the server's error text. A text with
// a length ends there: a server that keeps the connection open after it is
// not waited for. A text of length 0 is none.
void reportHttpError(URL& connection, const ResponseFields& response, const Verdict& verdict) {
    printServerLine("", "HTTP Error: " + response.statusCode + " " + response.reasonPhrase);
    int64_t left = verdict.empty ? 0 : verdict.length > 0 ? verdict.length : INT64_MAX;
    Estring line;
    while (connection.readLine(line, left) > 0) {
        printServerLine("", line);
    }
}

}  // namespace

void printEndReports(RunState& run, const Verdict& verdict, const BodyCopy& copy) {
    URL& connection = *run.connectionUrl;
    const bool taken = bodyTaken(verdict);
    if (taken) {
        putchar('\n');
        if (copy.writeFailed) {
            reportWriteFailure(run);
        } else if (bodyIncomplete(verdict, copy.bytesReceived, copy.lastChunkSeen)) {
            reportIncomplete(connection);
        }
    }
    if (verdict.body == Verdict::Body::kFileComplete) {
        puts("Nothing to resume: the file is already complete");
    }
    if (verdict.headerTooLong) {
        puts("Error: response header too long");
    }
    if (verdict.codingRefused) {
        puts("Error: unsupported transfer coding");
    }
    if (verdict.lengthInvalid) {
        puts("Error: invalid Content-Length value");
    }
    if (verdict.lengthsConflict) {
        puts("Error: conflicting Content-Length values");
    }
    if (verdict.headerCut && !taken) {
        reportIncomplete(connection);
    }
    if (verdict.httpError) {
        reportHttpError(connection, run.response, verdict);
    }
    if (verdict.oldVersion) {
        puts("Server does not support HTTP 1.1");
    }
    if (verdict.resumeRefused) {
        puts("Could not resume transfer");
    }
}
