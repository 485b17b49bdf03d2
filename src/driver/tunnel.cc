#include "driver/tunnel.h"

#include <cstdio>

#include "driver/end_reports.h"
#include "driver/request.h"
#include "driver/response_header.h"

bool throughTunnel(const RunState& run) {
    return run.proxyArgument.length() != 0 && URL::isTlsScheme(URL::schemeOf(run.urlArgument));
}

bool refuseHttpsProxy(const RunState& run) {
    if (run.proxyArgument.length() == 0 || !URL::isTlsScheme(URL::schemeOf(run.proxyArgument))) {
        return false;
    }
    puts("Error: https proxies are not supported");
    return true;
}

namespace {

// openTunnel on `connection`, with the proxy's answer read into `answer` and
// judged into `verdict`; prints no end report.
int32_t tunnelThrough(RunState& run, URL& connection, ResponseFields& answer, Verdict& verdict) {
    composeConnect(run);
    if (connection.open() != 0) {
        return connection.socketError;
    }
    if (sendComposed(run, connection) != 0) {
        return connection.socketError;
    }
    readHeaderBlock(connection, answer);
    verdict = judgeTunnelAnswer(answer, run.resumeMode);
    if (verdict.body != Verdict::Body::kTake) {
        return -1;
    }
    // The TLS session reads the socket from its first byte on: whatever the
    // proxy sent after its answer is no part of it and would be lost.
    if (connection.bytesBuffered() != 0) {
        puts("Error: unexpected data after the proxy's answer");
        return -1;
    }
    const URL site(run.urlArgument, URL::Lookup::kNever);
    if (connection.startTls(site.host) != 0) {
        return connection.socketError;
    }
    return 0;
}

}  // namespace

int32_t openTunnel(RunState& run) {
    Verdict answer;
    const int32_t result = tunnelThrough(run, *run.connectionUrl, run.response, answer);
    if (result == -1 && answer.body != Verdict::Body::kTake) {
        printEndReports(run, answer);
    }
    if (result == 0) {
        run.response = ResponseFields();
    }
    return result;
}

int32_t openTunnel(RunState& run, URL& connection) {
    ResponseFields answer;
    Verdict verdict;
    return tunnelThrough(run, connection, answer, verdict);
}
