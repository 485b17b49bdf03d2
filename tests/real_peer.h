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

#include <memory>
#include <string>

#include "program.h"
#include "served_file.h"

// A port on 127.0.0.1 that was free a moment ago: listened on and closed
// again. Another process can take it before it is used, so the peers below
// retry with a new one when theirs fails to start.
int freeLoopbackPort();

// nginx on 127.0.0.1:port(), serving the files put into docRoot() under these
// locations:
//   /            the files as they are (200, and 206 or 416 for a Range);
//   /rewritten/  the same files with every kRewriteFrom replaced by
//                kRewriteTo, so nginx does not know the length and sends the
//                body with the chunked coding;
//   /slow/       the same files at kSlowRate bytes a second;
//   /private/    the same files behind Basic authentication, for the users
//                given to addUser.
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

    Nginx();
    ~Nginx();

    int port() const { return port_; }
    // "127.0.0.1:PORT", as the Host line names it.
    std::string hostPort() const;
    // "http://127.0.0.1:PORT" followed by path.
    std::string url(const std::string& path) const;
    std::string docRoot() const { return dir_.file("html"); }
    // Adds a user to the /private/ location (nginx reads the file anew for
    // each request, so this works while it runs).
    void addUser(const std::string& user, const std::string& password);
    std::string accessLog() const { return readFile(dir_.file("access.log")); }

private:
    TempDir dir_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

// tinyproxy on 127.0.0.1:port(), accepting 127.0.0.1 only, logging at its most
// verbose level (every request line) into log(). With a user name given, its
// Basic authentication is on for that user and password.
class Tinyproxy {
public:
    explicit Tinyproxy(const std::string& user = "", const std::string& password = "");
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
// The Range line of a resume of a file of `existing` bytes, with its line feed.
std::string rangeLine(long long existing);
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

// The value of the first line of `header` (as Transcript::header) named `name`
// (letter case ignored): the text after the colon and the space behind it; ""
// when there is none.
std::string headerValue(const std::string& header, const std::string& name);
// The first line of `header`: the status line.
std::string statusLine(const std::string& header);

// Base64 of `text` (RFC 4648, with padding), to look for encoded credentials.
std::string base64(const std::string& text);
