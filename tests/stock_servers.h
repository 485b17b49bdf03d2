// More real peers for the end-to-end tests, each in its stock settings with a
// configuration of the test's own: Debian's Apache 2.4 (also as a forward
// proxy), lighttpd, busybox httpd, Python's http.server, squid and haproxy,
// webfsd, civetweb and mighttpd2, and a static file server of the tests' own
// on Node.js's http module. Each
// runs as a foreground child process on 127.0.0.1 with its files in a
// temporary directory and is stopped by its PID, as the peers of real_peer.h
// are; one that cannot start throws std::runtime_error with its log.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "real_peer.h"

// What every server here has: its port, the folder it serves (which a proxy
// leaves alone), and what it logged.
class StockServer {
public:
    virtual ~StockServer();
    StockServer(const StockServer&) = delete;
    StockServer& operator=(const StockServer&) = delete;

    int port() const { return port_; }
    // "127.0.0.1:PORT", as the Host line names it.
    std::string hostPort() const;
    std::string docRoot() const { return dir_.file("html"); }
    // Everything the server wrote: its console and its log files. Some buffer
    // their access log until they end: stop() first to see all of it.
    std::string log() const;
    // Stops the server by its PID (the destructor does so too).
    void stop();

protected:
    // logNames: the files in dir() besides the console that log() reads.
    explicit StockServer(std::vector<std::string> logNames);
    const TempDir& dir() const { return dir_; }
    // Makes the folders a server that drops root's rights (to `user`) can
    // read, and gives it the directory when it must write there too.
    void openTo(const std::string& user, bool writable);
    // Starts the server through startOnFreePort with its console in
    // console.log.
    void start(const std::string& name,
               const std::function<std::vector<std::string>(int)>& argvForPort,
               const std::function<bool(ChildProcess&)>& ready);

    int port_ = 0;
    // stop() sends SIGINT first, for a server that writes out its buffered
    // log only then; SIGTERM follows when it has not ended.
    bool interruptToStop_ = false;

private:
    TempDir dir_;
    std::vector<std::string> logNames_;
    std::unique_ptr<ChildProcess> process_;
};

// Apache 2.4 with mpm_event and its default HttpProtocolOptions (Strict),
// server tokens off (`Server: Apache`, error pages without a signature):
//   /             docRoot()'s files (200, 206, 416 for a range past the end);
//   /private/     docRoot()/private's files behind Basic authentication;
//   /cgi/stream/NAME  a CGI script that prints docRoot()/NAME after its header
//                 and no length, so Apache sends it chunked;
//   /moved/NAME   a 302 to movedTo followed by NAME (mod_alias's Redirect):
//                 "/", its own default, is the same server;
// and a forward proxy for 127.0.0.1 behind Basic proxy authentication, with
// CONNECT (mod_proxy_connect) to its stock ports 443 and 563 and to
// connectPort when that is not 0. The users of both come from one htpasswd
// file, written by apache2-utils' htpasswd. With certName, it speaks TLS
// (mod_ssl) with that chain of the test CA (tls_peer.h). It listens on [::1]
// as well, at the same port, where the system has that address, so that a
// client or a proxy given `localhost` reaches it by either address.
class Apache : public StockServer {
public:
    explicit Apache(const std::string& certName = "", int connectPort = 0,
                    const std::string& movedTo = "/");
    void addUser(const std::string& user, const std::string& password);
};

// lighttpd serving docRoot() with "header-strict" enabled, as Debian's own
// configuration has it.
class Lighttpd : public StockServer {
public:
    Lighttpd();
};

// tests/static_server.js on Node.js: docRoot()'s files with "Range: bytes=N-";
// with bare416, its 416 carries no Content-Range.
class NodeServer : public StockServer {
public:
    explicit NodeServer(bool bare416 = false);
};

// busybox httpd serving docRoot(), with an empty configuration file of its
// own (it would read /etc/httpd.conf otherwise).
class BusyboxHttpd : public StockServer {
public:
    BusyboxHttpd();
};

// Python's http.server serving docRoot(): HTTP/1.0, no Range.
class PythonHttpServer : public StockServer {
public:
    PythonHttpServer();
};

// squid as a forward proxy for 127.0.0.1, caching nothing, with Basic proxy
// authentication for one user through basic_ncsa_auth, and CONNECT to its
// stock SSL_ports (443) and to connectPort when that is not 0. Each runs
// under a service name of its own (squid -n), which names its shared
// memory, so that another squid on the machine does not keep it from
// starting.
class Squid : public StockServer {
public:
    Squid(const std::string& user, const std::string& password, int connectPort = 0);
};

// haproxy in HTTP mode, passing every request to the server at originPort.
class Haproxy : public StockServer {
public:
    explicit Haproxy(int originPort);
};

// webfsd (Debian's webfs) serving docRoot() in the foreground, its access log
// flushed line by line.
class Webfsd : public StockServer {
public:
    Webfsd();
};

// civetweb serving docRoot(), with a configuration file of the test's own
// that names only the root, the address and the logs.
class Civetweb : public StockServer {
public:
    Civetweb();
};

// mighttpd2 (mighty) serving docRoot() for the host 127.0.0.1, in the
// foreground (Debug_Mode), where it logs its requests to its console.
class Mighttpd : public StockServer {
public:
    Mighttpd();
};
