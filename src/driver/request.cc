#include "driver/request.h"

#include <cstdio>

#include "driver/redirect.h"
#include "driver/tunnel.h"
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
    Estring line = "Host: " + URL::escapeForRequest(url.requestHost());
    if (url.port != url.defaultPort()) {
        line += ":";
        line += Estring(Estring::Decimal{url.port});
    }
    line += kLineEnd;
    return line;
}

// The direct form's request target: the path, "/" when it is empty.
Estring originTarget(const URL& site) {
    return URL::escapePathForRequest(site.path.length() != 0 ? site.path : Estring("/"));
}

// The GET request of target, with the Host line host, a Range line from
// rangeFrom on when that is 0 or more (and after it an If-Range line of the
// kept validator, when there is one), and the credentials of the site and
// of the proxy (each line left out when empty).
void composeGet(RunState& run, int64_t rangeFrom, const Estring& target, const Estring& host,
                const Estring& siteCredentials, const Estring& proxyCredentials) {
    Estring head = "GET " + target + " HTTP/1.1\r\nConnection: close\r\n" + host;
    if (rangeFrom >= 0) {
        head += "Range: bytes=";
        head += Estring(Estring::Decimal{rangeFrom});
        head += "-\r\n";
        if (run.keptValidator.length() != 0) {
            head += "If-Range: " + run.keptValidator + kLineEnd;
        }
    }
    head += kUserAgentLine;
    run.requestText = head;
    run.displayText = head;
    appendCredentials(run, "Authorization: Basic ", siteCredentials);
    appendCredentials(run, "Proxy-Authorization: Basic ", proxyCredentials);
    run.requestText += kLineEnd;
    run.displayText += kLineEnd;
}

// The site's credentials, the typed URL's user-info: only for a request to
// that URL's origin, so that a redirect to another host, port or scheme
// takes none with it, and one back takes them again.
Estring siteCredentials(const RunState& run) {
    return sameOrigin(run.requestUrl, run.urlArgument)
               ? URL(run.urlArgument, URL::Lookup::kNever).credentials()
               : Estring("");
}

}  // namespace

void composeRequest(RunState& run, int64_t rangeFrom) {
    const URL& connection = *run.connectionUrl;
    // RFC 9112 leaves no room for a space or a control byte in the request
    // line, and RFC 3986 none for bytes outside ASCII in a URI, nor in its
    // path or query for the characters it leaves out: they go out as percent
    // escapes; what the user escaped stays as typed. The user-info is decoded
    // of its percent escapes (a password may hold '/', '?', '#' or '%' that
    // way).
    if (run.requestProxy.length() == 0) {
        composeGet(run, rangeFrom, originTarget(connection), hostLine(connection),
                   siteCredentials(run), "");
    } else if (throughTunnel(run)) {
        // The proxy only relays the bytes: the site gets the direct form, and
        // the proxy's credentials have been spent on the CONNECT.
        const URL site(run.requestUrl, URL::Lookup::kNever);
        composeGet(run, rangeFrom, originTarget(site), hostLine(site), siteCredentials(run), "");
    } else {
        // Resolving the target's host is not needed; a failure is only shown.
        URL targetUrl(run.requestUrl, URL::Lookup::kNow, run.idleLimit);
        // RFC 9112 keeps user-info out of a request target; it travels as
        // Authorization instead. The text form ends in the path: what comes
        // before it is escaped as a host is.
        const Estring whole = targetUrl.toTargetText();
        const Estring target =
            URL::escapeForRequest(whole.left(whole.length() - targetUrl.path.length())) +
            URL::escapePathForRequest(targetUrl.path);
        composeGet(run, rangeFrom, target, hostLine(targetUrl), siteCredentials(run),
                   connection.credentials());
    }
}

void composeConnect(RunState& run) {
    // RFC 9110 names the tunnel's end by host and port, the port always
    // written; it is the one the proxy connects to, as open() would.
    const URL site(run.requestUrl, URL::Lookup::kNever);
    const Estring authority = URL::escapeForRequest(site.requestHost()) + ":" +
                              Estring(Estring::Decimal{site.connectionPort()});
    const Estring head =
        "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + kLineEnd + kUserAgentLine;
    run.requestText = head;
    run.displayText = head;
    appendCredentials(run, "Proxy-Authorization: Basic ", run.connectionUrl->credentials());
    run.requestText += kLineEnd;
    run.displayText += kLineEnd;
}

Step sendRequest(RunState& run) {
    return sendRequest(run, *run.connectionUrl, run.resumeMode != 0 ? run.existingSize : -1);
}

Step sendRequest(RunState& run, URL& connection, int64_t rangeFrom) {
    composeRequest(run, rangeFrom);
    // A tunnel's connection is open already.
    if (!throughTunnel(run) && connection.open() != 0) {
        return Step::kLost;
    }
    // An https URL fetched directly: TLS to its host before any request byte.
    // Through a proxy, the tunnel started it.
    if (run.requestProxy.length() == 0 && connection.usesTls() &&
        connection.startTls(connection.tlsServerName()) != 0) {
        return Step::kFailed;
    }
    return sendComposed(run, connection);
}

Step sendComposed(RunState& run, URL& connection) {
    puts("Sending request:\n\n");
    return connection.sendAll(run.requestText, run.displayText) == 0 ? Step::kDone : Step::kLost;
}
