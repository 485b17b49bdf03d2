// Fuzz target: URL parsing, the three text forms and the request built from
// them, on arbitrary text.
//
// Input: the URL to fetch, optionally followed by a NUL and a proxy URL. Each
// failed check aborts, which libFuzzer reports as a crash with the input.
//
// Checked for every URL: the pieces keep their promises (scheme letters only,
// host without ':' '/' '@', path empty or starting with '/'); toDisplayText
// has the length of toText and differs from it only in the password, which is
// all asterisks; toTargetText is toText without the user-info and its '@';
// and parsing toText again gives the same pieces. Checked for the request in
// its direct and proxy forms: its echo has its length, differs from it only
// where the echo shows '*', and shows each credentials line as asterisks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/request.h"
#include "driver/run_state.h"
#include "fake_socket.h"
#include "net/base64.h"
#include "net/url.h"

namespace {

const char kSchemeEnd[] = "://";
const char kSiteCredentials[] = "Authorization: Basic ";
const char kProxyCredentials[] = "Proxy-Authorization: Basic ";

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

// The pieces as they come out of parsing, exactly (Estring's == ignores case).
bool samePieces(const URL& a, const URL& b) {
    return bytes(a.scheme) == bytes(b.scheme) && bytes(a.userInfo) == bytes(b.userInfo) &&
           bytes(a.host) == bytes(b.host) && a.port == b.port && bytes(a.path) == bytes(b.path);
}

void checkUrl(const URL& url) {
    for (const char* p = url.scheme.text; *p != '\0'; ++p) {
        check(isLetter(*p), "the scheme holds letters only");
    }
    check(strpbrk(url.host.text, ":/@") == nullptr, "the host holds no ':', '/' or '@'");
    check(url.path.text[0] == '\0' || url.path.text[0] == '/', "the path starts with '/'");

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
    check(target == expectedTarget, "the target form is the text form without the user-info");
    check(target.find('@') == std::string::npos, "the target form holds no '@'");

    URL again(url.toText());
    check(samePieces(url, again), "parsing the text form gives the same pieces");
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
    const size_t end = request.find('\n', from);
    check(end != std::string::npos, "the credentials line ends");
    check(request.substr(from, end - from) == bytes(encodeBase64(expected)),
          "the credentials line carries the encoded user-info");
    check(echo.substr(from, end - from) == std::string(end - from, '*'),
          "the echo shows the credentials as asterisks");
}

void checkRequest(const Estring& urlText, const Estring& proxyText) {
    URL connection(proxyText.length() != 0 ? proxyText : urlText);
    RunState run;
    run.urlArgument = urlText;
    run.proxyArgument = proxyText;
    run.connectionUrl = &connection;
    composeRequest(run);

    const std::string request = bytes(run.requestText);
    const std::string echo = bytes(run.displayText);
    check(request.size() == echo.size(), "the echo has the length of the request");
    for (size_t i = 0; i < request.size(); ++i) {
        check(request[i] == echo[i] || echo[i] == '*', "the echo differs only by '*'");
    }
    // A URL with a line break writes lines of its own into the request; the
    // credentials lines are then not told apart from those.
    if (strpbrk(urlText.text, "\r\n") != nullptr || strpbrk(proxyText.text, "\r\n") != nullptr) {
        return;
    }
    if (proxyText.length() == 0) {
        checkCredentials(request, echo, kSiteCredentials, connection.userInfo);
        checkCredentials(request, echo, kProxyCredentials, "");
        return;
    }
    URL target(urlText);
    check(request.compare(0, 4, "GET ") == 0 &&
              request.compare(4, target.toTargetText().length() + 1,
                              bytes(target.toTargetText()) + " ") == 0,
          "the proxy form's request line names the target without user-info");
    checkCredentials(request, echo, kSiteCredentials, target.userInfo);
    checkCredentials(request, echo, kProxyCredentials, connection.userInfo);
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
    checkUrl(url);
    checkRequest(urlPart.c_str(), "");
    if (!proxyPart.empty()) {
        URL proxy(proxyPart.c_str());
        checkUrl(proxy);
        checkRequest(urlPart.c_str(), proxyPart.c_str());
    }
    return 0;
}
