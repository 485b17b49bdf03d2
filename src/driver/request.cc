#include "driver/request.h"

#include <cstdio>

#include "fetchwick_version.h"
#include "net/base64.h"

namespace {

// RFC 9112 asks a sender to end every line in CR LF; the echo prints them
// without the CR (sendAll).
const char kLineEnd[] = "\r\n";
const char kUserAgentLine[] = "User-agent: Fetchwick/" FETCHWICK_VERSION " (OS/2)\r\n";

// "name credentials" and a line end into the request, the same with the
// credentials as asterisks into the echo; nothing for empty credentials.
void appendCredentials(RunState& run, const char* name, const Estring& credentials) {
    if (credentials.length() == 0) {
        return;
    }
    Estring encoded = encodeBase64(credentials);
    run.requestText += name;
    run.requestText += encoded;
    run.requestText += kLineEnd;
    run.displayText += name;
    for (int32_t i = encoded.length(); i > 0; --i) {
        run.displayText += '*';
    }
    run.displayText += kLineEnd;
}

// The Host line; the host is escaped by the rule of a host (escapeForRequest).
Estring hostLine(const URL& url) {
    Estring line = "Host: " + URL::escapeForRequest(url.host);
    if (url.port != url.defaultPort()) {
        line += ":";
        line += Estring(Estring::Decimal{url.port});
    }
    line += kLineEnd;
    return line;
}

}  // namespace

void composeRequest(RunState& run) {
    const URL& connection = *run.connectionUrl;
    Estring target;
    Estring host;
    // The user-info with its percent escapes decoded (a password may hold
    // '/', '?', '#' or '%' that way); never empty for a non-empty user-info.
    Estring siteCredentials;
    Estring proxyCredentials;
    // RFC 9112 leaves no room for a space or a control byte in the request
    // line, and RFC 3986 none for bytes outside ASCII in a URI, nor in its
    // path or query for the characters it leaves out: they go out as percent
    // escapes; what the user escaped stays as typed.
    if (run.proxyArgument.length() == 0) {
        target = URL::escapePathForRequest(connection.path.length() != 0 ? connection.path
                                                                         : Estring("/"));
        host = hostLine(connection);
        siteCredentials = connection.credentials();
    } else {
        // Resolving the target's host is not needed; a failure is only shown.
        URL targetUrl(run.urlArgument);
        // RFC 9112 keeps user-info out of a request target; it travels as
        // Authorization instead. The text form ends in the path: what comes
        // before it is escaped as a host is.
        const Estring whole = targetUrl.toTargetText();
        target = URL::escapeForRequest(whole.left(whole.length() - targetUrl.path.length())) +
                 URL::escapePathForRequest(targetUrl.path);
        host = hostLine(targetUrl);
        siteCredentials = targetUrl.credentials();
        proxyCredentials = connection.credentials();
    }

    Estring head = "GET " + target + " HTTP/1.1\r\nConnection: close\r\n" + host;
    if (run.resumeMode != 0) {
        head += "Range: bytes=";
        head += Estring(Estring::Decimal{run.existingSize});
        head += "-\r\n";
    }
    head += kUserAgentLine;
    run.requestText = head;
    run.displayText = head;
    appendCredentials(run, "Authorization: Basic ", siteCredentials);
    appendCredentials(run, "Proxy-Authorization: Basic ", proxyCredentials);
    run.requestText += kLineEnd;
    run.displayText += kLineEnd;
}

int32_t sendRequest(RunState& run) {
    composeRequest(run);
    URL& connection = *run.connectionUrl;
    if (connection.open() != 0) {
        return connection.status;
    }
    // An https URL fetched directly: TLS to its host before any request byte.
    if (run.proxyArgument.length() == 0 && connection.usesTls() &&
        connection.startTls(connection.hostName()) != 0) {
        return connection.status;
    }
    puts("Sending request:\n\n");
    return connection.sendAll(run.requestText, run.displayText);
}
