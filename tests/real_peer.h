// Real peers for the end-to-end tests: Debian's nginx and tinyproxy, each run
// as a foreground child process on 127.0.0.1 with a configuration and files of
// its own in a temporary directory; and helpers that read a console
// transcript against such a peer.
//
// Every child is started here and stopped by the PID it was started with:
// nothing else on the machine (a system nginx on port 80, say) is touched.
// A peer that cannot start throws std::runtime_error with its log, so the
// test fails with the reason in its output.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "program.h"
#include "served_file.h"

// A port on 127.0.0.1 that was free a moment ago: listened on and closed
// again. Another process can take it before it is used, so the peers below
// retry with a new one when theirs fails to start.
int freeLoopbackPort();

// What the peers here and in stock_servers.h are started with.
// The path of an installed program, looked for in the usual bin and sbin
// folders; throws, naming the program, when it is not installed.
std::string findProgram(const std::string& name);
// Starts a peer on a fresh port until one attempt is ready: `start` writes the
// configuration for the port and starts the process, `ready` tells that this
// very process listens on it (not merely that something does). Throws with
// `logs()` when no attempt is ready in time.
std::unique_ptr<ChildProcess> startOnFreePort(
    const std::string& name, int& port,
    const std::function<std::unique_ptr<ChildProcess>(int)>& start,
    const std::function<bool(ChildProcess&)>& ready, const std::function<std::string()>& logs);
// A child whose stdout and stderr both go to the file logPath.
std::unique_ptr<ChildProcess> startLogged(const std::vector<std::string>& argv,
                                          const std::string& logPath);
// text with every `word` in it replaced by value.
void replaceAll(std::string& text, const std::string& word, const std::string& value);

// nginx on 127.0.0.1:port(), serving the files put into docRoot() under these
// locations:
//   /            the files as they are (200, and 206 or 416 for a Range);
//   /rewritten/  the same files with every kRewriteFrom replaced by
//                kRewriteTo, so nginx does not know the length and sends the
//                body with the chunked coding;
//   /slow/       the same files at kSlowRate bytes a second;
//   /private/    the same files behind Basic authentication, for the users
//                given to addUser;
//   /moved/NAME  a 302 to movedTo followed by NAME (`return 302`): "/", its
//                own default, is the same server.
// Server tokens are off ("Server: nginx", error pages without a version).
// The access log line of each request is
//   "<request line>" <status> range="<Range>" authorization="<Authorization>"
//   proxy_authorization="<Proxy-Authorization>"
// with "-" for an absent header.
class Nginx {
public:
    static constexpr const char* kRewriteFrom = "needle";
    static constexpr const char* kRewriteTo = "THREADED";
    static constexpr long long kSlowRate = 1024 * 1024;

    // certName: speak TLS with that chain of the test CA ("good",
    // tls_peer.h), nginx's TLS settings left at their defaults; "" for none.
    // stockLog: the access log in nginx's stock "combined" format, which
    // shows no header values, in place of the one above.
    explicit Nginx(const std::string& certName = "", bool stockLog = false,
                   const std::string& movedTo = "/");
    ~Nginx();

    int port() const { return port_; }
    // "127.0.0.1:PORT", as the Host line names it.
    std::string hostPort() const;
    // "http://127.0.0.1:PORT" (https with TLS) followed by path.
    std::string url(const std::string& path) const;
    std::string docRoot() const { return dir_.file("html"); }
    // Adds a user to the /private/ location (nginx reads the file anew for
    // each request, so this works while it runs).
    void addUser(const std::string& user, const std::string& password);
    std::string accessLog() const { return readFile(dir_.file("access.log")); }
    // accessLog() once it has grown past `logged` bytes to the end of a line
    // (or after a few seconds without): nginx logs a request when it has
    // finished it, which can be after a client that read the whole length has
    // already gone.
    std::string accessLogPast(size_t logged) const;

private:
    std::string scheme_;
    TempDir dir_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

// tinyproxy on 127.0.0.1:port(), accepting 127.0.0.1 only, logging at its most
// verbose level (every request line) into log(). With a user name given, its
// Basic authentication is on for that user and password. CONNECT goes to the
// ports that its stock configuration suggests (443 and 563), and to
// connectPort when that is not 0.
class Tinyproxy {
public:
    explicit Tinyproxy(const std::string& user = "", const std::string& password = "",
                       int connectPort = 0);
    ~Tinyproxy();

    int port() const { return port_; }
    // "http://" + userInfo + "@" (when userInfo is not empty) + "127.0.0.1:PORT".
    std::string url(const std::string& userInfo = "") const;
    std::string log() const { return readFile(dir_.file("tinyproxy.log")); }

private:
    TempDir dir_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

// What fetchwick prints for a direct GET of path from nginx, from its banner
// to the end of the request echo; range is the Range line with its line feed,
// or "" for a fresh download.
std::string requestConsole(const Nginx& nginx, const std::string& path,
                           const std::string& range = "");
// The same for a GET of path from the server at hostPort ("127.0.0.1:PORT"),
// with the credentials of siteUserInfo (given in the URL), through the proxy
// at proxyHostPort with proxyUserInfo when proxyHostPort is not empty.
struct RequestEcho {
    std::string hostPort;
    std::string path;
    std::string range;  // the Range line with its line feed, "" for none
    std::string siteUserInfo;
    std::string proxyHostPort;
    std::string proxyUserInfo;
    std::string scheme = "http";  // of the URL fetched
};
std::string requestConsole(const RequestEcho& request);
// scheme + "://" + userInfo + "@" (when userInfo is not empty) + hostPort +
// path.
std::string urlWith(const std::string& userInfo, const std::string& hostPort,
                    const std::string& path = "", const std::string& scheme = "http");
// User-info as the console shows it: everything after the first colon masked.
std::string masked(const std::string& userInfo);
// The password part of user-info: after the first colon, "" without one.
std::string password(const std::string& userInfo);
// The echo of a Basic credentials line for userInfo, "" without user-info.
std::string credentialsEcho(const std::string& name, const std::string& userInfo);
// nginx's own error page for a status ("404 Not Found"), as fetchwick prints
// it after the "HTTP Error: " line (nginx ends each line with CR LF).
std::string nginxErrorPage(const std::string& status);
// The Range line of a resume of a file of `existing` bytes, with its line feed.
std::string rangeLine(long long existing);
// The lines of a resume of the local file `name` holding `existing` bytes:
// rangeLine, and the If-Range line of the validator the file keeps, when it
// keeps one (validatorOf).
std::string resumeLines(const std::string& name, long long existing);
// Writes the first `existing` bytes of content to the file `name`, for a run
// to resume, and returns the Range line that run sends; writes nothing and
// returns "" when existing is 0 (a fresh download).
std::string startFile(const std::string& name, const std::string& content, long long existing);

// A console transcript split where the response header echo stands.
struct Transcript {
    bool ok = false;     // the echo was found and closed by its empty line
    std::string header;  // the echoed header lines, each without ">", "\n" after each
    std::string rest;    // everything after the empty line that closes the echo
};
// Splits console after its first `sentLength` bytes (the banner, the "Getting "
// line and the request echo): the ">" lines that follow, up to the empty line.
Transcript splitTranscript(const std::string& console, size_t sentLength);
// The console of a direct GET of path from nginx after its header echo, the
// rates taken out; checks (as test failures) that the console up to there is
// what requestConsole gives and that the echo ends with its empty line.
std::string afterEcho(const Nginx& nginx, const ProgramResult& result, const std::string& path,
                      const std::string& range);
// The same for any request: the header echo too, rates kept.
Transcript afterEcho(const RequestEcho& request, const ProgramResult& result);
// Fails (as a test failure naming `where`) when text holds the password or
// the Base64 encoding of any of userInfos.
void expectNoSecret(const std::string& where, const std::string& text,
                    const std::vector<std::string>& userInfos);

// The value of the first line of `header` (as Transcript::header) named `name`
// (letter case ignored): the text after the colon and the space behind it; ""
// when there is none.
std::string headerValue(const std::string& header, const std::string& name);
// The first line of `header`: the status line.
std::string statusLine(const std::string& header);

// Base64 of `text` (RFC 4648, with padding), to look for encoded credentials.
std::string base64(const std::string& text);
