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

int32_t openTunnel(RunState& run) {
    URL& connection = *run.connectionUrl;
    composeConnect(run);
    if (connection.open() != 0) {
        return connection.status;
    }
    if (sendComposed(run) != 0) {
        return connection.status;
    }
    readHeaderBlock(connection, run.response);
    const Verdict answer = judgeTunnelAnswer(run.response, run.resumeMode);
    if (answer.body != Verdict::Body::kTake) {
        printEndReports(run, answer);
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
        return connection.status;
    }
    run.response = ResponseFields();
    return 0;
}
