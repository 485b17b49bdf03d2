#include "driver/proxy_choice.h"

#include <cstring>

#include "driver/run_state.h"
#include "driver/server_text.h"
#include "net/url.h"
#include "platform/file.h"
#include "text/digits.h"

const char* const kProxyVariables[kProxyVariableCount] = {
    "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY",
};

Estring* ProxyEnvironment::find(const char* name) {
    for (int32_t i = 0; i < kProxyVariableCount; ++i) {
        if (std::strcmp(kProxyVariables[i], name) == 0) {
            return &values[i];
        }
    }
    return nullptr;
}

const Estring* ProxyEnvironment::find(const char* name) const {
    return const_cast<ProxyEnvironment*>(this)->find(name);
}

ProxyEnvironment readProxyEnvironment() {
    ProxyEnvironment environment;
    for (int32_t i = 0; i < kProxyVariableCount; ++i) {
        const char* value = platform::environmentValue(kProxyVariables[i]);
        if (value != nullptr) {
            environment.values[i] = value;
        }
    }
    return environment;
}

namespace {

constexpr int32_t kIpv4Bytes = 4;
constexpr int32_t kIpv6Bytes = 16;
constexpr int32_t kIpv6Groups = 8;
constexpr uint32_t kLargestByte = 255;
constexpr int32_t kBitsPerByte = 8;
constexpr int32_t kHexDigitsPerGroup = 4;
constexpr uint32_t kHexBase = 16;
constexpr uint32_t kDecimalBase = 10;
constexpr int32_t kMostIpv4Digits = 3;
// Past any prefix length of an address: a longer one stops being read.
constexpr uint32_t kLongestPrefix = kIpv6Bytes * kBitsPerByte;

// A host or an entry read as an address: 4 bytes for IPv4, 16 for IPv6;
// length 0 for a text that is no address.
struct Address {
    int32_t length = 0;
    unsigned char bytes[kIpv6Bytes] = {};
};

// Four decimal parts of 0 to 255, each of one to three digits, between
// dots: [text, end) as an IPv4 address into bytes; false for any other text.
bool readIpv4(const char* text, const char* end, unsigned char* bytes) {
    for (int32_t part = 0; part < kIpv4Bytes; ++part) {
        if (part > 0) {
            if (text == end || *text != '.') {
                return false;
            }
            ++text;
        }
        uint32_t value = 0;
        int32_t digits = 0;
        while (text != end && isDecimalDigit(*text) && digits < kMostIpv4Digits) {
            value = value * kDecimalBase + static_cast<uint32_t>(*text - '0');
            ++text;
            ++digits;
        }
        if (digits == 0 || value > kLargestByte) {
            return false;
        }
        bytes[part] = static_cast<unsigned char>(value);
    }
    return text == end;
}

// [text, end) as an IPv6 address (RFC 4291, section 2.2: eight groups of up
// to four hex digits, one "::" for a run of zero groups, and an IPv4 address
// for the last two) into bytes; false for any other text.
bool readIpv6(const char* text, const char* end, unsigned char* bytes) {
    uint32_t groups[kIpv6Groups] = {};
    int32_t count = 0;
    int32_t gap = -1;  // the group count where "::" stands
    if (end - text >= 2 && text[0] == ':' && text[1] == ':') {
        gap = 0;
        text += 2;
    }
    while (text != end) {
        if (count == kIpv6Groups) {
            return false;
        }
        const char* colon = static_cast<const char*>(std::memchr(text, ':', end - text));
        if (colon == nullptr && std::memchr(text, '.', end - text) != nullptr) {
            unsigned char ipv4[kIpv4Bytes];
            if (count > kIpv6Groups - 2 || !readIpv4(text, end, ipv4)) {
                return false;
            }
            groups[count++] = static_cast<uint32_t>(ipv4[0]) << kBitsPerByte | ipv4[1];
            groups[count++] = static_cast<uint32_t>(ipv4[2]) << kBitsPerByte | ipv4[3];
            break;
        }
        uint32_t value = 0;
        int32_t digits = 0;
        while (text != end && hexDigitValue(*text) >= 0 && digits < kHexDigitsPerGroup) {
            value = value * kHexBase + static_cast<uint32_t>(hexDigitValue(*text));
            ++text;
            ++digits;
        }
        if (digits == 0) {
            return false;
        }
        groups[count++] = value;
        if (text == end) {
            break;
        }
        if (*text != ':' || ++text == end) {
            return false;
        }
        if (*text == ':') {
            if (gap != -1) {
                return false;
            }
            gap = count;
            ++text;
        }
    }
    if (gap == -1 ? count != kIpv6Groups : count == kIpv6Groups) {
        return false;
    }
    // The groups after the gap move to the end; zeros fill the gap.
    uint32_t full[kIpv6Groups] = {};
    const int32_t after = gap == -1 ? 0 : count - gap;
    const int32_t before = count - after;
    for (int32_t i = 0; i < before; ++i) {
        full[i] = groups[i];
    }
    for (int32_t i = 0; i < after; ++i) {
        full[kIpv6Groups - after + i] = groups[before + i];
    }
    for (int32_t i = 0; i < kIpv6Groups; ++i) {
        bytes[2 * i] = static_cast<unsigned char>(full[i] >> kBitsPerByte);
        bytes[2 * i + 1] = static_cast<unsigned char>(full[i] & kLargestByte);
    }
    return true;
}

// `text` as an address: IPv4, or IPv6 with or without its brackets.
Address readAddress(const char* text, const char* end) {
    Address address;
    if (end - text >= 2 && *text == '[' && end[-1] == ']') {
        ++text;
        --end;
        if (readIpv6(text, end, address.bytes)) {
            address.length = kIpv6Bytes;
        }
        return address;
    }
    if (readIpv4(text, end, address.bytes)) {
        address.length = kIpv4Bytes;
    } else if (readIpv6(text, end, address.bytes)) {
        address.length = kIpv6Bytes;
    }
    return address;
}

// Takes one trailing dot off `text`; returns the length left.
int32_t withoutTrailingDot(Estring& text) {
    const int32_t length = text.length();
    if (length > 0 && text.at(static_cast<uint32_t>(length - 1)) == '.') {
        text.at(static_cast<uint32_t>(length - 1)) = '\0';
        return length - 1;
    }
    return length;
}

// Whether the first `bits` bits of a and b are equal.
bool samePrefix(const Address& a, const Address& b, uint32_t bits) {
    const uint32_t whole = bits / kBitsPerByte;
    if (std::memcmp(a.bytes, b.bytes, whole) != 0) {
        return false;
    }
    const uint32_t rest = bits % kBitsPerByte;
    if (rest == 0) {
        return true;
    }
    const uint32_t mask = (kLargestByte << (kBitsPerByte - rest)) & kLargestByte;
    return (a.bytes[whole] & mask) == (b.bytes[whole] & mask);
}

// Whether `entry`, one entry of a no_proxy list with the white space
// around it trimmed, names the host whose address is `address` (length 0 for
// a name) or whose name is `name` (its trailing dot taken off).
bool entryMatches(const Estring& entry, const Address& address, const Estring& name) {
    const char* text = entry.text;
    const char* end = text + entry.length();
    const char* slash = static_cast<const char*>(std::memchr(text, '/', entry.length()));
    if (slash != nullptr) {
        const Address block = readAddress(text, slash);
        uint32_t bits = 0;
        const char* digit = slash + 1;
        for (; digit != end && isDecimalDigit(*digit) && bits <= kLongestPrefix; ++digit) {
            bits = bits * kDecimalBase + static_cast<uint32_t>(*digit - '0');
        }
        return digit == end && digit != slash + 1 && block.length != 0 &&
               block.length == address.length &&
               bits <= static_cast<uint32_t>(block.length) * kBitsPerByte &&
               samePrefix(block, address, bits);
    }
    const Address literal = readAddress(text, end);
    if (literal.length != 0 || address.length != 0) {
        return literal.length == address.length &&
               std::memcmp(literal.bytes, address.bytes, static_cast<size_t>(literal.length)) == 0;
    }
    Estring suffix = entry.at(0) == '.' ? entry.mid(1) : entry;
    const int32_t suffixLength = withoutTrailingDot(suffix);
    const int32_t nameLength = name.length();
    if (suffixLength == 0 || nameLength < suffixLength) {
        return false;
    }
    // A subdomain: the name ends with a dot and the entry.
    return name.right(static_cast<uint32_t>(suffixLength)) == suffix &&
           (nameLength == suffixLength ||
            name.at(static_cast<uint32_t>(nameLength - suffixLength - 1)) == '.');
}

// The first of the variables `names` that is set, or nullptr.
template <size_t count>
const char* firstSet(const ProxyEnvironment& environment, const char* const (&names)[count]) {
    for (const char* name : names) {
        if (environment.find(name)->length() != 0) {
            return name;
        }
    }
    return nullptr;
}

}  // namespace

bool bypassesProxy(const Estring& host, const Estring& noProxy) {
    const Address address = readAddress(host.text, host.text + host.length());
    Estring name = host;
    withoutTrailingDot(name);
    const uint32_t listLength = static_cast<uint32_t>(noProxy.length());
    uint32_t start = 0;
    while (start < listLength) {
        uint32_t comma = start;
        while (comma < listLength && noProxy.at(comma) != ',') {
            ++comma;
        }
        if (comma > start) {
            const Estring entry = noProxy.mid(start, comma - start).trim();
            if (entry == "*" || (entry.length() != 0 && entryMatches(entry, address, name))) {
                return true;
            }
        }
        start = comma + 1;
    }
    return false;
}

ProxyChoice chooseProxy(const Estring& url, const ProxyEnvironment& environment) {
    static const char* const kForTls[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    static const char* const kForPlain[] = {"http_proxy", "all_proxy", "ALL_PROXY"};
    static const char* const kBypass[] = {"no_proxy", "NO_PROXY"};
    const URL parsed(url, URL::Lookup::kNever);
    ProxyChoice choice;
    const char* variable =
        parsed.usesTls() ? firstSet(environment, kForTls) : firstSet(environment, kForPlain);
    if (variable == nullptr) {
        return choice;
    }
    const char* bypass = firstSet(environment, kBypass);
    if (bypass != nullptr && bypassesProxy(parsed.host, *environment.find(bypass))) {
        return choice;
    }
    choice.proxy = *environment.find(variable);
    choice.variable = variable;
    return choice;
}

Estring proxyDisplayText(const Estring& text) {
    const URL parsed(text, URL::Lookup::kNever);
    if (parsed.port != URL::kInvalidPort && URL::hasValidHost(text)) {
        return parsed.toDisplayText();
    }
    // The user-info stands as typed right after the scheme and its "://",
    // or at the start of a text without a scheme.
    Estring shown = URL::withoutFragment(text);
    const Estring schemed = parsed.scheme + "://";
    const uint32_t first =
        shown.left(schemed.length()) == schemed ? static_cast<uint32_t>(schemed.length()) : 0;
    const int32_t colon = parsed.userInfo.find(':');
    if (colon != -1) {
        const uint32_t end = first + static_cast<uint32_t>(parsed.userInfo.length());
        for (uint32_t i = first + static_cast<uint32_t>(colon) + 1; i < end; ++i) {
            shown.at(i) = '*';
        }
    }
    return shown;
}

void takeEnvironmentProxy(RunState& run) {
    run.proxyEnvironment = readProxyEnvironment();
    const ProxyChoice choice = chooseProxy(run.urlArgument, run.proxyEnvironment);
    if (choice.variable == nullptr) {
        return;
    }
    run.proxyArgument = choice.proxy;
    const Estring prefix = Estring("Proxy from ") + choice.variable + ": ";
    // The value is the user's, but may hold control bytes as a pasted URL may.
    printServerLine(prefix.text, proxyDisplayText(choice.proxy));
}
