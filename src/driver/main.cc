// fetchwick: fetches one URL over HTTP/1.1 into a local file, resuming a
// partial one.
//
// Exit codes (outcome.h): 0 success, or the help or the version printed; 1 no
// URL or a bad option value, or the transfer failed or is incomplete; 2 host
// not resolvable, or no valid URL; 3 output file not openable or writable, or
// in use by another download.

#include <cstdio>

#include "driver/body.h"
#include "driver/command_line.h"
#include "driver/end_reports.h"
#include "driver/end_step.h"
#include "driver/outcome.h"
#include "driver/output_file.h"
#include "driver/request.h"
#include "driver/response_header.h"
#include "driver/run_state.h"
#include "fetchwick_version.h"
#include "platform/file.h"

namespace {

const char kBanner[] = "Fetchwick v" FETCHWICK_VERSION "\n";

}  // namespace

int main(int argc, char** argv) {
    platform::setUpProcess();
    RunState run;
    puts(kBanner);
    const Arguments arguments = readArguments(run, argc, argv);
    if (arguments == Arguments::kHelp) {
        printHelp();
        return exitCode(Outcome::kShown);
    }
    if (arguments == Arguments::kVersion) {
        return exitCode(Outcome::kShown);
    }
    if (arguments == Arguments::kBadValue) {
        printUsage();
        return exitCode(Outcome::kBadValue);
    }
    if (run.urlArgument.length() == 0) {
        printUsage();
        return exitCode(Outcome::kNoUrl);
    }
    if (refuseUnsupportedScheme(run)) {
        return exitCode(Outcome::kTransferFailed);
    }

    // Before any name is looked up: the proxy is sent the fetched URL's host.
    if (!URL::hasValidHost(run.urlArgument) || !URL::hasValidHost(run.proxyArgument)) {
        puts("Error: invalid URL");
        return exitCode(Outcome::kHostUnresolved);
    }
    URL connectionUrl(run.proxyArgument.length() != 0 ? run.proxyArgument : run.urlArgument);
    if (connectionUrl.status != 0) {
        return exitCode(Outcome::kHostUnresolved);
    }
    connectionUrl.idleLimit = run.idleLimit;
    run.connectionUrl = &connectionUrl;

    chooseOutputName(run);
    if (openOutputFile(run) != 0) {
        return exitCode(Outcome::kFileFailed);
    }
    puts(("Getting " + connectionUrl.toDisplayText()).text);

    // A failed connect or send was reported where it was met.
    Outcome transfer = Outcome::kTransferFailed;
    if (sendRequest(run) == 0) {
        const Verdict verdict = readResponseHeader(run);
        if (verdict.body == Verdict::Body::kTake) {
            copyBody(run);
        }
        transfer = printEndReports(run, verdict);
    }
    return exitCode(finishRun(run, transfer));
}
