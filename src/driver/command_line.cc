#include "driver/command_line.h"

#include <cstdio>

#include "platform/tls.h"

namespace {

constexpr uint32_t kDecimalBase = 10;

}  // namespace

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
        } else if (hasValue && word == "-t") {
            idleLimitText = argv[i + 1];
            idleLimitGiven = true;
            i += 2;
        } else {
            run.urlArgument = word;
            i += 1;
        }
    }
    if (idleLimitGiven) {
        run.idleLimit = idleLimitValue(idleLimitText);
        if (run.idleLimit < 0) {
            return Arguments::kBadValue;
        }
    }
    return Arguments::kDownload;
}

int32_t idleLimitValue(const Estring& text) {
    if (text.length() == 0) {
        return -1;
    }
    uint32_t value = 0;
    for (const char* p = text.text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return -1;
        }
        if (value <= static_cast<uint32_t>(kLongestIdleLimit)) {
            value = value * kDecimalBase + static_cast<uint32_t>(*p - '0');
        }
    }
    return value > static_cast<uint32_t>(kLongestIdleLimit) ? kLongestIdleLimit
                                                            : static_cast<int32_t>(value);
}

void printUsage() {
    std::puts("Usage: fetchwick URL [-p proxy_url] [-o output_file] [-t seconds]");
}

void printHelp() {
    printUsage();
    std::puts("  -p proxy_url    fetch through the HTTP proxy at proxy_url");
    std::puts("  -o output_file  save as output_file (default: the last part of the URL)");
    std::puts("  -t seconds      give up after that long without a byte (300; 0: no limit)");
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
