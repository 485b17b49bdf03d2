/*
 * Replaces a host outside ASCII in the URL and proxy arguments, in place. convertHostNames takes
 * the URL first and stops if it fails, so at most one refusal is printed; when only the proxy
 * fails, urlArgument may already be rewritten.
 */
#include "driver/host_names.h"

#include <cstdio>

#include "platform/idna.h"

namespace {

constexpr unsigned char kLastAscii = 0x7F;
constexpr char kBracketOpen = '[';

bool isAscii(const Estring& text) {
    for (int32_t i = 0; i < text.length(); ++i) {
        // Without the cast, a signed char would make a byte such as 0xC3 negative, and it would
        // pass as ASCII.
        if (static_cast<unsigned char>(text.at(static_cast<uint32_t>(i))) > kLastAscii) {
            return false;
        }
    }
    return true;
}

// convertHostNames for one argument.
bool convert(Estring& argument) {
    if (argument.length() == 0) {
        return true;
    }
    const URL parsed(argument, URL::Lookup::kNever);
    // An empty host counts as ASCII, so at(0) is reached only when there is a byte to read.
    if (isAscii(parsed.host) || parsed.host.at(0) == kBracketOpen) {
        return true;
    }
    char ascii[platform::kMaxAsciiHostLength + 1];
    switch (platform::idna_to_ascii(parsed.host.text, ascii)) {
        case platform::Idna::kConverted:
            argument = URL::withHost(argument, ascii);
            return true;
        case platform::Idna::kInvalid:
            std::puts("Error: the host name is no valid international domain name");
            return false;
        case platform::Idna::kUnavailable:
            std::puts("Error: international host names cannot be converted on this system");
            return false;
    }
    return false;
}

}  // namespace

bool convertHostNames(RunState& run) {
    return convert(run.urlArgument) && convert(run.proxyArgument);
}
