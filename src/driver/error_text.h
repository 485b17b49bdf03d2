// The error text that comes with an HTTP error status: read off the
// connection and echoed as it comes, between the end reports up to the
// status and those after it.
#pragma once

#include "driver/verdict.h"
#include "net/url.h"

// For a verdict with httpError: reads the server's error text and prints
// each of its lines as it comes, control bytes quoted (printServerLine). The
// text runs to its first empty line, the end of the data, or the end of the
// verdict's length when that is above 0: a server that keeps the connection
// open after it is not waited for. There is none after a length of 0
// (empty). For any other verdict nothing is read.
void echoErrorText(URL& connection, const Verdict& verdict);
