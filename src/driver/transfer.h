// The phases of a run from the open of the output file to its close, in their
// order: the program's main and the response fuzz target both run them.
#pragma once

#include "driver/outcome.h"
#include "driver/run_state.h"

// With the arguments read, connectionUrl built and outputName chosen: opens
// the output file (openOutputFile), prints "Getting " and the connection
// URL's display text, opens the tunnel when there is one (openTunnel), sends
// the request (sendRequest), reads and judges the response's header
// (readResponseHeader) and asks for the last byte when the verdict says so
// (checkLastByte); copies the body the verdict took (copyBody); prints the
// end reports (printEndReports), with an HTTP error's text echoed between
// their two parts (echoErrorText); and finishes the file (finishRun). A
// failed open ends the run there; a failed connect, send or tunnel skips to
// the end reports, which are then those of a refused tunnel's answer, or
// none. With -L, an answer that redirects (chooseRedirect) is followed
// before any of that: a new request on a new connection (openHop), each
// hop's connection printed and echoed as the first's, up to the final
// answer, which the last-byte check, the body and the reports are then of;
// a redirect that is refused is the verdict's one report. Returns what the
// phases returned: runOutcome decides from it.
RunRecord runTransfer(RunState& run);
