// URL's text: parsing, the text forms, the credentials and the request
// escapes.
#include <cstring>

#include "net/url.h"
#include "text/digits.h"
#include "text/piece_writer.h"
#include "text/wildcard.h"

namespace {

constexpr uint32_t kTextRoom = 20;
constexpr char kSchemeEnd[] = "://";
constexpr uint32_t kSchemeEndLength = sizeof kSchemeEnd - 1;
constexpr char kDefaultScheme[] = "http";
constexpr char kTlsScheme[] = "https";
// Matches every text holding a character that is not an ASCII letter (the
// matcher folds A-Z into a-z inside a set).
constexpr char kNotAllLetters[] = "*[^a-z]*";
constexpr uint32_t kPortMask = 0xFFFF;
constexpr uint64_t kHighestPort = 0xFFFF;
constexpr char kBracketOpen = '[';
constexpr char kBracketClose = ']';
constexpr char kFragmentStart = '#';
constexpr char kQueryStart = '?';
constexpr char kEscapeStart = '%';
constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
constexpr uint32_t kHexDigitBits = 4;
constexpr uint32_t kLowHexDigit = 0xF;
// Bytes up to this one (space) and from kLowestEscapedHigh on go out escaped.
constexpr unsigned char kHighestEscapedLow = 0x20;
constexpr unsigned char kLowestEscapedHigh = 0x7F;
// The printable characters that RFC 3986 (appendix A) allows nowhere in a
// URI; strict servers refuse a path or query that holds one raw.
constexpr char kLeftOutOfUris[] = "\"<>[\\]^`{|}";

// The port that `digits` (the text after a host's ':') names: `defaultPort`
// for an empty text (RFC 3986, section 3.2.3), URL::kInvalidPort when the
// text is not all decimal digits or names a port above 65535.
//   "8080" -> 8080   "" -> defaultPort   "00080" -> 80   "65536", "+80", "80x" -> invalid
int32_t portValue(const char* digits, int32_t defaultPort) {
    if (*digits == '\0') {
        return defaultPort;
    }
    uint64_t value = 0;
    const char* end = readDigits(digits, kHighestPort, &value);
    return end != nullptr && *end == '\0' && value <= kHighestPort ? static_cast<int32_t>(value)
                                                                   : URL::kInvalidPort;
}

// The length of the scheme word that begins `text` (a URL text without its
// fragment), or -1 when it has none: letters only, up to a "://".
int32_t schemeLength(const Estring& text) {
    const int32_t colon = text.find(':');
    if (colon != -1 && wildcardMatch(kNotAllLetters, text.left(colon).text) == 0 &&
        text.mid(static_cast<uint32_t>(colon), kSchemeEndLength) == kSchemeEnd) {
        return colon;
    }
    return -1;
}

}  // namespace

URL::URL(Estring text, Lookup lookup, int32_t limit)
    : userInfo(Estring::Room{kTextRoom}),
      host(Estring::Room{kTextRoom}),
      port(kDefaultPort),
      scheme(Estring::Room{kTextRoom}),
      path(Estring::Room{kTextRoom}),
      // Cleared only so that a failed resolution leaves no indeterminate bytes.
      addresses{},
      addressCount(0),
      resolveFailed(false),
      lookupAgain(false),
      idleLimit(limit),
      socketError(0),
      socketHandle(0),
      receiveFailed(false),
      bufferFill(0),
      bufferPos(0) {
    parse(text);
    // A port that is none connects nowhere: no name is looked up for it.
    if (port == kInvalidPort) {
        resolveFailed = true;
        return;
    }
    if (lookup == Lookup::kNow) {
        resolveHost();
    }
}

Estring URL::schemeOf(const Estring& text) {
    const Estring rest = withoutFragment(text);
    const int32_t length = schemeLength(rest);
    return length != -1 ? rest.left(length) : Estring(kDefaultScheme);
}

bool URL::isTlsScheme(const Estring& scheme) {
    return scheme == kTlsScheme;
}

void URL::parse(Estring rest) {
    rest = withoutFragment(rest);
    const int32_t colon = schemeLength(rest);
    if (colon != -1) {
        scheme = rest.left(colon);
        rest = rest.mid(static_cast<uint32_t>(colon) + kSchemeEndLength);
    } else {
        scheme = kDefaultScheme;
    }

    const int32_t at = userInfoEnd(rest);
    if (at != -1) {
        userInfo = rest.left(at);
        rest = rest.mid(static_cast<uint32_t>(at) + 1);
    }

    // The host, and a port's digits with it, end at the first '/' or '?'
    // (RFC 3986, section 3.2). A query right after them asks for the root:
    // "h:8080?q" has the path "/?q".
    const int32_t end = authorityEnd(rest);
    if (end == -1) {
        host = rest;
    } else {
        host = rest.left(end);
        path = rest.at(static_cast<uint32_t>(end)) == kQueryStart ? Estring("/") : Estring("");
        path += rest.mid(static_cast<uint32_t>(end));
    }

    const int32_t portColon = portStart(host);
    if (portColon != -1) {
        port = portValue(host.mid(static_cast<uint32_t>(portColon) + 1).text, defaultPort());
        host = host.left(portColon);
    } else {
        port = defaultPort();
    }
}

int32_t URL::portStart(const Estring& hostPort) {
    if (hostPort.at(0) != kBracketOpen) {
        return hostPort.find(':');
    }
    const int32_t close = hostPort.find(kBracketClose);
    return close != -1 && hostPort.at(static_cast<uint32_t>(close) + 1) == ':' ? close + 1 : -1;
}

bool URL::bracketsClosed(const Estring& host) {
    // parse() ends a host in brackets at its ']' only when the port's ':'
    // follows; with anything else there, or without a ']', the rest stays in
    // host.
    return host.at(0) != kBracketOpen || host.find(kBracketClose) == host.length() - 1;
}

bool URL::hasValidHost(const Estring& text) {
    return bracketsClosed(URL(text, Lookup::kNever).host);
}

Estring URL::hostName() const {
    const int32_t close = host.find(kBracketClose);
    return host.at(0) == kBracketOpen && close != -1 ? host.left(close).mid(1) : host;
}

Estring URL::requestHost() const {
    const int32_t zone = host.find(kEscapeStart);
    const int32_t close = host.find(kBracketClose);
    if (host.at(0) != kBracketOpen || zone == -1 || close == -1 || zone > close) {
        return host;
    }
    return host.left(zone) + host.mid(static_cast<uint32_t>(close));
}

Estring URL::tlsServerName() const {
    const Estring name = hostName();
    if (host.at(0) == kBracketOpen) {
        // A zone names an interface of this machine, which no certificate
        // holds and SNI never carries.
        const int32_t zone = name.find('%');
        return zone != -1 ? name.left(zone) : name;
    }
    const int32_t length = name.length();
    return length > 1 && name.at(static_cast<uint32_t>(length - 1)) == '.' ? name.left(length - 1)
                                                                           : name;
}

Estring URL::compose(UserInfoForm form) const {
    Estring result = scheme + kSchemeEnd;
    if (form != UserInfoForm::kOmitted && userInfo != "") {
        result += userInfo;
        result += '@';
    }
    result += form == UserInfoForm::kOmitted ? requestHost() : host;
    if (port != defaultPort()) {
        result += ':';
        result += Estring(Estring::Decimal{port});
    }
    result += path;
    return result;
}

bool URL::hasValidPort(const Estring& text) {
    const URL parsed(text, Lookup::kNever);
    return parsed.port != kInvalidPort;
}

Estring URL::credentials() const {
    // RFC 7617 sends user-id ":" password: a user name alone has an empty
    // password.
    const Estring decoded = decodeEscapes(userInfo);
    return userInfo.length() != 0 && userInfo.find(':') == -1 ? decoded + ":" : decoded;
}

Estring URL::withHost(const Estring& text, const Estring& newHost) {
    // Where parse() finds the host: after the scheme and the user-info.
    const Estring rest = withoutFragment(text);
    const int32_t colon = schemeLength(rest);
    uint32_t start = colon != -1 ? static_cast<uint32_t>(colon) + kSchemeEndLength : 0;
    const int32_t at = userInfoEnd(rest.mid(start));
    if (at != -1) {
        start += static_cast<uint32_t>(at) + 1;
    }
    const URL parsed(text, Lookup::kNever);
    return text.left(static_cast<int32_t>(start)) + newHost +
           text.mid(start + static_cast<uint32_t>(parsed.host.length()));
}

Estring URL::withoutFragment(const Estring& text) {
    const int32_t fragment = text.find(kFragmentStart);
    return fragment == -1 ? text : text.left(fragment);
}

int32_t URL::authorityEnd(const Estring& text) {
    int32_t end = text.find('/');
    const int32_t query = text.find(kQueryStart);
    if (query != -1 && (end == -1 || query < end)) {
        end = query;
    }
    return end;
}

int32_t URL::userInfoEnd(const Estring& afterScheme) {
    const int32_t end = authorityEnd(afterScheme);
    // The last '@' of the authority, so that a user name may hold one.
    return end == -1 ? afterScheme.findLast('@') : afterScheme.left(end).findLast('@');
}

Estring URL::decodeEscapes(const Estring& text) {
    Estring result(Estring::Room{kTextRoom});
    {
        PieceWriter writer(result);
        for (const char* p = text.text; *p != '\0'; ++p) {
            // p[1] is the terminator at the latest, so p[2] is read only
            // when p[1] is a digit.
            const int32_t high = *p == kEscapeStart ? hexDigitValue(p[1]) : -1;
            const int32_t low = high != -1 ? hexDigitValue(p[2]) : -1;
            const int32_t byte = low != -1 ? (high << kHexDigitBits) | low : 0;
            if (byte != 0) {
                writer.put(static_cast<char>(byte));
                p += 2;
            } else {
                writer.put(*p);
            }
        }
    }
    return result;
}

Estring URL::escapeForRequest(const Estring& text) {
    return escaped(text, "");
}

Estring URL::escapePathForRequest(const Estring& text) {
    return escaped(text, kLeftOutOfUris);
}

Estring URL::escaped(const Estring& text, const char* alsoEscaped) {
    Estring result(Estring::Room{kTextRoom});
    {
        PieceWriter writer(result);
        for (const char* p = text.text; *p != '\0'; ++p) {
            const unsigned char byte = static_cast<unsigned char>(*p);
            // p[1] is the terminator at the latest, so p[2] is read only
            // when p[1] is a digit.
            const bool escapeStart =
                *p == kEscapeStart && hexDigitValue(p[1]) != -1 && hexDigitValue(p[2]) != -1;
            if (byte <= kHighestEscapedLow || byte >= kLowestEscapedHigh ||
                std::strchr(alsoEscaped, *p) != nullptr || (*p == kEscapeStart && !escapeStart)) {
                writer.put(kEscapeStart);
                writer.put(kUpperHexDigits[byte >> kHexDigitBits]);
                writer.put(kUpperHexDigits[byte & kLowHexDigit]);
            } else {
                writer.put(*p);
            }
        }
    }
    return result;
}

Estring URL::toText() const {
    return compose(UserInfoForm::kPlain);
}

Estring URL::toDisplayText() const {
    Estring text = toText();
    const int32_t colon = userInfo.find(':');
    if (colon != -1) {
        // The password follows the scheme, its "://" and the user name's ':'.
        const int32_t first = scheme.length() + static_cast<int32_t>(kSchemeEndLength) + colon + 1;
        const int32_t end = first + userInfo.length() - colon - 1;
        for (int32_t i = first; i < end; ++i) {
            text.at(static_cast<uint32_t>(i)) = '*';
        }
    }
    return text;
}

Estring URL::toTargetText() const {
    return compose(UserInfoForm::kOmitted);
}

uint16_t URL::connectionPort() const {
    return static_cast<uint16_t>(static_cast<uint32_t>(port) & kPortMask);
}
