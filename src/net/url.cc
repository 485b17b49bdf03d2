#include "net/url.h"

#include <cstdio>
#include <cstring>

#include "platform/socket.h"
#include "platform/tls.h"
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
constexpr uint32_t kHighestPort = 0xFFFF;
constexpr uint32_t kDecimalBase = 10;
constexpr uint32_t kAddressBytes = 4;
constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
// Characters that readLine gathers before it appends them to the line.
constexpr int32_t kLinePieceSize = 256;
constexpr char kFragmentStart = '#';
constexpr char kQueryStart = '?';
constexpr char kEscapeStart = '%';
constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
constexpr uint32_t kHexDigitBits = 4;
constexpr uint32_t kLowHexDigit = 0xF;
constexpr int32_t kFirstLetterDigit = 10;  // the value of hex digit 'a'
// Bytes up to this one (space) and from kLowestEscapedHigh on go out escaped.
constexpr unsigned char kHighestEscapedLow = 0x20;
constexpr unsigned char kLowestEscapedHigh = 0x7F;
// The printable characters that RFC 3986 (appendix A) allows nowhere in a
// URI; strict servers refuse a path or query that holds one raw.
constexpr char kLeftOutOfUris[] = "\"<>[\\]^`{|}";

// The value of one hex digit, either case; -1 for any other byte.
int32_t hexValue(char ch) {
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + kFirstLetterDigit;
    }
    if (ch >= 'A' && ch <= 'F') {
        return ch - 'A' + kFirstLetterDigit;
    }
    return -1;
}

// The port that `digits` (the text after a host's ':') names: `defaultPort`
// for an empty text (RFC 3986, section 3.2.3), URL::kInvalidPort when the
// text is not all decimal digits or names a port above 65535.
//   "8080" -> 8080   "" -> defaultPort   "00080" -> 80   "65536", "+80", "80x" -> invalid
int32_t portValue(const char* digits, int32_t defaultPort) {
    if (*digits == '\0') {
        return defaultPort;
    }
    uint32_t value = 0;
    for (const char* p = digits; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return URL::kInvalidPort;
        }
        value = value * kDecimalBase + static_cast<uint32_t>(*p - '0');
        if (value > kHighestPort) {
            return URL::kInvalidPort;
        }
    }
    return static_cast<int32_t>(value);
}

// Collects characters and appends them to an Estring a piece at a time:
// appending them one by one would count the whole text again for each.
class PieceWriter {
public:
    explicit PieceWriter(Estring& out) : out(out) {}
    ~PieceWriter() { flush(); }
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    void put(char ch) {
        piece[fill++] = ch;
        if (fill == kLinePieceSize) {
            flush();
        }
    }
    void flush() {
        piece[fill] = '\0';
        out += piece;
        fill = 0;
    }

private:
    Estring& out;
    char piece[kLinePieceSize + 1];
    int32_t fill = 0;
};

// Writes the count bytes at text to standard output, leaving out every CR:
// the request's CR LF line ends show as the console's LF. Each run of bytes
// between two CRs goes out with one write.
void printWithoutCarriageReturns(const char* text, int32_t count) {
    const char* end = text + count;
    while (text < end) {
        const void* found = std::memchr(text, kCarriageReturn, static_cast<size_t>(end - text));
        const char* stop = found != nullptr ? static_cast<const char*>(found) : end;
        std::fwrite(text, 1, static_cast<size_t>(stop - text), stdout);
        text = stop == end ? end : stop + 1;
    }
}

}  // namespace

URL::URL(Estring text, Lookup lookup)
    : userInfo(Estring::Room{kTextRoom}),
      host(Estring::Room{kTextRoom}),
      port(kDefaultPort),
      scheme(Estring::Room{kTextRoom}),
      path(Estring::Room{kTextRoom}),
      // Cleared only so that a failed resolution leaves no indeterminate bytes.
      address{},
      status(0),
      socketHandle(0),
      bufferFill(0),
      bufferPos(0),
      receiveFailed(false) {
    parse(text);
    // A port that is none connects nowhere: no name is looked up for it.
    if (port == kInvalidPort) {
        status = 1;
        return;
    }
    if (lookup == Lookup::kNow) {
        resolveHost();
    }
}

URL::~URL() {
    if (socketHandle != 0) {
        platform::soclose(socketHandle);
    }
}

namespace {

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

    const int32_t portColon = host.find(':');
    if (portColon != -1) {
        port = portValue(host.mid(static_cast<uint32_t>(portColon) + 1).text, defaultPort());
        host = host.left(portColon);
    } else {
        port = defaultPort();
    }
}

void URL::resolveHost() {
    // A dotted-decimal host needs no lookup. Its all-ones form cannot be told
    // from the failure value and so goes to the lookup.
    const uint32_t dotted = platform::inet_addr(host.text);
    if (dotted != platform::INADDR_NONE) {
        std::memcpy(address, &dotted, kAddressBytes);
        status = 0;
        return;
    }
    const platform::hostent* entry = platform::gethostbyname(host.text);
    if (entry == nullptr || entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr) {
        std::puts("Error resolving host");
        status = 1;
        return;
    }
    std::memcpy(address, entry->h_addr_list[0], kAddressBytes);
    status = 0;
}

Estring URL::compose(UserInfoForm form) const {
    Estring result = scheme + kSchemeEnd;
    if (form != UserInfoForm::kOmitted && userInfo != "") {
        const int32_t colon = userInfo.find(':');
        if (form == UserInfoForm::kMasked && colon != -1) {
            result += userInfo.left(colon + 1);
            for (int32_t i = userInfo.length() - colon - 1; i > 0; --i) {
                result += '*';
            }
        } else {
            result += userInfo;
        }
        result += '@';
    }
    result += host;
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
            const int32_t high = *p == kEscapeStart ? hexValue(p[1]) : -1;
            const int32_t low = high != -1 ? hexValue(p[2]) : -1;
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
                *p == kEscapeStart && hexValue(p[1]) != -1 && hexValue(p[2]) != -1;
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
    return compose(UserInfoForm::kMasked);
}

Estring URL::toTargetText() const {
    return compose(UserInfoForm::kOmitted);
}

uint16_t URL::connectionPort() const {
    return static_cast<uint16_t>(static_cast<uint32_t>(port) & kPortMask);
}

int32_t URL::open() {
    std::fputs("Opening connection...", stdout);
    std::fflush(stdout);
    socketHandle =
        platform::socket(platform::AF_INET, platform::SOCK_STREAM, platform::IPPROTO_TCP);
    if (socketHandle < 0) {
        status = platform::sock_errno();
        reportSocketError("creating socket");
        return status;
    }

    platform::sockaddr_in record{};
    record.sin_family = platform::AF_INET;
    record.sin_port = platform::bswap(connectionPort());
    std::memcpy(record.sin_addr, address, kAddressBytes);
    status =
        platform::connect(socketHandle, &record, sizeof record) >= 0 ? 0 : platform::sock_errno();
    if (status != 0) {
        std::fputs("\n", stdout);
        reportSocketError("connecting socket");
    } else {
        std::fputs("open\n", stdout);
    }
    return status;
}

int32_t URL::startTls(const Estring& serverName) {
    if (platform::tls_start(socketHandle, serverName.text) == 0) {
        return 0;
    }
    status = platform::kTlsFailed;
    std::fputs("Error: TLS: ", stdout);
    std::puts(platform::tls_error_text());
    return status;
}

int32_t URL::sendAll(Estring sendText, Estring echoText) {
    int32_t length = sendText.length();
    while (length != 0) {
        const int32_t sent = platform::send(socketHandle, sendText.text, length, 0);
        if (sent < 1) {
            status = platform::sock_errno();
            std::fputs("\n", stdout);
            reportSocketError("sending data");
            break;
        }
        // Written as bytes, never as a format: a '%' in the echo is plain text.
        const int32_t echoLength = echoText.length();
        printWithoutCarriageReturns(echoText.text, sent < echoLength ? sent : echoLength);
        sendText = sendText.mid(static_cast<uint32_t>(sent));
        echoText = echoText.mid(static_cast<uint32_t>(sent));
        length -= sent;
    }
    return status;
}

int32_t URL::receive(char* buffer, int32_t size) {
    const int32_t received = platform::recv(socketHandle, buffer, size, 0);
    if (received < 0) {
        receiveFailed = true;
        reportSocketError("receiving data");
    }
    return received > 0 ? received : 0;
}

bool URL::refill() {
    std::fflush(stdout);
    const int32_t received = receive(receiveBuffer, kReceiveBufferSize);
    if (received == 0) {
        return false;
    }
    bufferFill = received;
    bufferPos = 0;
    return true;
}

int32_t URL::readLine(Estring& line) {
    int64_t unbounded = INT64_MAX;
    return readLine(line, unbounded);
}

int32_t URL::readLine(Estring& line, int64_t& budget) {
    line = "";
    // kept counts the characters stored; a NUL byte is read but stores
    // nothing. Past kMaxLineLength the line is still read to its end, so that
    // an endless line costs time but no memory. The characters go into the
    // line a piece at a time: appending one at a time would count the whole
    // line again for every character.
    char piece[kLinePieceSize + 1];
    int32_t pieceFill = 0;
    int32_t kept = 0;
    bool readAny = false;
    while (budget > 0) {
        const int32_t byte = readByte();
        if (byte == -1) {
            break;
        }
        --budget;
        readAny = true;
        if (byte == kLineFeed) {
            break;
        }
        if (byte != 0 && kept < kMaxLineLength) {
            piece[pieceFill++] = static_cast<char>(byte);
            ++kept;
            if (pieceFill == kLinePieceSize) {
                piece[pieceFill] = '\0';
                line += piece;
                pieceFill = 0;
            }
        }
    }
    piece[pieceFill] = '\0';
    line += piece;
    if (!readAny) {
        return -1;
    }
    while (kept > 0 && (line.at(static_cast<uint32_t>(kept) - 1) == kCarriageReturn ||
                        line.at(static_cast<uint32_t>(kept) - 1) == kLineFeed)) {
        --kept;
        line.at(static_cast<uint32_t>(kept)) = '\0';
    }
    return kept;
}

void URL::reportSocketError(const Estring& what) {
    platform::psock_errno(("\nError " + what).text);
    std::fputs("\n", stdout);
}
