// The tunnel through a proxy for an https URL: the CONNECT request, the
// proxy's answer, and TLS started on the same connection.
#pragma once

#include <cstdint>

#include "driver/outcome.h"
#include "driver/run_state.h"

// True when this request goes through a tunnel: it has a proxy
// (requestProxy) and its URL (requestUrl) has the scheme https (letter case
// ignored). Looks nothing up.
bool throughTunnel(const RunState& run);

// Prints "Error: https proxies are not supported" and returns true when the
// proxy URL has the scheme https (TLS to the proxy itself, which fetchwick
// does not speak: its credentials would go in the clear). Looks nothing up.
bool refuseHttpsProxy(const RunState& run);

// Composes the CONNECT request (composeConnect), opens the connection to
// the proxy and sends it with its echo as sendRequest does, then reads and
// echoes the proxy's answer as a response header (readHeaderBlock) into
// run.response and judges it (judgeTunnelAnswer). When the tunnel stands,
// starts TLS on the connection for the host of the URL to fetch; run.response
// is then cleared for the site's response. Returns kDone once TLS is up;
// kFailed after the report of a failed connect, send or TLS start, or after
// "Error: unexpected data after the proxy's answer" when the proxy sent more
// than its answer; or kFailed with refusal set to the verdict of a refused
// answer, whose end reports tell why (refusal is left as it was otherwise).
Step openTunnel(RunState& run, Verdict& refusal);
// openTunnel on `connection`, a new one to the same proxy, for a second
// request of the run: the answer is echoed but neither kept nor reported
// beyond that; kFailed means no tunnel.
Step openTunnel(RunState& run, URL& connection);
