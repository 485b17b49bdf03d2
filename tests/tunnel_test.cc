// https URLs through the tunnels of Debian's squid, tinyproxy and Apache's
// proxy module (mod_proxy_connect), each started by the test on 127.0.0.1
// with Basic proxy authentication and its stock CONNECT port rule widened to
// the port of the scripted TLS server behind it (tests/tls_server.py, the
// test CA's good certificate). Through the tunnel: a fresh download and a
// resume, TLS for the URL's host, and the request in the direct form with
// the site's credentials and nothing of the proxy's. Refused: wrong and
// missing proxy credentials and a port outside the rule, each the proxy's
// HTTP error, with nothing sent to the site. Neither the console nor a
// proxy's log ever shows a password, and the site's credentials never reach
// a proxy at all. The same tunnel when https_proxy names the proxy, and none
// when no_proxy lists the site. A program without TLS refuses each of these
// runs before it sends anything.
#include <gtest/gtest.h>
#include <unistd.h>

#include "fixed_texts.h"
#include "program.h"
#include "served_file.h"
#include "stock_servers.h"
#include "tls_peer.h"

namespace {

constexpr long long kFileSize = 1024 * 1024 + 777;
constexpr long long kPartialSize = 300001;
constexpr unsigned long long kFileSeed = 31;
const std::string kProxyUser = "tunneluser";
const std::string kProxyPassword = "Tunn3l-Secret";
const std::string kProxyUserInfo = kProxyUser + ":" + kProxyPassword;
const std::string kWrongUserInfo = kProxyUser + ":Wr0ng-Secret";
const std::string kSiteUserInfo = "siteuser:S1te-Secret";
const std::string kRefusal = "Error: https is not supported by this build\n";

// A proxy of the table as a run meets it: squid and Apache are stock
// servers, tinyproxy is a peer of real_peer.h.
struct Proxy {
    std::unique_ptr<StockServer> stock;
    std::unique_ptr<Tinyproxy> tiny;

    int port() const { return stock ? stock->port() : tiny->port(); }
    // Everything it logged; a stock server is stopped first, since some
    // buffer their logs until they end.
    std::string log() {
        if (stock) {
            stock->stop();
            return stock->log();
        }
        return tiny->log();
    }
};

Proxy squid(int connectPort) {
    Proxy proxy;
    proxy.stock = std::make_unique<Squid>(kProxyUser, kProxyPassword, connectPort);
    return proxy;
}

Proxy tinyproxy(int connectPort) {
    Proxy proxy;
    proxy.tiny = std::make_unique<Tinyproxy>(kProxyUser, kProxyPassword, connectPort);
    return proxy;
}

Proxy apache(int connectPort) {
    Proxy proxy;
    auto server = std::make_unique<Apache>("", connectPort);
    server->addUser(kProxyUser, kProxyPassword);
    proxy.stock = std::move(server);
    return proxy;
}

// One proxy and the status lines of its answers to CONNECT.
struct ProxyRow {
    const char* name;
    Proxy (*start)(int connectPort);
    const char* opened;         // the tunnel stands
    const char* wrong;          // a wrong password
    const char* missing;        // no credentials
    const char* otherPort;      // a port its rule leaves out
    const char* otherPortText;  // in its text for that port
};

const ProxyRow kProxies[] = {
    {"Squid", squid, "HTTP/1.1 200 Connection established",
     "HTTP/1.1 407 Proxy Authentication Required", "HTTP/1.1 407 Proxy Authentication Required",
     "HTTP/1.1 403 Forbidden", "ERROR: The requested URL could not be retrieved"},
    // tinyproxy 1.11 answers wrong credentials with 401.
    {"Tinyproxy", tinyproxy, "HTTP/1.0 200 Connection established", "HTTP/1.0 401 Unauthorized",
     "HTTP/1.0 407 Proxy Authentication Required", "HTTP/1.1 403 Access violation",
     "The CONNECT method not allowed with the port you tried to use."},
    {"ApacheProxy", apache, "HTTP/1.0 200 Connection Established",
     "HTTP/1.1 407 Proxy Authentication Required", "HTTP/1.1 407 Proxy Authentication Required",
     "HTTP/1.1 403 Proxy Error", "Connect to remote machine blocked"},
};

void PrintTo(const ProxyRow& row, std::ostream* out) {
    *out << row.name;
}

// "http://" userInfo "@" (when not empty) "127.0.0.1:" port.
std::string proxyUrl(const std::string& userInfo, int port) {
    return "http://" + (userInfo.empty() ? "" : userInfo + "@") +
           "127.0.0.1:" + std::to_string(port);
}

// The console up to the end of the CONNECT echo, for a tunnel to hostPort
// through the proxy at port with userInfo.
std::string connectConsole(const std::string& userInfo, int port, const std::string& hostPort) {
    return kBanner + "Getting " + proxyUrl(masked(userInfo), port) +
           "\nOpening connection...open\nSending request:\n\n\nCONNECT " + hostPort +
           " HTTP/1.1\nHost: " + hostPort + "\n" + kUserAgent +
           credentialsEcho("Proxy-Authorization", userInfo) + "\n";
}

// A GET of path from hostPort as composeRequest writes it, the site's
// credentials as sent (masked: as echoed).
std::string getRequest(const std::string& path, const std::string& hostPort,
                       const std::string& range, bool masked) {
    const std::string credentials = masked ? credentialsEcho("Authorization", kSiteUserInfo)
                                           : "Authorization: Basic " + base64(kSiteUserInfo) + "\n";
    return "GET " + path + " HTTP/1.1\nConnection: close\nHost: " + hostPort + "\n" + range +
           kUserAgent + credentials + "\n";
}

class Tunnel : public ::testing::TestWithParam<ProxyRow> {
protected:
    // Whatever a case did, the proxy's log holds no password and no encoded
    // credentials, the site's least of all. Returns the log.
    std::string expectCleanLog(Proxy& proxy) {
        const std::string log = proxy.log();
        expectNoSecret("the proxy's log", log, {kProxyUserInfo, kWrongUserInfo, kSiteUserInfo});
        return log;
    }
    // A program without TLS: the refusal alone, and no CONNECT to hostPort
    // sent to the proxy.
    void expectRefused(const ProgramResult& result, Proxy& proxy, const std::string& hostPort,
                       const std::string& existing) {
        EXPECT_EQ(visible(kBanner + kRefusal), visible(result.out));
        EXPECT_EQ(kExitTransferFailed, result.exitCode);
        if (existing.empty()) {
            EXPECT_FALSE(fileExists(work.file("file.bin")));
        } else {
            EXPECT_TRUE(sameBytes(existing, readFile(work.file("file.bin"))));
        }
        EXPECT_EQ(std::string::npos, proxy.log().find("CONNECT " + hostPort));
    }

    TempDir work;
};

TEST_P(Tunnel, DownloadAndResumeGoThroughTheTunnelByteIdentical) {
    const ProxyRow& proxyRow = GetParam();
    const std::string content = randomBytes(kFileSize, kFileSeed);
    struct Row {
        const char* host;
        long long existing;
        std::string serverName;  // the SNI the site gets, "-" for none
        const char* note;
    };
    const Row rows[] = {
        {"localhost", 0, "localhost", "a fresh download from a name: its SNI and certificate"},
        {"127.0.0.1", kPartialSize, "-", "a resume from an address"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        const long long rest = kFileSize - row.existing;
        std::string response =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(rest) + "\r\n\r\n" + content;
        if (row.existing > 0) {
            response = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                       std::to_string(row.existing) + "-" + std::to_string(kFileSize - 1) + "/" +
                       std::to_string(kFileSize) + "\r\nContent-Length: " + std::to_string(rest) +
                       "\r\n\r\n" + content.substr(static_cast<size_t>(row.existing));
        }
        TlsServer site("good", response);
        Proxy proxy = proxyRow.start(site.port());
        const std::string range = startFile(work.file("file.bin"), content, row.existing);
        const std::string hostPort = std::string(row.host) + ":" + std::to_string(site.port());
        const std::string url = "https://" + kSiteUserInfo + "@" + hostPort + "/private/file.bin";
        ProgramResult result = runFetchwick({"-p", proxyUrl(kProxyUserInfo, proxy.port()), url},
                                            work.path(), trustingTestCa());
        expectNoSecret("the console", result.out + result.err, {kProxyUserInfo, kSiteUserInfo});
        if (!kTlsProgram) {
            expectRefused(result, proxy, hostPort,
                          content.substr(0, static_cast<size_t>(row.existing)));
            continue;
        }

        const std::string sent = connectConsole(kProxyUserInfo, proxy.port(), hostPort);
        EXPECT_TRUE(startsWith(result.out, sent));
        Transcript answer = splitTranscript(result.out, sent.size());
        ASSERT_TRUE(answer.ok) << visible(result.out.substr(0, 2000));
        EXPECT_EQ(proxyRow.opened, statusLine(answer.header));
        const std::string get =
            "Sending request:\n\n\n" + getRequest("/private/file.bin", hostPort, range, true);
        EXPECT_TRUE(startsWith(answer.rest, get));
        Transcript header = splitTranscript(answer.rest, get.size());
        ASSERT_TRUE(header.ok) << visible(answer.rest.substr(0, 2000));
        EXPECT_EQ(row.existing > 0 ? "HTTP/1.1 206 Partial Content" : "HTTP/1.1 200 OK",
                  statusLine(header.header));
        EXPECT_TRUE(sameBytes(progressLines(rest, rest), withoutRates(header.rest)));
        EXPECT_EQ("", result.err);
        EXPECT_EQ(kExitSuccess, result.exitCode);
        EXPECT_TRUE(sameBytes(content, readFile(work.file("file.bin"))));
        // The site gets the direct form, its own credentials and nothing of
        // the proxy's, over TLS for the URL's host.
        EXPECT_EQ(visible(onTheWire(getRequest("/private/file.bin", hostPort, range, false))),
                  visible(site.requests()));
        EXPECT_EQ("ok " + row.serverName + "\n", site.handshakes());
        // The log that holds no secret does hold the tunnel.
        EXPECT_NE(std::string::npos, expectCleanLog(proxy).find("CONNECT " + hostPort));
        unlink(work.file("file.bin").c_str());
    }
}

TEST_P(Tunnel, RefusedTunnelIsTheProxysHttpError) {
    const ProxyRow& proxyRow = GetParam();
    TlsServer site("good", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx");
    Proxy proxy = proxyRow.start(site.port());
    struct Row {
        std::string userInfo;
        int port;
        const char* status;
        const char* text;  // in the proxy's text
        const char* note;
    };
    const Row rows[] = {
        {kWrongUserInfo, site.port(), proxyRow.wrong, "", "a wrong password"},
        {"", site.port(), proxyRow.missing, "", "no credentials"},
        {kProxyUserInfo, freeLoopbackPort(), proxyRow.otherPort, proxyRow.otherPortText,
         "a port outside its rule"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        const std::string hostPort = "127.0.0.1:" + std::to_string(row.port);
        ProgramResult result =
            runFetchwick({"-p", proxyUrl(row.userInfo, proxy.port()),
                          "https://" + kSiteUserInfo + "@" + hostPort + "/private/file.bin"},
                         work.path(), trustingTestCa());
        expectNoSecret("the console", result.out + result.err,
                       {kProxyUserInfo, kWrongUserInfo, kSiteUserInfo});
        EXPECT_FALSE(fileExists(work.file("file.bin")));
        if (!kTlsProgram) {
            expectRefused(result, proxy, hostPort, "");
            continue;
        }
        const std::string sent = connectConsole(row.userInfo, proxy.port(), hostPort);
        EXPECT_TRUE(startsWith(result.out, sent));
        Transcript answer = splitTranscript(result.out, sent.size());
        ASSERT_TRUE(answer.ok) << visible(result.out.substr(0, 2000));
        EXPECT_EQ(row.status, statusLine(answer.header));
        EXPECT_TRUE(
            startsWith(answer.rest, "HTTP Error: " + std::string(row.status).substr(9) + "\n"));
        EXPECT_NE(std::string::npos, answer.rest.find(row.text)) << answer.rest;
        EXPECT_EQ(std::string::npos, answer.rest.find("Sending request:"));
        EXPECT_EQ("", result.err);
        EXPECT_EQ(kExitTransferFailed, result.exitCode);
    }
    EXPECT_EQ("", site.handshakes());
    expectCleanLog(proxy);
}

// The proxy that https_proxy names is the tunnel's as one given with -p
// would be, after the line that names the variable; no_proxy sends the same
// run straight to the site.
TEST_P(Tunnel, HttpsProxyFromTheEnvironment) {
    const ProxyRow& proxyRow = GetParam();
    const std::string content = randomBytes(kFileSize, kFileSeed);
    struct Row {
        const char* noProxy;
        bool tunnel;
        const char* note;
    };
    const Row rows[] = {
        {"", true, "https_proxy names it"},
        {"example.com,127.0.0.0/8", false, "no_proxy lists the host"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TlsServer site("good", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kFileSize) +
                                   "\r\n\r\n" + content);
        Proxy proxy = proxyRow.start(site.port());
        const std::string hostPort = "127.0.0.1:" + std::to_string(site.port());
        ChildSetup setup = trustingTestCa();
        setup.environment.push_back("https_proxy=" + proxyUrl(kProxyUserInfo, proxy.port()));
        setup.environment.push_back(std::string("no_proxy=") + row.noProxy);
        ProgramResult result =
            runFetchwick({"https://" + hostPort + "/file.bin"}, work.path(), setup);
        expectNoSecret("the console", result.out + result.err, {kProxyUserInfo});
        const std::string named =
            row.tunnel
                ? "Proxy from https_proxy: " + proxyUrl(masked(kProxyUserInfo), proxy.port()) + "\n"
                : "";
        if (!kTlsProgram) {
            EXPECT_EQ(visible(kBanner + named + kRefusal), visible(result.out));
            EXPECT_EQ(kExitTransferFailed, result.exitCode);
            continue;
        }
        std::string sent = kBanner + named + "Getting https://" + hostPort +
                           "/file.bin\nOpening connection...open\n";
        if (row.tunnel) {
            sent = connectConsole(kProxyUserInfo, proxy.port(), hostPort);
            sent.insert(kBanner.size(), named);
        }
        EXPECT_TRUE(startsWith(result.out, sent));
        // Either way the site gets the direct form, nothing of the proxy's.
        EXPECT_EQ(visible(onTheWire("GET /file.bin HTTP/1.1\nConnection: close\nHost: " + hostPort +
                                    "\n" + kUserAgent + "\n")),
                  visible(site.requests()));
        EXPECT_EQ("", result.err);
        EXPECT_EQ(kExitSuccess, result.exitCode);
        EXPECT_TRUE(sameBytes(content, readFile(work.file("file.bin"))));
        EXPECT_EQ(row.tunnel,
                  expectCleanLog(proxy).find("CONNECT " + hostPort) != std::string::npos);
        unlink(work.file("file.bin").c_str());
    }
}

// A resume that Apache answers with a 416 without a Content-Range (a
// complete file, or a local one longer than its) gets one more request, for
// the file's last byte, through a tunnel of its own: the complete file is
// recognised, the longer one refused, and neither is written to.
TEST_P(Tunnel, BareRefusalIsCheckedThroughASecondTunnel) {
    const ProxyRow& proxyRow = GetParam();
    const std::string content = randomBytes(kFileSize, kFileSeed);
    Apache site("good");
    writeFile(site.docRoot() + "/file.bin", content);
    Proxy proxy = proxyRow.start(site.port());
    struct Row {
        std::string local;
        const char* end;  // the console's last line
        int exitCode;
        const char* note;
    };
    const Row rows[] = {
        {content, "Nothing to resume: the file is already complete\n", kExitSuccess,
         "the whole file"},
        {content + "x", "Could not resume transfer\n", kExitTransferFailed,
         "a byte longer than the server's"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        writeFile(work.file("file.bin"), row.local);
        const std::string hostPort = "localhost:" + std::to_string(site.port());
        ProgramResult result = runFetchwick(
            {"-p", proxyUrl(kProxyUserInfo, proxy.port()), "https://" + hostPort + "/file.bin"},
            work.path(), trustingTestCa());
        EXPECT_TRUE(sameBytes(row.local, readFile(work.file("file.bin"))));
        if (!kTlsProgram) {
            expectRefused(result, proxy, hostPort, row.local);
            continue;
        }
        const std::string connect = "\nCONNECT " + hostPort + " HTTP/1.1\n";
        const size_t first = result.out.find(connect);
        ASSERT_NE(std::string::npos, first) << visible(result.out);
        const size_t second = result.out.find(connect, first + 1);
        EXPECT_NE(std::string::npos, second) << visible(result.out);
        EXPECT_EQ(std::string::npos, result.out.find(connect, second + 1)) << visible(result.out);
        const std::string lastByte = "Range: bytes=" + std::to_string(row.local.size() - 1) + "-\n";
        EXPECT_NE(std::string::npos, result.out.find(lastByte, second)) << visible(result.out);
        const std::string end = row.end;
        EXPECT_TRUE(result.out.size() >= end.size() &&
                    result.out.compare(result.out.size() - end.size(), end.size(), end) == 0)
            << visible(result.out);
        EXPECT_EQ("", result.err);
        EXPECT_EQ(row.exitCode, result.exitCode);
    }
    expectCleanLog(proxy);
}

std::string proxyName(const ::testing::TestParamInfo<ProxyRow>& info) {
    return info.param.name;
}
INSTANTIATE_TEST_SUITE_P(Proxies, Tunnel, ::testing::ValuesIn(kProxies), proxyName);

}  // namespace
