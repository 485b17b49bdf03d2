/*
 * Turns argv into fields of RunState and one Arguments value, and prints the usage, the help and
 * the refusal of https. readArguments scans the words once, holds the -t and -r texts aside, and
 * converts them after the scan through idleLimitValue and triesValue, which share countValue and
 * differ in their cap. After kBadValue the run is already partly filled, with -1 in the field that
 * failed. refuseUnsupportedScheme reads urlArgument, so it has to come after readArguments.
 */
#include "driver/command_line.h"

#include <cstdio>

#include "platform/tls.h"
#include "text/digits.h"

Arguments readArguments(RunState& run, int argc, const char* const* argv) {
    if (argc == 2) {
        const Estring only(argv[1]);
        if (only == "--help" || only == "-h") {
            return Arguments::kHelp;
        }
        if (only == "--version") {
            return Arguments::kVersion;
        }
    }
    Estring idleLimitText;
    bool idleLimitGiven = false;
    Estring triesText;
    bool triesGiven = false;
    int i = 1;
    while (i < argc) {
        Estring word(argv[i]);
        // False for the last word, which keeps argv[i + 1] inside the arguments. A final "-p"
        // therefore fails its branch and falls through to the last else.
        bool hasValue = i + 1 < argc;
        if (hasValue && word == "-p") {
            run.proxyArgument = argv[i + 1];
            run.proxyGiven = true;
            i += 2;
        } else if (hasValue && word == "-o") {
            run.outputName = argv[i + 1];
            i += 2;
        } else if (hasValue && word == "-t") {
            idleLimitText = argv[i + 1];
            idleLimitGiven = true;
            i += 2;
        } else if (hasValue && word == "-r") {
            triesText = argv[i + 1];
            triesGiven = true;
            i += 2;
        } else if (word == "-L") {
            run.followRedirects = true;
            i += 1;
        } else {
            run.urlArgument = word;
            i += 1;
        }
    }
    // Converted after the loop so that an overridden value is never judged: "-t 5s -t 10" gives 10
    // and no error. Without a -t, idleLimit keeps the value it came in with.
    if (idleLimitGiven) {
        run.idleLimit = idleLimitValue(idleLimitText);
        if (run.idleLimit < 0) {
            return Arguments::kBadValue;
        }
    }
    if (triesGiven) {
        run.tries = triesValue(triesText);
        if (run.tries < 0) {
            return Arguments::kBadValue;
        }
    }
    return Arguments::kDownload;
}

namespace {

// All decimal digits, at least one, as a count up to `most` (a larger one
// counts as that); -1 for any other text.
int32_t countValue(const Estring& text, int32_t most) {
    uint64_t value = 0;
    const uint64_t longest = static_cast<uint64_t>(most);
    const char* end = readDigits(text.text, longest, &value);
    // The digits must run up to the terminator, so text left after them makes the whole value bad.
    if (end == nullptr || *end != '\0') {
        return -1;
    }
    // Compared in 64 bits before narrowing, so the cast cannot overflow: with most at 1000000, a
    // value of 1000001 gives 1000000.
    return value > longest ? most : static_cast<int32_t>(value);
}

}  // namespace

int32_t idleLimitValue(const Estring& text) {
    return countValue(text, kLongestIdleLimit);
}

int32_t triesValue(const Estring& text) {
    return countValue(text, kMostTries);
}

void printUsage() {
    std::puts(
        "Usage: fetchwick URL [-p proxy_url] [-o output_file] [-t seconds]"
        " [-r tries] [-L]");
}

void printHelp() {
    printUsage();
    std::puts("  -p proxy_url    fetch through the HTTP proxy at proxy_url");
    std::puts("  -o output_file  save as output_file (default: the last part of the URL)");
    std::puts("  -t seconds      give up after that long without a byte (300; 0: no limit)");
    std::puts("  -r tries        try a failure that may pass up to that many times more (0)");
    std::puts("  -L              follow redirects, at most 20");
    std::puts("  -h, --help      print this help");
    std::puts("  --version       print the version");
}

bool refuseUnsupportedScheme(const RunState& run) {
    if (!platform::tls_supported() && URL::isTlsScheme(URL::schemeOf(run.urlArgument))) {
        std::puts("Error: https is not supported by this build");
        return true;
    }
    return false;
}
