/*
 * Starts nginx and tinyproxy as child processes on loopback ports, and builds and takes apart the
 * console text a fetch from them should give. Both constructors hand three callbacks to
 * startOnFreePort, which picks a port, has the configuration written and the process started, and
 * polls until the peer is ready. Configuration, logs and PID file share one temporary directory
 * per peer, so an attempt must be stopped before the next one reuses it. On the checking side,
 * requestConsole builds the expected text up to the end of the request echo; afterEcho compares it
 * with the real output and has splitTranscript cut what follows into header and rest.
 */
#include "real_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "fixed_texts.h"
#include "loopback.h"
#include "tls_peer.h"

namespace {

// The start loop adds up its sleeps rather than reading a clock: 10000 / 10 gives at most 1000
// polls in an attempt, and the time spent in the checks comes on top.
constexpr int kPollMs = 10;
constexpr int kStartTimeoutMs = 10000;
// A fresh port for each attempt: the one picked can be taken by another
// process before the peer binds it.
constexpr int kStartAttempts = 5;
// Searched in this order, and the first hit wins. PATH is not consulted, so a test finds the same
// program whatever the caller's environment holds.
const char* const kProgramDirs[] = {"/usr/sbin",      "/usr/bin", "/usr/local/sbin",
                                    "/usr/local/bin", "/sbin",    "/bin"};

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// nginx's configuration; the @NAME@ words are filled in for each start.
const char* const kNginxConfig = R"(master_process off;
worker_processes 1;
pid @DIR@/nginx.pid;
error_log @DIR@/error.log notice;
events { worker_connections 64; }
http {
  log_format peer '"$request" $status range="$http_range" authorization="$http_authorization" proxy_authorization="$http_proxy_authorization"';
  access_log @DIR@/access.log @LOG_FORMAT@;
  client_body_temp_path @DIR@/client_body;
  proxy_temp_path @DIR@/proxy;
  fastcgi_temp_path @DIR@/fastcgi;
  uwsgi_temp_path @DIR@/uwsgi;
  scgi_temp_path @DIR@/scgi;
  server_tokens off;
  default_type application/octet-stream;
  gzip off;
  server {
    listen 127.0.0.1:@PORT@@TLS@;
    root @ROOT@;
    location /rewritten/ {
      alias @ROOT@/;
      default_type text/plain;
      sub_filter_types *;
      sub_filter_once off;
      sub_filter '@FROM@' '@TO@';
    }
    location /slow/ {
      alias @ROOT@/;
      limit_rate @RATE@;
    }
    location /private/ {
      alias @ROOT@/;
      auth_basic "fetchwick tests";
      auth_basic_user_file @DIR@/htpasswd;
    }
    location ~ ^/moved/(.*)$ {
      return 302 @MOVED@$1;
    }
  }
}
)";
// Run as root, nginx would hand requests to workers running as "nobody", who
// cannot read the test's private directory. Without a master process there
// are no workers, and this line keeps the one process as it is.
const char* const kRootUser = "user root;\n";

// tinyproxy's configuration, filled in as nginx's is.
const char* const kTinyproxyConfig = R"(Port @PORT@
Listen 127.0.0.1
Allow 127.0.0.1
Timeout 60
MaxClients 16
LogFile "@LOG@"
LogLevel Info
ConnectPort 443
ConnectPort 563
)";

// True when a TCP connection to the port succeeds; it is closed again with nothing sent. This
// alone does not tell whose socket answered, which is why startOnFreePort asks ready() as well.
bool portAccepts(int port) {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    if (probe < 0) {
        return false;
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool accepted = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return accepted;
}

bool startsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() &&
           strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

}  // namespace

// The listening socket is closed before the return because the peer has to bind the same port
// itself.
int freeLoopbackPort() {
    int port = 0;
    close(listenOnLoopback(&port));
    return port;
}

std::string findProgram(const std::string& name) {
    for (const char* dir : kProgramDirs) {
        std::string path = std::string(dir) + "/" + name;
        if (access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    throw std::runtime_error(name + " is not installed (scripts/test.sh installs it)");
}

// The attempt ends early when the child exits, as it does when it cannot bind its port. `port` is
// the caller's variable and is overwritten by each attempt, so on success it holds the port of the
// returned process. An exception from `start` is passed on without another attempt.
std::unique_ptr<ChildProcess> startOnFreePort(
    const std::string& name, int& port,
    const std::function<std::unique_ptr<ChildProcess>(int)>& start,
    const std::function<bool(ChildProcess&)>& ready, const std::function<std::string()>& logs) {
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        port = freeLoopbackPort();
        std::unique_ptr<ChildProcess> process = start(port);
        for (int waited = 0; waited < kStartTimeoutMs && process->running(); waited += kPollMs) {
            // ready() comes first: it ties the answer to this child, while a connection could also
            // be accepted by another process that took the port in between.
            if (ready(*process) && portAccepts(port)) {
                return process;
            }
            sleepMs(kPollMs);
        }
        // A child that is still running must be gone before the next attempt, which rewrites the
        // same configuration and log files.
        process->stop();
    }
    throw std::runtime_error(name + " did not start on 127.0.0.1:\n" + logs());
}

std::unique_ptr<ChildProcess> startLogged(const std::vector<std::string>& argv,
                                          const std::string& logPath) {
    // O_TRUNC drops the output of an earlier attempt, so the log describes the latest one.
    // O_CLOEXEC keeps this descriptor from leaking into programs started meanwhile.
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0) {
        throw std::runtime_error("cannot open " + logPath);
    }
    std::unique_ptr<ChildProcess> process;
    try {
        // Both streams use one open file and so share its write position; two separate opens would
        // let stdout and stderr overwrite each other.
        process = std::make_unique<ChildProcess>(argv, log, log);
    } catch (...) {
        // ChildProcess leaves the descriptor to its caller, so it is closed here on failure and
        // below on success.
        close(log);
        throw;
    }
    close(log);
    return process;
}

// The search goes on behind the inserted value, so a value that contains the word is not replaced
// again: "a" to "aa" turns "ab" into "aab" and stops. `word` must not be empty, since an empty one
// matches at every position and the loop would not end.
void replaceAll(std::string& text, const std::string& word, const std::string& value) {
    for (size_t at = 0; (at = text.find(word, at)) != std::string::npos; at += value.size()) {
        text.replace(at, word.size(), value);
    }
}

// Sets up the directory once, then lets startOnFreePort call the callbacks as often as it needs.
// They capture locals by reference, which holds because they are not kept beyond that call.
Nginx::Nginx(const std::string& certName, bool stockLog, const std::string& movedTo)
    : scheme_(certName.empty() ? "http" : "https") {
    if (mkdir(docRoot().c_str(), 0700) != 0) {
        throw std::runtime_error("cannot make " + docRoot());
    }
    // Starts without users, so /private/ admits nobody until addUser, which reads this file and
    // appends to it.
    writeFile(dir_.file("htpasswd"), "");
    std::string binary = findProgram("nginx");
    std::string d = dir_.path();
    auto start = [&](int port) {
        // Built from the template anew for each attempt, because the port differs.
        std::string config = std::string(geteuid() == 0 ? kRootUser : "") + kNginxConfig;
        replaceAll(config, "@DIR@", d);
        replaceAll(config, "@ROOT@", docRoot());
        replaceAll(config, "@PORT@", std::to_string(port));
        replaceAll(config, "@FROM@", kRewriteFrom);
        replaceAll(config, "@TO@", kRewriteTo);
        replaceAll(config, "@RATE@", std::to_string(kSlowRate));
        replaceAll(config, "@MOVED@", movedTo);
        replaceAll(config, "@LOG_FORMAT@", stockLog ? "combined" : "peer");
        // TLS in nginx's own defaults but for the certificate and its key.
        replaceAll(config, "@TLS@",
                   certName.empty()
                       ? ""
                       : " ssl;\n    ssl_certificate " + testCaFile(certName + ".pem") +
                             ";\n    ssl_certificate_key " + testCaFile(certName + ".key"));
        writeFile(dir_.file("nginx.conf"), config);
        // A PID file left by an earlier attempt must not count for this one, even if the system
        // hands out the same PID again.
        unlink(dir_.file("nginx.pid").c_str());
        // "daemon off;" keeps nginx in the process started here; a daemon would fork away, and
        // neither the PID check nor stop() would reach it. -e sends errors to the log even before
        // the configuration is read.
        return startLogged({binary, "-e", dir_.file("error.log"), "-p", d, "-c",
                            dir_.file("nginx.conf"), "-g", "daemon off;"},
                           dir_.file("console.log"));
    };
    // nginx writes its PID file only once it holds its listening socket.
    auto ready = [&](ChildProcess& process) {
        // The line feed is part of the comparison, so a file caught half written ("123" of
        // "1234\n") does not pass.
        return readFile(dir_.file("nginx.pid")) == std::to_string(process.pid()) + "\n";
    };
    auto logs = [&] {
        return readFile(dir_.file("console.log")) + readFile(dir_.file("error.log"));
    };
    process_ = startOnFreePort("nginx", port_, start, ready, logs);
}

Nginx::~Nginx() {
    // The child must end before dir_ is removed, as it still writes there. Member order gives the
    // same result, with process_ declared after dir_; keep it so.
    process_.reset();
}

std::string Nginx::hostPort() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string Nginx::url(const std::string& path) const {
    return scheme_ + "://" + hostPort() + path;
}

// {PLAIN} tells nginx that the password is stored unhashed. The user name must not contain a
// colon, which ends it in this file.
void Nginx::addUser(const std::string& user, const std::string& password) {
    writeFile(dir_.file("htpasswd"),
              readFile(dir_.file("htpasswd")) + user + ":{PLAIN}" + password + "\n");
}

Tinyproxy::Tinyproxy(const std::string& user, const std::string& password, int connectPort) {
    std::string binary = findProgram("tinyproxy");
    std::string logFile = dir_.file("tinyproxy.log");
    auto start = [&](int port) {
        std::string config = kTinyproxyConfig;
        replaceAll(config, "@PORT@", std::to_string(port));
        replaceAll(config, "@LOG@", logFile);
        // Adds to the two ConnectPort lines of the template rather than replacing them.
        if (connectPort != 0) {
            config += "ConnectPort " + std::to_string(connectPort) + "\n";
        }
        // The configuration separates the two by a space, so neither may contain one.
        if (!user.empty()) {
            config += "BasicAuth " + user + " " + password + "\n";
        }
        writeFile(dir_.file("tinyproxy.conf"), config);
        // ready() below looks for a text that carries no PID, so a log left by an earlier attempt
        // would make this one seem ready at once.
        unlink(logFile.c_str());
        return startLogged({binary, "-d", "-c", dir_.file("tinyproxy.conf")},
                           dir_.file("console.log"));
    };
    // tinyproxy logs this line after it has bound its listening socket.
    auto ready = [&](ChildProcess&) {
        return readFile(logFile).find("Starting main loop") != std::string::npos;
    };
    auto logs = [&] { return readFile(dir_.file("console.log")) + readFile(logFile); };
    process_ = startOnFreePort("tinyproxy", port_, start, ready, logs);
}

Tinyproxy::~Tinyproxy() {
    process_.reset();
}

std::string Tinyproxy::url(const std::string& userInfo) const {
    return "http://" + (userInfo.empty() ? "" : userInfo + "@") +
           "127.0.0.1:" + std::to_string(port_);
}

// The scheme keeps its default "http", so an Nginx started with a certificate needs the
// RequestEcho form with scheme set to "https".
std::string requestConsole(const Nginx& nginx, const std::string& path, const std::string& range) {
    return requestConsole(RequestEcho{nginx.hostPort(), path, range, "", "", ""});
}

std::string urlWith(const std::string& userInfo, const std::string& hostPort,
                    const std::string& path, const std::string& scheme) {
    return scheme + "://" + (userInfo.empty() ? "" : userInfo + "@") + hostPort + path;
}

// One star stands for each byte, so the length stays visible: "joe:secret" becomes "joe:" and six
// stars, and "a:b:c" becomes "a:***". Without a colon there is no password and the text is
// returned unchanged.
std::string masked(const std::string& userInfo) {
    size_t colon = userInfo.find(':');
    if (colon == std::string::npos) {
        return userInfo;
    }
    return userInfo.substr(0, colon + 1) + std::string(userInfo.size() - colon - 1, '*');
}

std::string password(const std::string& userInfo) {
    size_t colon = userInfo.find(':');
    return colon == std::string::npos ? "" : userInfo.substr(colon + 1);
}

// The stars count the encoded text, not the user-info: "a:b" has 3 bytes, which encode to 4
// characters, so 4 stars.
std::string credentialsEcho(const std::string& name, const std::string& userInfo) {
    if (userInfo.empty()) {
        return "";
    }
    return name + ": Basic " + std::string(base64(userInfo).size(), '*') + "\n";
}

std::string requestConsole(const RequestEcho& request) {
    const bool proxied = !request.proxyHostPort.empty();
    const std::string getting =
        proxied
            ? urlWith(masked(request.proxyUserInfo), request.proxyHostPort)
            : urlWith(masked(request.siteUserInfo), request.hostPort, request.path, request.scheme);
    return kBanner + "Getting " + getting +
           "\nOpening connection...open\nSending request:\n\n\nGET " +
           (proxied ? urlWith("", request.hostPort, request.path) : request.path) +
           " HTTP/1.1\nConnection: close\nHost: " + request.hostPort + "\n" + request.range +
           kUserAgent + credentialsEcho("Authorization", request.siteUserInfo) +
           credentialsEcho("Proxy-Authorization", request.proxyUserInfo) + "\n";
}

std::string nginxErrorPage(const std::string& status) {
    return "<html>\n<head><title>" + status + "</title></head>\n<body>\n<center><h1>" + status +
           "</h1></center>\n<hr><center>nginx</center>\n</body>\n</html>\n";
}

std::string rangeLine(long long existing) {
    return "Range: bytes=" + std::to_string(existing) + "-\n";
}

std::string resumeLines(const std::string& name, long long existing) {
    const std::string validator = validatorOf(name);
    return rangeLine(existing) + (validator.empty() ? "" : "If-Range: " + validator + "\n");
}

// `existing` must not exceed content.size(): substr would stop at the end of the content, and the
// file would be shorter than the returned Range line says.
std::string startFile(const std::string& name, const std::string& content, long long existing) {
    if (existing <= 0) {
        return "";
    }
    writeFile(name, content.substr(0, static_cast<size_t>(existing)));
    return rangeLine(existing);
}

// For ">A\n>B\n\nbody" after the sent part, header is "A\nB\n", rest is "body" and ok is true. A
// line without ">" before the empty one, or text that ends first, leaves ok false and rest empty,
// while header keeps the lines read so far.
Transcript splitTranscript(const std::string& console, size_t sentLength) {
    Transcript transcript;
    size_t from = sentLength;
    // The size check also covers a console shorter than sentLength: the loop is not entered and ok
    // stays false.
    for (size_t end; from < console.size() && (end = console.find('\n', from)) != std::string::npos;
         from = end + 1) {
        std::string line = console.substr(from, end - from);
        if (line.empty()) {
            transcript.ok = true;
            transcript.rest = console.substr(end + 1);
            break;
        }
        if (line[0] != '>') {
            break;
        }
        transcript.header += line.substr(1) + "\n";
    }
    return transcript;
}

std::string afterEcho(const Nginx& nginx, const ProgramResult& result, const std::string& path,
                      const std::string& range) {
    return withoutRates(
        afterEcho(RequestEcho{nginx.hostPort(), path, range, "", "", ""}, result).rest);
}

// The checks do not end the test, so a transcript comes back even after a mismatch. It is then cut
// at the expected length, which may be the wrong place in the real output.
Transcript afterEcho(const RequestEcho& request, const ProgramResult& result) {
    std::string sent = requestConsole(request);
    EXPECT_TRUE(startsWith(result.out, sent));
    Transcript transcript = splitTranscript(result.out, sent.size());
    EXPECT_TRUE(transcript.ok) << visible(result.out.substr(0, 2000));
    return transcript;
}

void expectNoSecret(const std::string& where, const std::string& text,
                    const std::vector<std::string>& userInfos) {
    for (const std::string& userInfo : userInfos) {
        // An empty password has to be skipped, because find("") matches any text at offset 0 and
        // the check would fail every time. The same goes for empty user-info below.
        if (!password(userInfo).empty()) {
            EXPECT_EQ(std::string::npos, text.find(password(userInfo)))
                << where << " shows the password of " << userInfo;
        }
        if (!userInfo.empty()) {
            EXPECT_EQ(std::string::npos, text.find(base64(userInfo)))
                << where << " shows the encoded " << userInfo;
        }
    }
}

// The colon belongs to the match, so "Content" does not find "Content-Length: 42". A last line
// without a line feed is not looked at.
std::string headerValue(const std::string& header, const std::string& name) {
    size_t from = 0;
    for (size_t end; (end = header.find('\n', from)) != std::string::npos; from = end + 1) {
        std::string line = header.substr(from, end - from);
        if (startsWithIgnoringCase(line, name + ":")) {
            size_t value = name.size() + 1;
            while (value < line.size() && line[value] == ' ') {
                ++value;
            }
            return line.substr(value);
        }
    }
    return "";
}

// Without a line feed find gives npos, and the whole text is returned.
std::string statusLine(const std::string& header) {
    return header.substr(0, header.find('\n'));
}

// Takes three bytes as a 24-bit group and writes it as four 6-bit indexes: "a:b" is 0x613A62,
// giving 24, 19, 41, 34 and so "YTpi". Bytes missing from the last group count as zero bits and
// their characters become "=": "a" gives "YQ==".
std::string base64(const std::string& text) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    for (size_t i = 0; i < text.size(); i += 3) {
        // Without the cast to unsigned char, a byte from 0x80 up could be negative and spill ones
        // into the bits above its own.
        unsigned group = static_cast<unsigned char>(text[i]) << 16;
        if (i + 1 < text.size()) {
            group |= static_cast<unsigned char>(text[i + 1]) << 8;
        }
        if (i + 2 < text.size()) {
            group |= static_cast<unsigned char>(text[i + 2]);
        }
        encoded += kAlphabet[(group >> 18) & 63];
        encoded += kAlphabet[(group >> 12) & 63];
        encoded += i + 1 < text.size() ? kAlphabet[(group >> 6) & 63] : '=';
        encoded += i + 2 < text.size() ? kAlphabet[group & 63] : '=';
    }
    return encoded;
}

// `logged` is the size the log had before the request. The result is the whole log, not just the
// new part, and after the deadline it may hold nothing new, so the caller still has to check it.
std::string Nginx::accessLogPast(size_t logged) const {
    constexpr int kDeadlineMs = 5000;
    constexpr int kPollMs = 10;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    std::string log = accessLog();
    // The size test stands first for a reason: an empty log always satisfies it, so back() is not
    // called on an empty string. The line feed test waits out a line that is only partly written.
    while ((log.size() <= logged || log.back() != '\n') &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        log = accessLog();
    }
    return log;
}
