#include "driver/transfer.h"

#include <memory>
#include <vector>

#include "driver/body.h"
#include "driver/end_reports.h"
#include "driver/end_step.h"
#include "driver/error_text.h"
#include "driver/last_byte_check.h"
#include "driver/output_file.h"
#include "driver/redirect.h"
#include "driver/redirect_hop.h"
#include "driver/request.h"
#include "driver/response_header.h"
#include "driver/server_text.h"
#include "driver/tunnel.h"

RunRecord runTransfer(RunState& run) {
    RunRecord record;
    record.open = openOutputFile(run);
    if (record.open != Step::kDone) {
        return record;
    }
    run.requestUrl = run.urlArgument;
    run.requestProxy = run.proxyArgument;
    // The URLs asked for, in order, for -L; and the connection of the hop
    // after a redirect, which main's first one leads to.
    std::vector<Estring> visited{hopText(run.urlArgument)};
    std::unique_ptr<URL> hop;
    for (;;) {
        // A URL pasted from elsewhere may hold control bytes too.
        printServerLine("Getting ", run.connectionUrl->toDisplayText());
        // A failed connect, send or tunnel was reported where it was met; a
        // refused tunnel's answer is the record's verdict.
        record.send = throughTunnel(run) ? openTunnel(run, record.verdict) : Step::kDone;
        if (record.send != Step::kDone) {
            break;
        }
        record.send = sendRequest(run);
        if (record.send != Step::kDone) {
            break;
        }
        const Verdict answer = readResponseHeader(run);
        const RedirectChoice redirect = run.followRedirects
                                            ? chooseRedirect(run.response, visited.back(), visited)
                                            : RedirectChoice();
        if (redirect.kind == Redirect::kNone) {
            record.verdict = checkLastByte(run, answer);
            break;
        }
        if (redirect.kind != Redirect::kFollow) {
            // The one report: the redirect's own status and text are not
            // the run's.
            record.verdict = Verdict();
            record.verdict.redirect = redirect.kind;
            break;
        }
        visited.push_back(redirect.url);
        record.send = openHop(run, redirect.url, hop);
        if (record.send != Step::kDone) {
            break;
        }
    }
    URL& connection = *run.connectionUrl;
    // A redirect's host whose lookup failed is the connection now.
    record.lookupAgain = connection.lookupAgain;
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
