// fetchwick: fetches one URL over HTTP/1.1 into a local file, resuming a
// partial one.
//
// Exit codes (exit_codes.h; exitCode in outcome.h gives them): 0 success, or
// the help or the version printed; 1 no URL or a bad option value, or the
// transfer failed or is incomplete; 2 host not resolvable, or no valid URL (a
// port that is none, a '[' without its ']', a host name outside ASCII that
// has no IDNA form); 3 output file not openable or
// writable, in use by another download, or changed by another hand during it.

#include <cstdio>

#include "driver/command_line.h"
#include "driver/host_names.h"
#include "driver/outcome.h"
#include "driver/output_file.h"
#include "driver/proxy_choice.h"
#include "driver/retry.h"
#include "driver/run_state.h"
#include "driver/transfer.h"
#include "driver/tunnel.h"
#include "fetchwick_version.h"
#include "platform/file.h"

namespace {

const char kBanner[] = "Fetchwick v" FETCHWICK_VERSION "\n";

// One attempt: the host to connect to (or the proxy) looked up, then the
// phases from the output file's open to its close (runTransfer), whose
// record runOutcome decides from.
Outcome attempt(RunState& run, RunRecord& record) {
    URL connectionUrl(run.proxyArgument.length() != 0 ? run.proxyArgument : run.urlArgument,
                      URL::Lookup::kNow, run.idleLimit);
    if (connectionUrl.resolveFailed) {
        record = RunRecord();
        record.lookupAgain = connectionUrl.lookupAgain;
        return Outcome::kHostUnresolved;
    }
    run.connectionUrl = &connectionUrl;
    record = runTransfer(run);
    run.connectionUrl = nullptr;
    return runOutcome(record);
}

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
    // -p wins, even an empty one, which goes direct.
    if (!run.proxyGiven) {
        takeEnvironmentProxy(run);
    }
    if (refuseUnsupportedScheme(run) || refuseHttpsProxy(run)) {
        return exitCode(Outcome::kTransferFailed);
    }

    // Before any name is looked up: the proxy is sent the fetched URL's host
    // and port.
    if (!URL::hasValidHost(run.urlArgument) || !URL::hasValidHost(run.proxyArgument)) {
        puts("Error: invalid URL");
        return exitCode(Outcome::kInvalidUrl);
    }
    if (!URL::hasValidPort(run.urlArgument) || !URL::hasValidPort(run.proxyArgument)) {
        puts("Error: invalid port in URL");
        return exitCode(Outcome::kInvalidUrl);
    }
    // A name outside ASCII is looked up, sent and checked in its IDNA form.
    if (!convertHostNames(run)) {
        return exitCode(Outcome::kInvalidUrl);
    }
    chooseOutputName(run);
    RunRecord record;
    Outcome outcome = attempt(run, record);
    // -r: each retry resumes from what the file holds by then, as a new run.
    for (int32_t retry = 1;
         retry <= run.tries && worthRetrying(record, outcome) && waitBeforeRetry(run, retry);
         ++retry) {
        outcome = attempt(run, record);
    }
    return exitCode(outcome);
}
