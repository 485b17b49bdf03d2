// The state of one run: what the phases of main() read and write.
#pragma once

#include <cstdint>
#include <cstdio>

#include "driver/proxy_choice.h"
#include "driver/response_fields.h"
#include "net/url.h"
#include "text/estring.h"

struct RunState {
    // Command line.
    Estring urlArgument;                         // the URL to fetch, as typed
    Estring proxyArgument;                       // value of -p; empty for a direct connection
    Estring outputName;                          // value of -o, or derived from urlArgument
    int32_t idleLimit = URL::kDefaultIdleLimit;  // value of -t, in seconds; 0 for none
    int32_t tries = 0;  // value of -r: attempts after the first, for a failure worth retrying
    bool followRedirects = false;  // -L given

    // The proxy: whether -p was given (an empty value too, which goes
    // direct), and the environment's variables, which a run without -p
    // reads once (takeEnvironmentProxy) and takes the proxy they name for
    // the URL into proxyArgument.
    bool proxyGiven = false;
    ProxyEnvironment proxyEnvironment;

    // Output file and resume state.
    FILE* outputFile = nullptr;
    int32_t resumeMode = 0;    // 1 when a non-empty file is continued
    int64_t existingSize = 0;  // its size before the run
    // This run made the file: it was not there before.
    bool outputCreated = false;
    // The validator kept with a file that is continued (platform::readValidator),
    // sent as If-Range with every Range; empty for none.
    Estring keptValidator;

    // The request of this hop: the URL it asks for (urlArgument, then each
    // redirect's) and the proxy it goes through (proxyArgument, then the
    // one for each redirect's URL; empty: direct). runTransfer sets them.
    Estring requestUrl;
    Estring requestProxy;

    // The connection: to requestProxy, else to requestUrl's host. main()
    // builds the first once the arguments are read; each redirect's hop a
    // new one.
    URL* connectionUrl = nullptr;

    // Request.
    Estring requestText;  // as sent
    Estring displayText;  // the same length, credentials as asterisks

    // Response header.
    ResponseFields response;  // what its lines say (readResponseHeader)
    uint32_t startTime = 0;   // calendar seconds before the first header line
};
