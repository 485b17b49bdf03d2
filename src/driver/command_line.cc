#include "driver/command_line.h"

#include <cstdio>

#include "platform/tls.h"

void readArguments(RunState& run, int argc, const char* const* argv) {
    int i = 1;
    while (i < argc) {
        Estring word(argv[i]);
        bool hasValue = i + 1 < argc;
        if (hasValue && word == "-p") {
            run.proxyArgument = argv[i + 1];
            i += 2;
        } else if (hasValue && word == "-o") {
            run.outputName = argv[i + 1];
            i += 2;
        } else {
            run.urlArgument = word;
            i += 1;
        }
    }
}

bool refuseUnsupportedScheme(const RunState& run) {
    if (!platform::tls_supported() && URL::isTlsScheme(URL::schemeOf(run.urlArgument))) {
        std::puts("Error: https is not supported by this build");
        return true;
    }
    return false;
}
