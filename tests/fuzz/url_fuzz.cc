// Fuzz target: URL parsing, the three text forms, the decoded credentials and
// the request built from them, on arbitrary text.
//
// Input: the URL to fetch, optionally followed by a NUL and a proxy URL. Each
// failed check aborts, which libFuzzer reports as a crash with the input.
//
// Checked for every URL: the pieces keep their promises (scheme letters only,
// no '#' anywhere, user-info without '/' or '?', host without '/' '?' or
// '@', and without ':' unless it begins with '[', path empty or starting
// with '/'); the user-info, host and path are
// what a separate reading of the rules gives (the user-info is the text
// before the last '@' before the first '/' or '?' after the scheme, the
// fragment cut first; host and port end at the next '/' or '?', the host at
// the first ':' or, in brackets, at the ']' before a ':'; the path is
// the rest, with a '/' put before a query that follows the port or host);
// the port is the default one without a ':' or with nothing after it, the
// number when the text after the ':' is all digits up to 65535, else
// kInvalidPort, and hasValidPort says which; a fragment changes no piece;
// credentials() is what a separate percent decoder gives, with ':' added to
// a user-info that holds none; toDisplayText has the length of toText and differs from it
// only in the password, which is all asterisks; toTargetText is toText
// without the user-info and its '@'; and parsing toText again gives the same
// pieces. Checked for the request in its direct and proxy forms: it is byte
// for byte the request composed here from the pieces (host, path and query
// escaped by separate encoders of their two rules, a '%' that starts no
// escape sent as "%25", credentials from the separate decoder; through a
// tunnel, for an https URL with a proxy, the direct request and the CONNECT
// with the proxy's credentials alone), each
// of its lines ends in CR LF and no CR or LF stands anywhere else, its
// request line and Host line hold no byte from 0x00 to 0x20 or from 0x7F, nor
// the target's path and query one of the characters URIs leave out, its
// echo has its length (sendAll relies on that), differs from it only where
// the echo shows '*', and shows each credentials line as asterisks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/request.h"
#include "driver/run_state.h"
#include "fake_socket.h"
#include "fetchwick_version.h"
#include "net/base64.h"
#include "net/url.h"

namespace {

const char kSchemeEnd[] = "://";
const char kSiteCredentials[] = "Authorization: Basic ";
const char kProxyCredentials[] = "Proxy-Authorization: Basic ";
const char kUserAgent[] = "User-agent: Fetchwick/" FETCHWICK_VERSION " (OS/2)\r\n";
const char kLineEnd[] = "\r\n";
const char kHostName[] = "Host: ";

void check(bool condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "check failed: %s\n", what);
        abort();
    }
}

std::string bytes(const Estring& text) {
    return std::string(text.text);
}

bool isLetter(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}

// A byte a request line or Host line must not hold raw.
bool mustBeEscaped(char ch) {
    const unsigned char byte = static_cast<unsigned char>(ch);
    return byte <= 0x20 || byte >= 0x7F;
}

// A character RFC 3986 leaves out of URIs, which a path or query must not
// hold raw either.
bool leftOutOfUris(char ch) {
    return ch != '\0' && strchr("\"<>[\\]^`{|}", ch) != nullptr;
}

int hexDigit(char ch) {
    const char* digits = "0123456789abcdef0123456789ABCDEF";
    const char* at = ch == '\0' ? nullptr : strchr(digits, ch);
    return at == nullptr ? -1 : static_cast<int>((at - digits) % 16);
}

// The percent decoding as the credentials promise it, written apart from the
// program's: %XX with two hex digits becomes its byte, unless that is NUL.
std::string decoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
            hexDigit(text[i + 2]) >= 0) {
            const int byte = hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]);
            if (byte != 0) {
                out += static_cast<char>(byte);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// A bracketed host without its IPv6 zone, from its '%' up to the ']': the
// zone is the machine's own, and no request form carries it.
std::string withoutZone(const std::string& host) {
    const size_t zone = host.find('%');
    const size_t close = host.find(']');
    if (host.empty() || host[0] != '[' || zone == std::string::npos || close == std::string::npos ||
        zone > close) {
        return host;
    }
    return host.substr(0, zone) + host.substr(close);
}

// The request encoding as promised, written apart from the program's: the
// host's rule, or with `path` set that of a path and its query.
std::string escaped(const std::string& text, bool path = false) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        const bool escapeStart = ch == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
                                 hexDigit(text[i + 2]) >= 0;
        if (mustBeEscaped(ch) || (path && leftOutOfUris(ch)) || (ch == '%' && !escapeStart)) {
            const unsigned char byte = static_cast<unsigned char>(ch);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

// The user-pass of Basic credentials (RFC 7617) that a user-info stands for:
// decoded, and a user name alone with an empty password.
std::string credentialsOf(const std::string& userInfo) {
    const bool nameAlone = !userInfo.empty() && userInfo.find(':') == std::string::npos;
    return decoded(userInfo) + (nameAlone ? ":" : "");
}

// The user-info that `text` (no fragment) should give, read apart from the
// parser: after the scheme (when url took one) up to the last '@' before the
// first '/' or '?'.
std::string expectedUserInfo(const std::string& text, const URL& url) {
    const std::string schemePrefix = bytes(url.scheme) + kSchemeEnd;
    const std::string after = text.compare(0, schemePrefix.size(), schemePrefix) == 0
                                  ? text.substr(schemePrefix.size())
                                  : text;
    const std::string authority = after.substr(0, after.find_first_of("/?"));
    const size_t at = authority.rfind('@');
    return at == std::string::npos ? "" : authority.substr(0, at);
}

// Whether the URL's scheme word is https, letter case ignored.
bool speaksTls(const URL& url) {
    std::string scheme = bytes(url.scheme);
    for (char& ch : scheme) {
        if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
    }
    return scheme == "https";
}

// The port a URL of this scheme has when its text names none, and that its
// text forms and Host line leave out: 443 for "https" in any letter case,
// 80 for every other word.
int32_t expectedDefaultPort(const URL& url) {
    return speaksTls(url) ? 443 : 80;
}

// The port that the host and port text `hostPort` (after the user-info, up
// to the first '/' or '?') should give, read apart from the parser, for a
// scheme whose default port is defaultPort.
int32_t expectedPort(const std::string& hostPort, int32_t defaultPort) {
    const size_t colon = hostPort.find(':');
    const std::string digits = colon == std::string::npos ? "" : hostPort.substr(colon + 1);
    if (digits.empty()) {
        return defaultPort;
    }
    if (digits.find_first_not_of("0123456789") != std::string::npos) {
        return URL::kInvalidPort;
    }
    const size_t first = digits.find_first_not_of('0');
    const std::string significant = first == std::string::npos ? "0" : digits.substr(first);
    if (significant.size() > 5) {
        return URL::kInvalidPort;
    }
    const long value = strtol(significant.c_str(), nullptr, 10);
    return value > 65535 ? URL::kInvalidPort : static_cast<int32_t>(value);
}

// The host and the path that `text` (no fragment) should give, read apart
// from the parser: after the scheme and the user-info, the host ends at the
// first ':', '/' or '?', its port at the first '/' or '?'; the path is what
// follows, and "/" and the query when that begins with '?'.
void expectHostAndPath(const std::string& text, const URL& url, std::string& host,
                       std::string& path, int32_t& port) {
    const std::string schemePrefix = bytes(url.scheme) + kSchemeEnd;
    const std::string after = text.compare(0, schemePrefix.size(), schemePrefix) == 0
                                  ? text.substr(schemePrefix.size())
                                  : text;
    const size_t authorityEnd = after.find_first_of("/?");
    const std::string authority = after.substr(0, authorityEnd);
    const size_t at = authority.rfind('@');
    const std::string hostPort = at == std::string::npos ? authority : authority.substr(at + 1);
    // A host that begins with '[' ends at its ']' when a ':' follows that;
    // without such a ':' it is all of the host and port text (a bracket host
    // with nothing after it, or one that is no URL's).
    if (!hostPort.empty() && hostPort[0] == '[') {
        const size_t close = hostPort.find(']');
        host =
            close != std::string::npos && close + 1 < hostPort.size() && hostPort[close + 1] == ':'
                ? hostPort.substr(0, close + 1)
                : hostPort;
    } else {
        host = hostPort.substr(0, hostPort.find(':'));
    }
    // The port is what follows the host: nothing, or ':' and its text.
    port = expectedPort(hostPort.substr(host.size()), expectedDefaultPort(url));
    path = authorityEnd == std::string::npos ? "" : after.substr(authorityEnd);
    if (!path.empty() && path[0] == '?') {
        path = "/" + path;
    }
}

// The pieces as they come out of parsing, exactly (Estring's == ignores case).
bool samePieces(const URL& a, const URL& b) {
    return bytes(a.scheme) == bytes(b.scheme) && bytes(a.userInfo) == bytes(b.userInfo) &&
           bytes(a.host) == bytes(b.host) && a.port == b.port && bytes(a.path) == bytes(b.path);
}

void checkUrl(const URL& url, const std::string& typed) {
    for (const char* p = url.scheme.text; *p != '\0'; ++p) {
        check(isLetter(*p), "the scheme holds letters only");
    }
    const std::string host = bytes(url.host);
    check(host.find_first_of("/?#@") == std::string::npos,
          "the host holds no '/', '?', '#' or '@'");
    check(host.find(':') == std::string::npos || host[0] == '[',
          "only a host in brackets holds a ':'");
    check(url.path.text[0] == '\0' || url.path.text[0] == '/', "the path starts with '/'");
    check(strchr(url.path.text, '#') == nullptr, "the path holds no '#'");
    check(strpbrk(url.userInfo.text, "/?#") == nullptr, "the user-info holds no '/', '?' or '#'");

    const std::string withoutFragment = typed.substr(0, typed.find('#'));
    check(bytes(url.userInfo) == expectedUserInfo(withoutFragment, url),
          "the user-info ends at the last '@' before the first '/' or '?'");
    std::string expectedHost;
    std::string expectedPath;
    int32_t port = 0;
    expectHostAndPath(withoutFragment, url, expectedHost, expectedPath, port);
    check(host == expectedHost,
          "the host ends at the first ':' (after a bracket host's ']'), '/' or '?' after the "
          "user-info");
    check(url.port == port, "the port is all digits up to 65535, the default one when empty");
    check(URL::hasValidPort(typed.c_str()) == (port != URL::kInvalidPort),
          "hasValidPort tells a port that is none");
    check(bytes(url.path) == expectedPath,
          "the path is the rest after the host and port, \"/\" put before a query");
    check(bytes(url.credentials()) == credentialsOf(bytes(url.userInfo)),
          "the credentials are the user-info with its escapes decoded, a ':' added to a name");

    const std::string text = bytes(url.toText());
    const std::string display = bytes(url.toDisplayText());
    const std::string target = bytes(url.toTargetText());
    check(display.size() == text.size(), "the display form has the length of the text form");

    // The user-info piece sits right after "scheme://" in both forms.
    const std::string userInfo = bytes(url.userInfo);
    const size_t start = bytes(url.scheme).size() + strlen(kSchemeEnd);
    const size_t colon = userInfo.find(':');
    for (size_t i = 0; i < text.size(); ++i) {
        const bool password =
            colon != std::string::npos && i > start + colon && i < start + userInfo.size();
        if (password) {
            check(display[i] == '*', "every password character shows as '*'");
        } else {
            check(display[i] == text[i], "the display form equals the text form elsewhere");
        }
    }

    std::string expectedTarget = text;
    if (!userInfo.empty()) {
        check(text.compare(start, userInfo.size() + 1, userInfo + "@") == 0,
              "the text form holds the user-info and '@' after the scheme");
        expectedTarget.erase(start, userInfo.size() + 1);
    }
    expectedTarget.replace(start, host.size(), withoutZone(host));
    check(target == expectedTarget,
          "the target form is the text form without the user-info and the IPv6 zone");
    const std::string targetAuthority =
        target.substr(start, target.find_first_of("/?", start) - start);
    check(targetAuthority.find('@') == std::string::npos,
          "the target form holds no '@' before its path or query");

    URL again(url.toText());
    check(samePieces(url, again), "parsing the text form gives the same pieces");
    if (withoutFragment.size() != typed.size()) {
        URL cut(withoutFragment.c_str());
        check(samePieces(url, cut), "a fragment changes no piece");
    }
}

// Positions where the request and its echo differ must show '*' in the echo;
// each credentials line of the echo is asterisks, and the request's line
// holds the encoding of `expected` user-info.
void checkCredentials(const std::string& request, const std::string& echo, const char* name,
                      const Estring& expected) {
    const size_t at = request.find(std::string("\n") + name);
    if (expected.length() == 0) {
        check(at == std::string::npos, "no credentials line without user-info");
        return;
    }
    check(at != std::string::npos, "a credentials line for the user-info");
    const size_t from = at + 1 + strlen(name);
    const size_t end = request.find(kLineEnd, from);
    check(end != std::string::npos, "the credentials line ends");
    check(request.substr(from, end - from) == bytes(encodeBase64(expected)),
          "the credentials line carries the encoded user-info");
    check(echo.substr(from, end - from) == std::string(end - from, '*'),
          "the echo shows the credentials as asterisks");
}

// "name Base64(credentials)" and CR LF when there are credentials.
std::string credentialsLine(const char* name, const URL& url) {
    if (url.userInfo.length() == 0) {
        return "";
    }
    return name + bytes(encodeBase64(credentialsOf(bytes(url.userInfo)).c_str())) + kLineEnd;
}

std::string hostValue(const URL& url) {
    std::string value = escaped(withoutZone(bytes(url.host)));
    if (url.port != expectedDefaultPort(url)) {
        value += ":" + std::to_string(url.port);
    }
    return value;
}

// The CONNECT of a tunnel to target through the proxy `connection`: byte for
// byte the one composed here from the pieces, the port the low 16 bits of
// the target's; its echo differs from it only where the echo shows '*', and
// it carries the proxy's credentials alone.
void checkConnect(RunState& run, const URL& target, const URL& connection) {
    composeConnect(run);
    const std::string request = bytes(run.requestText);
    const std::string echo = bytes(run.displayText);
    check(request.size() == echo.size(), "the CONNECT's echo has its length");
    for (size_t i = 0; i < request.size(); ++i) {
        check(request[i] == echo[i] || echo[i] == '*', "the CONNECT's echo differs only by '*'");
    }
    const std::string authority = escaped(withoutZone(bytes(target.host))) + ":" +
                                  std::to_string(static_cast<uint32_t>(target.port) & 0xFFFFu);
    const std::string expected = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority +
                                 kLineEnd + kUserAgent +
                                 credentialsLine(kProxyCredentials, connection) + kLineEnd;
    check(request == expected, "the CONNECT is the one composed from the pieces");
    checkCredentials(request, echo, kProxyCredentials, connection.credentials());
    checkCredentials(request, echo, kSiteCredentials, "");
}

void checkRequest(const Estring& urlText, const Estring& proxyText) {
    URL connection(proxyText.length() != 0 ? proxyText : urlText);
    URL target(urlText, URL::Lookup::kNever);
    const bool tunnel = proxyText.length() != 0 && speaksTls(target);
    RunState run;
    run.urlArgument = urlText;
    run.proxyArgument = proxyText;
    // The first request: of the typed URL, through the typed proxy.
    run.requestUrl = urlText;
    run.requestProxy = proxyText;
    run.connectionUrl = &connection;
    composeRequest(run, -1);

    const std::string request = bytes(run.requestText);
    const std::string echo = bytes(run.displayText);
    check(request.size() == echo.size(), "the echo has the length of the request");
    for (size_t i = 0; i < request.size(); ++i) {
        check(request[i] == echo[i] || echo[i] == '*', "the echo differs only by '*'");
        // The URL's own CRs and LFs go out escaped: each one is a line end.
        check((request[i] == '\r') == (i + 1 < request.size() && request[i + 1] == '\n'),
              "every CR of the request is followed by LF");
        check((request[i] == '\n') == (i > 0 && request[i - 1] == '\r'),
              "every LF of the request follows a CR");
    }
    check(request.size() >= 4 && request.compare(request.size() - 4, 4, "\r\n\r\n") == 0,
          "the request ends with an empty line");
    // No line of the URL's choosing: the request line and the Host line
    // hold nothing a server would split them at.
    const size_t lineEnd = request.find(kLineEnd);
    check(lineEnd != std::string::npos, "the request line ends");
    const std::string requestLine = request.substr(0, lineEnd);
    const std::string version = " HTTP/1.1";
    check(
        requestLine.compare(0, 4, "GET ") == 0 && requestLine.size() >= 4 + version.size() &&
            requestLine.compare(requestLine.size() - version.size(), version.size(), version) == 0,
        "the request line is GET, the target and the version");
    const std::string sentTarget = requestLine.substr(4, requestLine.size() - 4 - version.size());
    for (char ch : sentTarget) {
        check(!mustBeEscaped(ch), "the request target holds no raw space, control or high byte");
    }
    // The target's path starts at its first '/' (direct) or at the first one
    // after "://" (proxy): no '/' stands in a scheme or a host.
    const size_t schemeEnd =
        proxyText.length() == 0 || tunnel ? std::string::npos : sentTarget.find(kSchemeEnd);
    const size_t pathFrom =
        schemeEnd == std::string::npos ? 0 : sentTarget.find('/', schemeEnd + strlen(kSchemeEnd));
    if (pathFrom != std::string::npos) {
        for (size_t i = pathFrom; i < sentTarget.size(); ++i) {
            check(!leftOutOfUris(sentTarget[i]),
                  "the target's path and query hold none of the characters URIs leave out");
        }
    }
    const size_t hostAt = request.find(std::string("\n") + kHostName);
    check(hostAt != std::string::npos, "a Host line");
    const size_t hostFrom = hostAt + 1 + strlen(kHostName);
    for (size_t i = hostFrom; request[i] != '\r'; ++i) {
        check(!mustBeEscaped(request[i]),
              "the Host value holds no raw space, control or high byte");
    }

    std::string expected;
    if (proxyText.length() == 0) {
        const std::string path = bytes(connection.path);
        expected = "GET " + escaped(path.empty() ? "/" : path, true) +
                   " HTTP/1.1\r\nConnection: close\r\nHost: " + hostValue(connection) + kLineEnd +
                   kUserAgent + credentialsLine(kSiteCredentials, connection) + kLineEnd;
        check(request == expected, "the direct request is the one composed from the pieces");
        checkCredentials(request, echo, kSiteCredentials, connection.credentials());
        checkCredentials(request, echo, kProxyCredentials, "");
        return;
    }
    if (tunnel) {
        // The site gets the direct request of the URL fetched; the proxy's
        // credentials go in the CONNECT alone.
        const std::string path = bytes(target.path);
        expected = "GET " + escaped(path.empty() ? "/" : path, true) +
                   " HTTP/1.1\r\nConnection: close\r\nHost: " + hostValue(target) + kLineEnd +
                   kUserAgent + credentialsLine(kSiteCredentials, target) + kLineEnd;
        check(request == expected, "the request through a tunnel is the direct one");
        checkCredentials(request, echo, kSiteCredentials, target.credentials());
        checkCredentials(request, echo, kProxyCredentials, "");
        checkConnect(run, target, connection);
        return;
    }
    std::string origin = bytes(target.scheme) + kSchemeEnd + withoutZone(bytes(target.host));
    if (target.port != expectedDefaultPort(target)) {
        origin += ":" + std::to_string(target.port);
    }
    expected = "GET " + escaped(origin) + escaped(bytes(target.path), true) +
               " HTTP/1.1\r\nConnection: close\r\nHost: " + hostValue(target) + kLineEnd +
               kUserAgent + credentialsLine(kSiteCredentials, target) +
               credentialsLine(kProxyCredentials, connection) + kLineEnd;
    check(request == expected, "the proxy request is the one composed from the pieces");
    checkCredentials(request, echo, kSiteCredentials, target.credentials());
    checkCredentials(request, echo, kProxyCredentials, connection.credentials());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // "Error resolving host" and the like would flood the fuzzer's console.
    check(freopen("/dev/null", "w", stdout) != nullptr, "stdout goes to /dev/null");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string urlPart = input.substr(0, split);
    const std::string proxyPart =
        split == std::string::npos ? "" : input.substr(split + 1).c_str();  // up to a next NUL

    fake::startRun(nullptr, 0, 1, false);
    URL url(urlPart.c_str());
    checkUrl(url, urlPart);
    checkRequest(urlPart.c_str(), "");
    if (!proxyPart.empty()) {
        URL proxy(proxyPart.c_str());
        checkUrl(proxy, proxyPart);
        checkRequest(urlPart.c_str(), proxyPart.c_str());
    }
    return 0;
}
