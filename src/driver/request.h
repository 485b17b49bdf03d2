// The requests: composing them, opening the connection and sending them.
#pragma once

#include <cstdint>

#include "driver/outcome.h"
#include "driver/run_state.h"

// Composes requestText and its console copy displayText, of the same length,
// with the credentials as asterisks. Every line, the empty one included, ends
// in CR LF in both texts; sendAll echoes them without the CR:
//   GET target HTTP/1.1
//   Connection: close
//   Host: host[:port]
//   Range: bytes=rangeFrom-                    (rangeFrom 0 or more only)
//   User-agent: Fetchwick/VERSION (OS/2)
//   Authorization: Basic credentials           (site user-info only)
//   Proxy-Authorization: Basic credentials     (proxy user-info only)
//   (empty line)
// Direct, the target is the path ("/" when empty) and the site user-info is
// that of the connection URL. Through a proxy, the target is the whole URL
// to fetch without its user-info, Host names that URL's host, and the
// connection URL's user-info goes to the proxy. Through a tunnel
// (throughTunnel), the request is the direct one for the URL to fetch: the
// proxy's user-info stays out of it. The host goes out as
// URL::escapeForRequest writes it, the path and query of the target as
// URL::escapePathForRequest does.
void composeRequest(RunState& run, int64_t rangeFrom);

// Composes the request that asks the proxy for a tunnel to the host and
// port of the URL to fetch (RFC 9110, section 9.3.6), into requestText and
// displayText as composeRequest does:
//   CONNECT host:port HTTP/1.1
//   Host: host:port
//   User-agent: Fetchwick/VERSION (OS/2)
//   Proxy-Authorization: Basic credentials     (proxy user-info only)
//   (empty line)
// The port is always written; the site's user-info is never sent.
void composeConnect(RunState& run);

// composeRequest, then opens the connection and starts TLS on it for an
// https URL fetched directly (unless a tunnel did both), prints the "Sending
// request:" heading and sends the request with its echo. Returns kDone, or
// kFailed after the failure was reported.
Step sendRequest(RunState& run);
// The same with rangeFrom on `connection`, a new one to the same host (or
// proxy, its tunnel open already).
Step sendRequest(RunState& run, URL& connection, int64_t rangeFrom);

// Prints the "Sending request:" heading and sends requestText on the open
// connection with its echo. Returns kDone, or kFailed after the failure was
// reported.
Step sendComposed(RunState& run, URL& connection);
