#include "stock_servers.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "loopback.h"
#include "tls_peer.h"

namespace {

// The users Debian's packages run these servers as when started by root:
// they give up root's rights at start and must then read (and, for squid,
// write) the test's directory.
const char* const kApacheUser = "www-data";
const char* const kSquidUser = "proxy";
const char* const kApacheModules = "/usr/lib/apache2/modules";
// Takes the place of @HELPER@; squid runs it on the password file that the Squid constructor
// makes.
const char* const kNcsaHelper = "/usr/lib/squid/basic_ncsa_auth";
// The test's own Node.js server, in the source tree (the build names it).
const char* const kNodeServerScript = FETCHWICK_TESTS_DIR "/static_server.js";

// How long stop() gives a server that is interrupted to end by itself.
constexpr int kInterruptGraceMs = 3000;
constexpr int kInterruptPollMs = 20;

// civetweb's configuration file.
const char* const kCivetwebConfig = R"(document_root @ROOT@
listening_ports 127.0.0.1:@PORT@
access_log_file @DIR@/access.log
error_log_file @DIR@/error.log
)";

// mighttpd2's configuration and routing files. Debug_Mode keeps it in the
// foreground; it then switches to no other user, and logs to its console.
const char* const kMighttpdConfig = R"(Port: @PORT@
Host: 127.0.0.1
Debug_Mode: Yes
User: @USER@
Group: @GROUP@
Pid_File: @DIR@/mighty.pid
Report_File: @DIR@/mighty_report
Logging: Yes
Log_File: @DIR@/logs
Index_File: index.html
Index_Cgi: index.cgi
Status_File_Dir: @DIR@/status
Service: 0
)";
const char* const kMighttpdRoute = R"([127.0.0.1]
/ -> @ROOT@/
)";

// Apache's configuration; the @NAME@ words are filled in for each start.
const char* const kApacheConfig = R"(ServerRoot @DIR@
ServerName 127.0.0.1
Listen 127.0.0.1:@PORT@
@LISTEN6@
PidFile @DIR@/apache.pid
DefaultRuntimeDir @DIR@
Mutex file:@DIR@ default
ScriptSock @DIR@/cgid.sock
ErrorLog @DIR@/error.log
LogLevel info
@USER@
LoadModule mpm_event_module @MODULES@/mod_mpm_event.so
LoadModule authz_core_module @MODULES@/mod_authz_core.so
LoadModule authz_host_module @MODULES@/mod_authz_host.so
LoadModule authz_user_module @MODULES@/mod_authz_user.so
LoadModule authn_core_module @MODULES@/mod_authn_core.so
LoadModule authn_file_module @MODULES@/mod_authn_file.so
LoadModule auth_basic_module @MODULES@/mod_auth_basic.so
LoadModule mime_module @MODULES@/mod_mime.so
LoadModule alias_module @MODULES@/mod_alias.so
LoadModule cgid_module @MODULES@/mod_cgid.so
LoadModule proxy_module @MODULES@/mod_proxy.so
LoadModule proxy_http_module @MODULES@/mod_proxy_http.so
LoadModule proxy_connect_module @MODULES@/mod_proxy_connect.so
@TLS@TypesConfig /dev/null
ServerTokens Prod
ServerSignature Off
LogFormat "%h %l %u %t \"%r\" %>s %b" common
CustomLog @DIR@/access.log common
DocumentRoot @ROOT@
<Directory />
  Require all denied
</Directory>
<Directory @ROOT@>
  Require all granted
</Directory>
<Directory @ROOT@/private>
  AuthType Basic
  AuthName "fetchwick tests"
  AuthUserFile @DIR@/htpasswd
  Require valid-user
</Directory>
Redirect 302 /moved/ @MOVED@
ScriptAlias /cgi/stream @DIR@/cgi/stream.cgi
<Directory @DIR@/cgi>
  Require all granted
</Directory>
ProxyRequests On
AllowCONNECT 443 563@CONNECTPORT@
<Proxy "*">
  AuthType Basic
  AuthName "fetchwick proxy"
  AuthUserFile @DIR@/htpasswd
  <RequireAll>
    Require ip 127.0.0.1
    Require valid-user
  </RequireAll>
</Proxy>
)";
// Prints the file named by the path after the script's own, with no length.
const char* const kStreamScript = R"(#!/bin/sh
printf 'Content-Type: application/octet-stream\r\n\r\n'
exec cat "$DOCUMENT_ROOT$PATH_INFO"
)";

// The access log needs mod_accesslog. Together with error.log it is what log() reads back for this
// server, beside its console.
const char* const kLighttpdConfig = R"(server.document-root = "@ROOT@"
server.bind = "127.0.0.1"
server.port = @PORT@
server.pid-file = "@DIR@/lighttpd.pid"
server.errorlog = "@DIR@/error.log"
server.modules = ( "mod_accesslog" )
accesslog.filename = "@DIR@/access.log"
server.http-parseopts = ( "header-strict" => "enable" )
mimetype.assign = ( "" => "application/octet-stream" )
)";

// Nothing is cached, so every request reaches the origin; helpers and names
// stay on this machine (no pinger, names resolved by 127.0.0.1 only).
const char* const kSquidConfig = R"(http_port 127.0.0.1:@PORT@
pid_filename @DIR@/squid.pid
cache_log @DIR@/cache.log
access_log stdio:@DIR@/access.log
cache_store_log none
coredump_dir @DIR@
cache deny all
visible_hostname fetchwick-test
pinger_enable off
dns_nameservers 127.0.0.1
shutdown_lifetime 0 seconds
auth_param basic program @HELPER@ @DIR@/passwd
auth_param basic realm fetchwick tests
acl loopback src 127.0.0.1/32
acl authenticated proxy_auth REQUIRED
acl SSL_ports port 443@CONNECTPORT@
http_access deny !loopback
http_access deny CONNECT !SSL_ports
http_access allow authenticated
http_access deny all
)";

// The log goes to stderr rather than to a file, so the Haproxy class names no log files of its
// own. The origin has no health check: haproxy starts and listens whether or not the origin
// answers.
const char* const kHaproxyConfig = R"(global
  log stderr format raw local0 info
defaults
  mode http
  log global
  option httplog
  timeout connect 10s
  timeout client 60s
  timeout server 60s
frontend peer
  bind 127.0.0.1:@PORT@
  default_backend origin
backend origin
  server origin 127.0.0.1:@ORIGIN@
)";

// The port that a proxy's CONNECT rule is widened to, after a space; "" for
// none.
std::string widenedTo(int connectPort) {
    return connectPort != 0 ? " " + std::to_string(connectPort) : "";
}

// Fills in the three words that the configurations have in common. Others, such as @TLS@ or
// @HELPER@, stay in the text for the caller to replace, and a template without @ROOT@ is simply
// left as it is there.
std::string filled(std::string text, const std::string& dir, const std::string& root, int port) {
    replaceAll(text, "@DIR@", dir);
    replaceAll(text, "@ROOT@", root);
    replaceAll(text, "@PORT@", std::to_string(port));
    return text;
}

// A squid service name of this instance's own: squid names its shared
// memory segments after it, so one that another squid on the machine holds
// (a system squid, another test run's) would stop this one from starting.
// squid takes letters and digits only.
std::string squidServiceName() {
    static std::atomic<unsigned> started{0};
    return "fetchwick" + std::to_string(getpid()) + "n" + std::to_string(started++);
}

// A PID file that names this very process.
bool pidFileNames(const std::string& path, ChildProcess& process) {
    // The newline is part of the comparison: for process 4321 a half-written "432" or "4321" does
    // not count yet, nor does a file that names another process.
    return readFile(path) == std::to_string(process.pid()) + "\n";
}

// Runs apache2-utils' htpasswd to add user to the file at path.
void addToPasswordFile(const std::string& path, const std::string& user,
                       const std::string& password, const std::string& logPath) {
    std::vector<std::string> argv{findProgram("htpasswd"), "-b"};
    // With -c htpasswd creates the file and empties one that exists, so passing it for a second
    // user would drop the first. Apache's file exists from its constructor on and never gets -c;
    // squid's is created here.
    if (!fileExists(path)) {
        argv.push_back("-c");
    }
    argv.insert(argv.end(), {path, user, password});
    // Waits for htpasswd to end, so the user is in the file when this function returns.
    if (startLogged(argv, logPath)->wait() != 0) {
        throw std::runtime_error("htpasswd failed:\n" + readFile(logPath));
    }
    // Sets the mode regardless of the umask: a server that gave up root's rights must still be
    // able to read the file.
    chmod(path.c_str(), 0644);
}

}  // namespace

// A document root that already exists is an error too, as mkdir then fails.
StockServer::StockServer(std::vector<std::string> logNames) : logNames_(std::move(logNames)) {
    if (mkdir(docRoot().c_str(), 0755) != 0) {
        throw std::runtime_error("cannot make " + docRoot());
    }
}

// The body runs before the members are destroyed, so the process is let go while its directory is
// still there.
StockServer::~StockServer() {
    stop();
}

std::string StockServer::hostPort() const {
    return "127.0.0.1:" + std::to_string(port_);
}

// The console comes first, then the named logs in the order the constructor got them. start() also
// hands this over as the source of the log text for startOnFreePort.
std::string StockServer::log() const {
    std::string text = readFile(dir_.file("console.log"));
    for (const std::string& name : logNames_) {
        text += readFile(dir_.file(name));
    }
    return text;
}

void StockServer::stop() {
    if (process_ && interruptToStop_) {
        process_->signal(SIGINT);
        for (int waited = 0; waited < kInterruptGraceMs && process_->running();
             waited += kInterruptPollMs) {
            usleep(kInterruptPollMs * 1000);
        }
    }
    process_.reset();
}

// Without root's rights the servers keep the user of the test, who owns the directory, and nothing
// needs to change.
void StockServer::openTo(const std::string& user, bool writable) {
    if (geteuid() != 0) {
        return;
    }
    const passwd* account = getpwnam(user.c_str());
    if (account == nullptr) {
        throw std::runtime_error("no user " + user + " (its package makes it)");
    }
    // Mode 0755 lets the other user enter and read; writable also gives that user the directory
    // itself, so it can create files there. Files already inside keep their owner.
    if (chmod(dir_.path().c_str(), 0755) != 0 ||
        (writable && chown(dir_.path().c_str(), account->pw_uid, account->pw_gid) != 0)) {
        throw std::runtime_error("cannot open " + dir_.path() + " to " + user);
    }
}

// The callables capture the constructors' locals by reference, so they must not be kept for use
// after this call.
void StockServer::start(const std::string& name,
                        const std::function<std::vector<std::string>(int)>& argvForPort,
                        const std::function<bool(ChildProcess&)>& ready) {
    auto startAt = [&](int port) {
        // argvForPort runs inside the launch, so a configuration file is rewritten for the very
        // port being tried before its process starts.
        return startLogged(argvForPort(port), dir_.file("console.log"));
    };
    process_ = startOnFreePort(name, port_, startAt, ready, [&] { return log(); });
}

Apache::Apache(const std::string& certName, int connectPort, const std::string& movedTo)
    : StockServer({"error.log", "access.log"}) {
    const std::string binary = findProgram("apache2");
    const std::string d = dir().path();
    openTo(kApacheUser, false);
    if (mkdir(dir().file("cgi").c_str(), 0755) != 0 ||
        mkdir((docRoot() + "/private").c_str(), 0755) != 0) {
        throw std::runtime_error("cannot make Apache's folders in " + d);
    }
    writeFile(dir().file("cgi/stream.cgi"), kStreamScript);
    chmod(dir().file("cgi/stream.cgi").c_str(), 0755);
    writeFile(dir().file("htpasswd"), "");
    chmod(dir().file("htpasswd").c_str(), 0644);
    auto argv = [&](int port) {
        std::string config = filled(kApacheConfig, d, docRoot(), port);
        // mod_ssl in its stock settings but for the certificate and its key.
        replaceAll(config, "@TLS@",
                   certName.empty()
                       ? ""
                       : "LoadModule ssl_module @MODULES@/mod_ssl.so\nSSLEngine on\n"
                         "SSLCertificateFile " +
                             testCaFile(certName + ".pem") + "\nSSLCertificateKeyFile " +
                             testCaFile(certName + ".key") + "\n");
        // On [::1] too where the system has it: a client or proxy that is
        // given `localhost` may take either address.
        replaceAll(config, "@LISTEN6@",
                   familyAvailable(Loopback::kIpv6) ? "Listen [::1]:" + std::to_string(port) : "");
        replaceAll(config, "@MODULES@", kApacheModules);
        replaceAll(config, "@CONNECTPORT@", widenedTo(connectPort));
        replaceAll(config, "@MOVED@", movedTo);
        // Apache refuses to serve as root: its workers run as Debian's user.
        replaceAll(
            config, "@USER@",
            geteuid() == 0 ? std::string("User ") + kApacheUser + "\nGroup " + kApacheUser : "");
        writeFile(dir().file("apache.conf"), config);
        unlink(dir().file("apache.pid").c_str());
        return std::vector<std::string>{binary, "-f", dir().file("apache.conf"), "-DFOREGROUND"};
    };
    // Apache writes its PID file once it holds its listening socket.
    start("apache2", argv,
          [&](ChildProcess& process) { return pidFileNames(dir().file("apache.pid"), process); });
}

// Works on a running server, without a restart: Apache looks the user up in the file for each
// request.
void Apache::addUser(const std::string& user, const std::string& password) {
    addToPasswordFile(dir().file("htpasswd"), user, password, dir().file("htpasswd.log"));
}

// No openTo() here: the configuration names no user, so lighttpd keeps the one that started it.
Lighttpd::Lighttpd() : StockServer({"error.log", "access.log"}) {
    const std::string binary = findProgram("lighttpd");
    auto argv = [&](int port) {
        writeFile(dir().file("lighttpd.conf"),
                  filled(kLighttpdConfig, dir().path(), docRoot(), port));
        unlink(dir().file("lighttpd.pid").c_str());
        // -D keeps lighttpd in the foreground, which the comparison of PIDs relies on.
        return std::vector<std::string>{binary, "-D", "-f", dir().file("lighttpd.conf")};
    };
    start("lighttpd", argv,
          [&](ChildProcess& process) { return pidFileNames(dir().file("lighttpd.pid"), process); });
}

NodeServer::NodeServer(bool bare416) : StockServer({}) {
    const std::string binary = findProgram("node");
    auto argv = [&](int port) {
        std::vector<std::string> words{binary, kNodeServerScript, docRoot(), std::to_string(port)};
        if (bare416) {
            words.push_back("bare-416");
        }
        return words;
    };
    // The script prints this once it listens.
    start("node", argv, [&](ChildProcess&) {
        return readFile(dir().file("console.log")).find("listening\n") != std::string::npos;
    });
}

BusyboxHttpd::BusyboxHttpd() : StockServer({}) {
    const std::string binary = findProgram("busybox");
    // Named by -c below, so that busybox does not take up a configuration of the machine's own
    // from /etc.
    writeFile(dir().file("httpd.conf"), "");
    auto argv = [&](int port) {
        // -f keeps httpd in the foreground as the child itself, and -vv makes it report requests
        // on the console, the one log this class has.
        return std::vector<std::string>{binary, "httpd",
                                        "-f",   "-vv",
                                        "-p",   "127.0.0.1:" + std::to_string(port),
                                        "-h",   docRoot(),
                                        "-c",   dir().file("httpd.conf")};
    };
    // busybox httpd tells nothing when it listens: the port accepting while
    // it runs is all there is to go by.
    start("busybox httpd", argv, [](ChildProcess&) { return true; });
}

PythonHttpServer::PythonHttpServer() : StockServer({}) {
    const std::string binary = findProgram("python3");
    auto argv = [&](int port) {
        // --directory serves the document root whatever the working directory is, and --bind keeps
        // the server off the machine's other interfaces.
        return std::vector<std::string>{
            binary,   "-u",        "-m",          "http.server", std::to_string(port),
            "--bind", "127.0.0.1", "--directory", docRoot()};
    };
    // Printed once it listens (unbuffered by -u).
    start("python3 -m http.server", argv, [&](ChildProcess&) {
        return readFile(dir().file("console.log")).find("Serving HTTP on") != std::string::npos;
    });
}

Squid::Squid(const std::string& user, const std::string& password, int connectPort)
    : StockServer({"cache.log", "access.log"}) {
    const std::string binary = findProgram("squid");
    addToPasswordFile(dir().file("passwd"), user, password, dir().file("htpasswd.log"));
    openTo(kSquidUser, true);
    const std::string serviceName = squidServiceName();
    auto argv = [&](int port) {
        std::string config = filled(kSquidConfig, dir().path(), docRoot(), port);
        replaceAll(config, "@HELPER@", kNcsaHelper);
        replaceAll(config, "@CONNECTPORT@", widenedTo(connectPort));
        writeFile(dir().file("squid.conf"), config);
        unlink(dir().file("squid.pid").c_str());
        return std::vector<std::string>{binary,      "-N", "-n",
                                        serviceName, "-f", dir().file("squid.conf")};
    };
    // squid logs this line once it holds its listening socket.
    start("squid", argv, [&](ChildProcess&) {
        return readFile(dir().file("cache.log")).find("Accepting HTTP Socket connections") !=
               std::string::npos;
    });
}

Haproxy::Haproxy(int originPort) : StockServer({}) {
    const std::string binary = findProgram("haproxy");
    auto argv = [&](int port) {
        std::string config = filled(kHaproxyConfig, dir().path(), docRoot(), port);
        // @PORT@ is where haproxy listens and @ORIGIN@ where it forwards to, so the origin's port
        // must be known before this constructor runs.
        replaceAll(config, "@ORIGIN@", std::to_string(originPort));
        writeFile(dir().file("haproxy.cfg"), config);
        return std::vector<std::string>{binary, "-db", "-f", dir().file("haproxy.cfg")};
    };
    // In the foreground haproxy writes no PID file and tells nothing when it
    // listens: as for busybox, the port accepting while it runs is the sign.
    start("haproxy", argv, [](ChildProcess&) { return true; });
}

Webfsd::Webfsd() : StockServer({"access.log"}) {
    const std::string binary = findProgram("webfsd");
    auto argv = [&](int port) {
        return std::vector<std::string>{
            binary, "-F",      "-p", std::to_string(port),    "-i", "127.0.0.1",
            "-r",   docRoot(), "-L", dir().file("access.log")};
    };
    // webfsd tells nothing when it listens: the port accepting while it runs
    // is the sign, as for busybox.
    start("webfsd", argv, [](ChildProcess&) { return true; });
}

Civetweb::Civetweb() : StockServer({"error.log", "access.log"}) {
    const std::string binary = findProgram("civetweb");
    auto argv = [&](int port) {
        writeFile(dir().file("civetweb.conf"),
                  filled(kCivetwebConfig, dir().path(), docRoot(), port));
        return std::vector<std::string>{binary, dir().file("civetweb.conf")};
    };
    // What it prints when it listens stays in its buffer until it ends: the
    // port accepting while it runs is the sign.
    start("civetweb", argv, [](ChildProcess&) { return true; });
}

Mighttpd::Mighttpd() : StockServer({}) {
    const std::string binary = findProgram("mighty");
    if (mkdir(dir().file("logs").c_str(), 0755) != 0 ||
        mkdir(dir().file("status").c_str(), 0755) != 0) {
        throw std::runtime_error("cannot make mighty's folders in " + dir().path());
    }
    // The user and group the test runs as: mighty switches to none other.
    const passwd* account = getpwuid(geteuid());
    const group* team = getgrgid(getegid());
    if (account == nullptr || team == nullptr) {
        throw std::runtime_error("no name for the test's user or group");
    }
    const std::string user = account->pw_name;
    const std::string groupName = team->gr_name;
    interruptToStop_ = true;
    auto argv = [&, user, groupName](int port) {
        std::string config = filled(kMighttpdConfig, dir().path(), docRoot(), port);
        replaceAll(config, "@USER@", user);
        replaceAll(config, "@GROUP@", groupName);
        writeFile(dir().file("mighty.conf"), config);
        writeFile(dir().file("mighty.route"),
                  filled(kMighttpdRoute, dir().path(), docRoot(), port));
        return std::vector<std::string>{binary, dir().file("mighty.conf"),
                                        dir().file("mighty.route")};
    };
    // It tells its URL before it listens: the port accepting is the sign.
    start("mighty", argv, [](ChildProcess&) { return true; });
}
