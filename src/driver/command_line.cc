#include "driver/command_line.h"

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
