// The error text that comes with an HTTP error status: read off the
// connection and echoed as it comes, between the end reports up to the
// status and those after it.
#pragma once

#include <cstdint>

#include "driver/verdict.h"
#include "net/url.h"

// The most bytes of a server's error text that are read and shown: a server
// that sends lines without end does not flood the console or hold the run.
constexpr int64_t kMaxErrorTextBytes = 64 * 1024;

// For a verdict with httpError: reads the server's error text and prints
// each of its lines as it comes, control bytes quoted (printServerLine). The
// text runs to its first empty line, the end of the data, or the end of the
// verdict's length when that is above 0: a server that keeps the connection
// open after it is not waited for. There is none after a length of 0
// (empty). At most kMaxErrorTextBytes of it are read, line ends included (a
// line that the bound cuts is shown as far as it goes); returns true when
// the text went on past them (one more byte came), which the end reports
// then say. For any other verdict nothing is read, and false.
bool echoErrorText(URL& connection, const Verdict& verdict);
