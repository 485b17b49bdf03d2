// A redirect's hop (-L): the next request's URL, its proxy and its new
// connection.
#pragma once

#include <memory>

#include "driver/outcome.h"
#include "driver/run_state.h"

// Prints "Redirected to " and `next` (hopText form) as one line, control
// bytes in caret notation; takes next as run.requestUrl and the proxy for it
// as run.requestProxy: proxyArgument when -p was given, else the one that
// the environment names for next (chooseProxy), with its "Proxy from" line.
// Then, as main does for the first connection: refuses https in a build
// without TLS and an https proxy, each with its line, "Error: invalid URL"
// or "Error: invalid port in URL" for a proxy that is none; and builds the
// hop's connection into `hop` (to the proxy, else to next's host), looked up
// within the idle limit, which prints "Error resolving host" when that
// fails. The connection before it is closed first (URL::close), and
// run.response cleared; run.connectionUrl is `hop`'s once it is built.
// Returns kDone, or kFailed once the failure is reported.
Step openHop(RunState& run, const Estring& next, std::unique_ptr<URL>& hop);
