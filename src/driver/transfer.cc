#include "driver/transfer.h"

#include "driver/body.h"
#include "driver/end_reports.h"
#include "driver/end_step.h"
#include "driver/error_text.h"
#include "driver/last_byte_check.h"
#include "driver/output_file.h"
#include "driver/request.h"
#include "driver/response_header.h"
#include "driver/server_text.h"
#include "driver/tunnel.h"

RunRecord runTransfer(RunState& run) {
    URL& connection = *run.connectionUrl;
    RunRecord record;
    record.open = openOutputFile(run);
    if (record.open != Step::kDone) {
        return record;
    }
    // A URL pasted from elsewhere may hold control bytes too.
    printServerLine("Getting ", connection.toDisplayText());

    // A failed connect, send or tunnel was reported where it was met; a
    // refused tunnel's answer is the record's verdict.
    record.send = throughTunnel(run) ? openTunnel(run, record.verdict) : Step::kDone;
    if (record.send == Step::kDone) {
        record.send = sendRequest(run);
        if (record.send == Step::kDone) {
            record.verdict = checkLastByte(run, readResponseHeader(run));
        }
    }
    if (record.verdict.httpError) {
        record.errorStatus = run.response.statusCode + " " + run.response.reasonPhrase;
    }
    keepValidator(run, record.verdict);
    if (record.verdict.body == Verdict::Body::kTake) {
        record.copy = copyBody(run, record.verdict);
    }
    record.receiveFailed = connection.receiveFailed;
    printEndReports(run, record, ReportPart::kToErrorText);
    // The reports before the text are those of a header already read whole
    // or cut: reading on after its end meets no new failure there.
    record.errorTextCut = echoErrorText(connection, record.verdict);
    record.receiveFailed = connection.receiveFailed;
    printEndReports(run, record, ReportPart::kAfterErrorText);
    finishRun(run, record);
    return record;
}
