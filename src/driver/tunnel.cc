#include "driver/tunnel.h"

#include <cstdio>

#include "driver/request.h"
#include "driver/response_header.h"

bool throughTunnel(const RunState& run) {
    return run.requestProxy.length() != 0 && URL::isTlsScheme(URL::schemeOf(run.requestUrl));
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
// judged into `verdict`.
Step tunnelThrough(RunState& run, URL& connection, ResponseFields& answer, Verdict& verdict) {
    composeConnect(run);
    if (connection.open() != 0) {
        return Step::kLost;
    }
    const Step sent = sendComposed(run, connection);
    if (sent != Step::kDone) {
        return sent;
    }
    readHeaderBlock(connection, answer);
    verdict = judgeTunnelAnswer(answer, run.resumeMode);
    if (verdict.body != Verdict::Body::kTake) {
        return Step::kFailed;
    }
    // The TLS session reads the socket from its first byte on: whatever the
    // proxy sent after its answer is no part of it and would be lost.
    if (connection.bytesBuffered() != 0) {
        puts("Error: unexpected data after the proxy's answer");
        return Step::kFailed;
    }
    // The site's name as TLS takes it: an IPv6 address without its brackets
    // (no SNI, the certificate's IP entries), a name without a trailing dot.
    const URL site(run.requestUrl, URL::Lookup::kNever);
    return connection.startTls(site.tlsServerName()) == 0 ? Step::kDone : Step::kFailed;
}

}  // namespace

Step openTunnel(RunState& run, Verdict& refusal) {
    // Stays kTake unless the proxy's answer was read and refused.
    Verdict answer;
    answer.body = Verdict::Body::kTake;
    const Step result = tunnelThrough(run, *run.connectionUrl, run.response, answer);
    if (answer.body != Verdict::Body::kTake) {
        refusal = answer;
    }
    if (result == Step::kDone) {
        run.response = ResponseFields();
    }
    return result;
}

Step openTunnel(RunState& run, URL& connection) {
    ResponseFields answer;
    Verdict verdict;
    return tunnelThrough(run, connection, answer, verdict);
}
