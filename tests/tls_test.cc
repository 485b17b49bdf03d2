// https against the scripted TLS server (tests/tls_server.py) with the test
// CA: downloads, each kind of certificate the program must refuse before it
// sends the request, and the ends of the data a TLS stream can have. A
// program without TLS refuses every https URL before it resolves, opens or
// sends anything: the same cases expect that refusal there.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "fixed_texts.h"
#include "loopback.h"
#include "program.h"
#include "scripted_server.h"
#include "served_file.h"
#include "tls_peer.h"

namespace {

const std::string kRefusal = "Error: https is not supported by this build\n";
constexpr size_t kBodySize = 5000;
constexpr unsigned long long kBodySeed = 21;
// How long the peer of our own waits for the program's connection.
constexpr int kPeerWaitMs = 20000;

std::string okResponse(const std::string& body, bool withLength = true) {
    return "HTTP/1.1 200 OK\r\n" +
           (withLength ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : "") + "\r\n" +
           body;
}

// The request echo of a fresh GET of path from hostPort.
std::string requestEcho(const std::string& path, const std::string& hostPort) {
    return "GET " + path + " HTTP/1.1\nConnection: close\nHost: " + hostPort + "\n" + kUserAgent +
           "\n";
}

// The console up to the end of the request echo.
std::string sent(const std::string& url, const std::string& echo) {
    return kBanner + "Getting " + url + "\nOpening connection...open\nSending request:\n\n\n" +
           echo;
}

// The name of the one hashed certificate of a folder ("9d66eef0.0"), "" for
// none.
std::string hashedName(const std::string& folder) {
    std::string found;
    if (DIR* entries = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(entries)) {
            const std::string name = entry->d_name;
            if (name.size() > 9 && name[8] == '.') {
                found = name;
            }
        }
        closedir(entries);
    }
    return found;
}

// A proxy of the test's own for names that a real one would look up: it
// answers every CONNECT with 200 and relays the tunnel to the site on
// 127.0.0.1, whatever host the CONNECT names, one connection at a time.
class RelayProxy {
public:
    explicit RelayProxy(int sitePort) : sitePort_(sitePort) {
        listener_ = listenOnLoopback(&port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~RelayProxy() {
        stopping_ = true;
        thread_.join();
        close(listener_);
    }
    RelayProxy(const RelayProxy&) = delete;
    RelayProxy& operator=(const RelayProxy&) = delete;

    int port() const { return port_; }
    // The request line of each CONNECT, each with its line end.
    std::string connectLines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return connectLines_;
    }

private:
    void serve() {
        while (!stopping_) {
            if (!waitForSocket(listener_, POLLIN, stopping_, kPeerWaitMs)) {
                continue;
            }
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0) {
                continue;
            }
            const std::string header = receiveRequestHeader(client, stopping_, kPeerWaitMs);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                connectLines_ += header.substr(0, header.find('\n') + 1);
            }
            const int site = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(sitePort_));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (site >= 0 &&
                connect(site, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                const std::string answer = "HTTP/1.1 200 Connection established\r\n\r\n";
                sendAllBytes(client, answer.data(), answer.size(), stopping_, kPeerWaitMs);
                relay(client, site);
            }
            if (site >= 0) {
                close(site);
            }
            close(client);
        }
    }

    // Passes the bytes of each side to the other until either ends.
    void relay(int client, int site) {
        pollfd sides[2] = {{client, POLLIN, 0}, {site, POLLIN, 0}};
        char buffer[16384];
        while (!stopping_) {
            if (poll(sides, 2, kTickMs) <= 0) {
                continue;
            }
            for (int from = 0; from < 2; ++from) {
                if (sides[from].revents == 0) {
                    continue;
                }
                const ssize_t got = recv(sides[from].fd, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    return;
                }
                sendAllBytes(sides[1 - from].fd, buffer, static_cast<size_t>(got), stopping_,
                             kPeerWaitMs);
            }
        }
    }

    static constexpr int kTickMs = 50;
    const int sitePort_;
    int port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::string connectLines_;
    std::thread thread_;
};

// A text outside ASCII as the program under test reads its command line:
// in UTF-8 on POSIX, in the ANSI code page (1252) on Windows.
std::string systemText(const std::string& utf8, const std::string& ansi) {
    return kPosixProgram ? utf8 : ansi;
}

// What a program without TLS does with an https URL: one line, exit 1, no
// file, nothing sent.
void expectRefusal(const ProgramResult& result, const TempDir& work, const std::string& name) {
    EXPECT_EQ(visible(kBanner + kRefusal), visible(result.out));
    EXPECT_EQ("", result.err);
    EXPECT_EQ(kExitTransferFailed, result.exitCode);
    EXPECT_FALSE(fileExists(work.file(name)));
}

TEST(Tls, DownloadVerifiesTheServerAndSendsTheRequestThroughTls) {
    struct Row {
        std::string cert;
        std::string scheme;
        std::string host;
        std::string trust;       // the environment entry that names the trust store
        std::string serverName;  // the SNI the server gets, "-" for none
        const char* note;
    };
    std::vector<Row> rows = {
        {"good", "https", "127.0.0.1", trustTestCa(), "-",
         "an address: no SNI, checked against the IP entry"},
        {"good", "https", "localhost", trustTestCa(), "localhost", "a name: SNI and DNS entry"},
        {"full-chain", "https", "localhost", trustTestCa(), "localhost",
         "the intermediate sent by the server"},
        {"good", "HTTPS", "127.0.0.1", "SSL_CERT_DIR=" + testCaFile("ca-dir"), "-",
         "the scheme in upper case; a hashed directory as the store"},
        {"ip-only", "https", "127.0.0.1", trustTestCa(), "-",
         "an address against the certificate's one IP entry"},
    };
    if (!kPosixProgram) {
        // Under Wine the system's store holds the test CA: scripts/cross-test.sh
        // puts it into the prefix's root store.
        rows.push_back({"good", "https", "localhost", "SSL_CERT_FILE=", "localhost",
                        "the system's store, the Wine prefix's root store"});
    }
    const std::string body = randomBytes(kBodySize, kBodySeed);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TlsServer server(row.cert, okResponse(body));
        const std::string hostPort = row.host + ":" + std::to_string(server.port());
        const std::string url = row.scheme + "://" + hostPort + "/f.bin";
        TempDir work;
        ChildSetup setup;
        setup.environment = {"SSL_CERT_FILE=", "SSL_CERT_DIR=", row.trust};
        ProgramResult result = runFetchwick({url}, work.path(), setup);
        if (!kTlsProgram) {
            expectRefusal(result, work, "f.bin");
            EXPECT_EQ("", server.handshakes());
            continue;
        }
        const std::string echo = requestEcho("/f.bin", hostPort);
        EXPECT_EQ(visible(sent(url, echo) + ">HTTP/1.1 200 OK\n>Content-Length: " +
                          std::to_string(kBodySize) + "\n\n" + progressLines(kBodySize, kBodySize)),
                  visible(withoutRates(result.out)));
        EXPECT_EQ("", result.err);
        EXPECT_EQ(kExitSuccess, result.exitCode);
        EXPECT_TRUE(sameBytes(body, readFile(work.file("f.bin"))));
        EXPECT_EQ(visible(onTheWire(echo)), visible(server.requests()));
        EXPECT_EQ("ok " + row.serverName + "\n", server.handshakes());
    }
}

// A certificate that fails ends the run after the connection line, before
// any request byte: one line with the reason, exit 1, a fresh file removed
// and an existing one left as it was. Verification fetches nothing: the
// issuer that only an AIA URL names is never asked for.
TEST(Tls, CertificateThatFailsEndsTheRunBeforeTheRequest) {
    struct Row {
        std::string cert;
        std::string host;
        std::vector<std::string> environment;
        std::string existing;  // the file before the run, "" for none
        std::string reason;
        const char* note;
        std::vector<std::string> options = {};  // the server's (TlsServer)
    };
    const std::string missing = testCaFile("missing.pem");
    TempDir stores;
    const std::string emptyDir = stores.file("empty");
    ASSERT_EQ(0, mkdir(emptyDir.c_str(), 0700));
    const std::string unreadableDir = "cannot read the certificates of SSL_CERT_DIR (";
    const std::string kWrongName = "certificate is not valid for the host";
    const std::string kIncomplete = "certificate chain is incomplete or its issuer is unknown";
    std::vector<Row> rows = {
        {"expired", "127.0.0.1", {trustTestCa()}, "", "certificate has expired", "expired"},
        {"expired",
         "127.0.0.1",
         {trustTestCa()},
         "part",
         "certificate has expired",
         "expired, while resuming"},
        {"wrong-name",
         "127.0.0.1",
         {trustTestCa()},
         "",
         "certificate is not valid for the host",
         "for another name, asked for by address"},
        {"wrong-name",
         "localhost",
         {trustTestCa()},
         "",
         "certificate is not valid for the host",
         "for another name, asked for by name"},
        {"self-signed",
         "localhost",
         {trustTestCa()},
         "",
         "certificate is self-signed",
         "self-signed"},
        {"unknown-ca",
         "localhost",
         {trustTestCa()},
         "",
         "certificate is issued by an unknown authority",
         "from a CA the store does not hold"},
        {"partial-chain",
         "localhost",
         {trustTestCa()},
         "",
         kIncomplete,
         "from an intermediate the server leaves out"},
        {"good",
         "localhost",
         {"SSL_CERT_FILE=" + missing},
         "",
         "cannot read the certificates of SSL_CERT_FILE (" + missing + ")",
         "a trust store file that is not there"},
        {"good",
         "localhost",
         {"SSL_CERT_FILE=" + testCaFile("ca-dir")},
         "",
         "cannot read the certificates of SSL_CERT_FILE (" + testCaFile("ca-dir") + ")",
         "a trust store file that is a directory"},
        {"good",
         "localhost",
         {"SSL_CERT_DIR=" + testCaFile("ca.pem")},
         "",
         unreadableDir + testCaFile("ca.pem") + ")",
         "a trust store directory that is a file"},
        {"good",
         "localhost",
         {"SSL_CERT_DIR=" + stores.file("missing")},
         "",
         unreadableDir + stores.file("missing") + ")",
         "a trust store directory that is not there"},
        {"good",
         "localhost",
         {"SSL_CERT_DIR=" + emptyDir},
         "",
         unreadableDir + emptyDir + ")",
         "an empty trust store directory"},
        {"cn-only",
         "localhost",
         {trustTestCa()},
         "",
         kWrongName,
         "no DNS entry: the subject's CN naming the host is never read"},
        // Wine's SSL policy refuses this one of itself: there the unit rows
        // of dnsNameMatches (certificate_rules_test.cc) prove the rule.
        {"ip-only",
         "localhost",
         {trustTestCa()},
         "",
         kWrongName,
         "only an IP entry, asked for by name: the CN localhost is never read"},
        {"aia-issuer",
         "localhost",
         {trustTestCa()},
         "",
         kIncomplete,
         "an issuer named by an AIA URL alone, never fetched",
         {"aia"}},
        {"weak-key",
         "localhost",
         {trustTestCa()},
         "",
         "certificate chain holds a key that is too weak",
         "an RSA key of 1024 bits"},
        {"p192-intermediate",
         "localhost",
         {trustTestCa()},
         "",
         "certificate chain holds a key that is too weak",
         "from an intermediate whose key is on the curve P-192"},
        {"sha1-leaf",
         "localhost",
         {trustTestCa()},
         "",
         "certificate chain holds a signature that is too weak",
         "signed over SHA-1"},
        {"sha1-intermediate",
         "localhost",
         {trustTestCa()},
         "",
         "certificate chain holds a signature that is too weak",
         "from an intermediate signed over SHA-1"},
        {"good",
         "localhost",
         {trustTestCa()},
         "",
         "the server offers only TLS versions before 1.2",
         "a server of TLS 1.0 and 1.1 only",
         {"tls1.1"}},
    };
    if (kPosixProgram) {
        // A FIFO would hold the run in its open: it is refused before that.
        const std::string fifo = stores.file("fifo");
        ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
        rows.push_back({"good",
                        "localhost",
                        {"SSL_CERT_FILE=" + fifo},
                        "",
                        "cannot read the certificates of SSL_CERT_FILE (" + fifo + ")",
                        "a trust store file that is a FIFO"});
    }
    if (kPosixProgram) {
        // Under Wine the system's store holds the test CA (the download test
        // proves it there).
        rows.push_back({"good",
                        "localhost",
                        {"SSL_CERT_FILE=", "SSL_CERT_DIR="},
                        "",
                        "certificate chain is incomplete or its issuer is unknown",
                        "the system's store, which does not hold the test CA"});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TlsServer server(row.cert, okResponse("never sent"), TlsServer::End::kCloseNotify,
                         row.options);
        const std::string url =
            "https://" + row.host + ":" + std::to_string(server.port()) + "/f.bin";
        TempDir work;
        if (!row.existing.empty()) {
            writeFile(work.file("f.bin"), row.existing);
        }
        ChildSetup setup;
        setup.environment = {"SSL_CERT_FILE=", "SSL_CERT_DIR="};
        setup.environment.insert(setup.environment.end(), row.environment.begin(),
                                 row.environment.end());
        ProgramResult result = runFetchwick({url}, work.path(), setup);
        EXPECT_EQ("", server.requests());
        EXPECT_EQ("", server.aiaRequests());
        if (!kTlsProgram) {
            EXPECT_EQ(visible(kBanner + kRefusal), visible(result.out));
            EXPECT_EQ(kExitTransferFailed, result.exitCode);
            EXPECT_EQ(row.existing, readFile(work.file("f.bin")));
            continue;
        }
        EXPECT_EQ(visible(kBanner + "Getting " + url +
                          "\nOpening connection...open\nError: TLS: " + row.reason + "\n"),
                  visible(result.out));
        EXPECT_EQ("", result.err);
        EXPECT_EQ(kExitTransferFailed, result.exitCode);
        if (row.existing.empty()) {
            EXPECT_FALSE(fileExists(work.file("f.bin")));
        } else {
            EXPECT_EQ(row.existing, readFile(work.file("f.bin")));
        }
    }
}

// Without SSL_CERT_FILE and SSL_CERT_DIR the system's store counts, as
// OpenSSL's defaults name it: its default directory where that is hashed,
// else its default file (a layout that keeps every root in one bundle). Each
// layout is laid over the machine's store in a private mount namespace, for
// the program alone: the test CA as a hashed directory with an empty bundle,
// as the bundle of a directory without hashed names, and neither.
TEST(Tls, SystemStoreIsTheDefaultDirectoryOrElseTheDefaultFile) {
    SKIP_UNLESS_POSIX_PROGRAM("the system's store of a Windows program is its root store");
    if (!kTlsProgram) {
        GTEST_SKIP() << "the program under test has no TLS (its refusal is tested above)";
    }
    if (geteuid() != 0 || std::system("unshare -m --propagation private true 2>/dev/null") != 0) {
        GTEST_SKIP() << "a private mount namespace needs root and unshare";
    }
    // Lays STORE/certs over OpenSSL's default directory and STORE/bundle
    // over its default file (put inside the directory where the file lies
    // there), then starts the program.
    const std::string layOver = R"(exec unshare -m --propagation private bash -c '
        store=$0
        d=$(openssl version -d | cut -d " " -f 2 | tr -d "\042")
        dir=$(readlink -f "$d/certs")
        file=$(readlink -f "$d/cert.pem")
        case $file in
            "$dir"/*) cp "$store/bundle" "$store/certs/${file#"$dir"/}" ;;
            *) if [ -e "$file" ]; then mount --bind "$store/bundle" "$file" || exit 97; fi ;;
        esac
        mount --bind "$store/certs" "$dir" || exit 97
        exec "$@"' )";
    const struct {
        bool hashed;  // the CA in the directory under its hashed name
        bool bundle;  // the CA in the default file
        bool verifies;
        const char* note;
    } rows[] = {
        {true, false, true, "a hashed directory, an empty bundle"},
        {false, true, true, "a bundle alone, no hashed names"},
        {false, false, false, "an empty store"},
    };
    const std::string body = randomBytes(kBodySize, kBodySeed);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir store;
        ASSERT_EQ(0, mkdir(store.file("certs").c_str(), 0755));
        const std::string ca = readFile(testCaFile("ca.pem"));
        writeFile(store.file("bundle"), row.bundle ? ca : "");
        if (row.hashed) {
            const std::string name = hashedName(testCaFile("ca-dir"));
            ASSERT_FALSE(name.empty());
            writeFile(store.file("certs") + "/" + name, ca);
        }
        TlsServer server("good", okResponse(body));
        const std::string url = server.url("/f.bin", "localhost");
        TempDir work;
        ChildSetup setup;
        setup.environment = {"SSL_CERT_FILE=", "SSL_CERT_DIR="};
        setup.shellFirst = layOver + store.path() + " \"$@\"";
        ProgramResult result = runFetchwick({url}, work.path(), setup);
        const std::string opened = kBanner + "Getting " + url + "\nOpening connection...open\n";
        if (row.verifies) {
            EXPECT_EQ(kExitSuccess, result.exitCode) << visible(result.out) << result.err;
            EXPECT_TRUE(sameBytes(body, readFile(work.file("f.bin"))));
            EXPECT_EQ(visible(onTheWire(
                          requestEcho("/f.bin", "localhost:" + std::to_string(server.port())))),
                      visible(server.requests()));
        } else {
            EXPECT_EQ(visible(opened + "Error: TLS: certificate chain is incomplete or its issuer "
                                       "is unknown\n"),
                      visible(result.out));
            EXPECT_EQ(kExitTransferFailed, result.exitCode);
            EXPECT_FALSE(fileExists(work.file("f.bin")));
            EXPECT_EQ("", server.requests());
        }
        EXPECT_EQ("", result.err);
    }
}

// Names as people type them, through a tunnel (so that no name is looked
// up): the CONNECT line and the Host line carry the host as typed, or in its
// IDNA form for one outside ASCII; TLS takes an IPv6 address without its
// brackets (no SNI, the certificate's IP entries), a name without a trailing
// dot, and matches it against the certificate's DNS entries alone, a
// wildcard only as the whole leftmost label with two labels after it.
TEST(Tls, NamesReachTheTunnelAsTypedAndTlsAsItTakesThem) {
    struct Row {
        std::string host;        // in the URL
        std::string cert;        // the site's chain
        std::string sentHost;    // in the CONNECT and Host lines
        std::string serverName;  // the SNI the site gets, "-" for none
        bool accepted;           // else refused as not valid for the host
        const char* note;
        bool international = false;  // needs the system's IDNA converter
    };
    const std::string idn = "xn--bcher-kva.example";
    const Row rows[] = {
        {"[::1]", "good", "[::1]", "-", true, "an IPv6 address: its IP entry, no SNI"},
        {"[::1]", "bracketed", "[::1]", "-", false, "the address in brackets is no DNS name"},
        {"[::1]", "wrong-name", "[::1]", "-", false, "no IP entry for the address"},
        {"localhost.", "good", "localhost.", "localhost", true, "a trailing dot, left out of TLS"},
        {"a.example.test", "wildcard", "a.example.test", "a.example.test", true,
         "a wildcard for the leftmost label"},
        {"example.test", "wildcard", "example.test", "example.test", false,
         "a wildcard takes a label, never none"},
        {"a.b.example.test", "wildcard", "a.b.example.test", "a.b.example.test", false,
         "a wildcard takes one label only"},
        {"a.example.test", "cn-wildcard", "a.example.test", "a.example.test", false,
         "a wildcard in the subject's CN is never read"},
        {"example.test", "tld-wildcard", "example.test", "example.test", false,
         "*.test alone: two labels after the wildcard at least"},
        {"example.test", "bad-wildcards", "example.test", "example.test", false,
         "*.test: two labels after the wildcard at least"},
        // Wine's SSL policy refuses these three of itself: there the unit
        // rows of dnsNameMatches (certificate_rules_test.cc) prove the rule.
        {"foo.example.test", "bad-wildcards", "foo.example.test", "foo.example.test", false,
         "f*.example.test: no part of a label"},
        {"a.b.test", "bad-wildcards", "a.b.test", "a.b.test", false,
         "a.*.test and *.*.test: the leftmost label alone"},
        {"localhost", "bad-wildcards", "localhost", "localhost", false, "*: no name at all"},
        {systemText("b\xC3\xBC"
                    "cher.example",
                    "b\xFC"
                    "cher.example"),
         "idn", idn, idn, true, "a name outside ASCII, in IDNA form", true},
        {systemText("B\xC3\x9C"
                    "CHER.example",
                    "B\xDC"
                    "CHER.example"),
         "idn", idn, idn, true, "its upper case, mapped as UTS 46 does", true},
    };
    const std::string body = randomBytes(kBodySize, kBodySeed);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        if (row.international && !kIdnaProgram && kTlsProgram) {
            continue;  // the refusal of such a name is a command-line test's
        }
        TlsServer site(row.cert, okResponse(body));
        RelayProxy proxy(site.port());
        const std::string port = std::to_string(site.port());
        const std::string sentHostPort = row.sentHost + ":" + port;
        const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
        TempDir work;
        ProgramResult result =
            runFetchwick({"-p", proxyUrl, "https://" + row.host + ":" + port + "/f.bin"},
                         work.path(), trustingTestCa());
        if (!kTlsProgram) {
            expectRefusal(result, work, "f.bin");
            EXPECT_EQ("", proxy.connectLines());
            continue;
        }
        std::string expected =
            sent(proxyUrl, "CONNECT " + sentHostPort + " HTTP/1.1\nHost: " + sentHostPort + "\n" +
                               kUserAgent + "\n") +
            ">HTTP/1.1 200 Connection established\n\n";
        const std::string echo = requestEcho("/f.bin", sentHostPort);
        if (row.accepted) {
            expected += "Sending request:\n\n\n" + echo +
                        ">HTTP/1.1 200 OK\n>Content-Length: " + std::to_string(kBodySize) + "\n\n" +
                        progressLines(kBodySize, kBodySize);
        } else {
            expected += "Error: TLS: certificate is not valid for the host\n";
        }
        EXPECT_EQ(visible(expected), visible(withoutRates(result.out)));
        EXPECT_EQ("", result.err);
        EXPECT_EQ(row.accepted ? kExitSuccess : kExitTransferFailed, result.exitCode);
        EXPECT_EQ("CONNECT " + sentHostPort + " HTTP/1.1\r\n", proxy.connectLines());
        EXPECT_EQ(row.accepted ? onTheWire(echo) : "", site.requests());
        if (row.accepted) {
            EXPECT_EQ("ok " + row.serverName + "\n", site.handshakes());
            EXPECT_TRUE(sameBytes(body, readFile(work.file("f.bin"))));
        } else {
            EXPECT_FALSE(fileExists(work.file("f.bin")));
        }
    }
}

// A peer that answers the handshake with plain HTTP, or closes in the middle
// of it, ends the run the same way, with what went wrong in plain words.
TEST(Tls, ServerThatSpeaksNoTlsEndsTheRunBeforeTheRequest) {
    if (!kTlsProgram) {
        GTEST_SKIP() << "the program under test has no TLS (its refusal is tested above)";
    }
    const struct {
        std::string answer;  // sent after the client's first bytes, then the close
        std::string reason;
    } rows[] = {
        {"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", "the server does not speak TLS"},
        {"", "the server closed the connection during the handshake"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reason);
        int port = 0;
        const int listener = listenOnLoopback(&port);
        std::string received;
        const std::atomic<bool> stopping{false};
        std::thread peer([&] {
            if (!waitForSocket(listener, POLLIN, stopping, kPeerWaitMs)) {
                return;
            }
            const int client = accept(listener, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            char hello[4096];
            const ssize_t got = recv(client, hello, sizeof hello, 0);
            received.assign(hello, got > 0 ? static_cast<size_t>(got) : 0);
            if (!row.answer.empty()) {
                send(client, row.answer.data(), row.answer.size(), MSG_NOSIGNAL);
            }
            close(client);
        });
        const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/f.bin";
        TempDir work;
        ProgramResult result = runFetchwick({url}, work.path(), trustingTestCa());
        peer.join();
        close(listener);
        EXPECT_EQ(visible(kBanner + "Getting " + url +
                          "\nOpening connection...open\nError: TLS: " + row.reason + "\n"),
                  visible(result.out));
        EXPECT_EQ("", result.err);
        EXPECT_EQ(kExitTransferFailed, result.exitCode);
        EXPECT_FALSE(fileExists(work.file("f.bin")));
        // A TLS record (a handshake, type 22), not a request line.
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(22, received[0]);
    }
}

// The end of the data without the TLS close is a failed receive, never the
// clean end: a body without length that ends so is a cut download, kept for
// a resume. A body complete to its length stays complete.
TEST(Tls, EndWithoutTheTlsCloseIsAFailedReceive) {
    if (!kTlsProgram) {
        GTEST_SKIP() << "the program under test has no TLS (its refusal is tested above)";
    }
    const std::string kCut = "connection ended without a TLS close";
    const std::string kFailed = "TLS session failed";
    struct Row {
        bool withLength;
        TlsServer::End end;
        size_t received;     // body bytes in the file afterwards
        std::string report;  // a receive failed: its report, exit 1; "" for none
        const char* note;
        // What Wine's Schannel itself (GnuTLS under it) writes to standard
        // error first, for a Windows program there.
        std::string wineOwn = "";
    };
    const Row rows[] = {
        {false, TlsServer::End::kCloseNotify, kBodySize, "", "no length, the TLS close"},
        {false, TlsServer::End::kNoClose, kBodySize, kCut, "no length, no TLS close"},
        {true, TlsServer::End::kNoClose, kBodySize, "", "complete to its length, no TLS close"},
        {false, TlsServer::End::kCutRecord, kBodySize - 100, kCut, "no length, a record cut"},
        {true, TlsServer::End::kCutRecord, kBodySize - 100, kCut, "a length, a record cut"},
        {false, TlsServer::End::kEmptyRecords, kBodySize, "",
         "no length, empty records mid-body and alone in a packet: no end of the data"},
        {false, TlsServer::End::kAlertClose, kBodySize - 100, kFailed,
         "no length, an alert before the TLS close: no clean end (under Wine the alert itself "
         "fails the receive)",
         "GnuTLS error: A TLS warning alert has been received.\n"},
        {false, TlsServer::End::kCloseMore, kBodySize, "",
         "no length, a record and plain bytes after the TLS close in the same packet: the end is "
         "the close"},
    };
    const std::string body = randomBytes(kBodySize, kBodySeed);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TlsServer server("good", okResponse(body, row.withLength), row.end);
        const std::string url = server.url("/f.bin");
        TempDir work;
        ProgramResult result = runFetchwick({url}, work.path(), trustingTestCa());
        const long long announced = row.withLength ? static_cast<long long>(kBodySize) : 0;
        std::string expected =
            sent(url, requestEcho("/f.bin", "127.0.0.1:" + std::to_string(server.port()))) +
            ">HTTP/1.1 200 OK\n" +
            (row.withLength ? ">Content-Length: " + std::to_string(kBodySize) + "\n" : "") + "\n";
        std::string progress = progressLines(static_cast<long long>(row.received), announced);
        const bool failed = !row.report.empty();
        if (failed) {
            // The receive's report ends the progress line (its text goes to
            // standard error) and is the one report of the cut, as after a
            // reset.
            progress.pop_back();
            expected += progress + "\n\n";
        } else {
            expected += progress;
        }
        EXPECT_EQ(visible(expected), visible(withoutRates(result.out)));
        EXPECT_EQ((kPosixProgram ? "" : row.wineOwn) +
                      (failed ? "\nError receiving data: " + row.report + "\n" : ""),
                  result.err);
        EXPECT_EQ(failed ? kExitTransferFailed : kExitSuccess, result.exitCode);
        EXPECT_TRUE(sameBytes(body.substr(0, row.received), readFile(work.file("f.bin"))));
    }
}

// Under TLS the idle limit is the same time-out as over plain HTTP: a server
// that stops sending in the middle of a body fails the run after -t seconds
// with the one report, never a read retried for ever; the file is kept.
TEST(Tls, StallInTheBodyFailsAfterTheIdleLimit) {
    if (!kTlsProgram) {
        GTEST_SKIP() << "the program under test has no TLS (its refusal is tested above)";
    }
    const std::string body = randomBytes(kBodySize, kBodySeed);
    const std::string header =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodySize * 2) + "\r\n\r\n";
    TlsServer server("good", header + body, TlsServer::End::kStall);
    const std::string url = server.url("/f.bin");
    TempDir work;
    ProgramResult result = runFetchwick({url, "-t", "2"}, work.path(), trustingTestCa());
    EXPECT_EQ("\nError receiving data: Connection timed out\n", result.err);
    EXPECT_EQ(kExitTransferFailed, result.exitCode);
    EXPECT_TRUE(sameBytes(body, readFile(work.file("f.bin"))));
}

// A build without TLS refuses an https URL before anything is resolved,
// opened or sent, whatever else the command line says; one with TLS gets on
// with those runs (up to their own end).
TEST(Tls, BuildWithoutTlsRefusesHttpsBeforeAnythingHappens) {
    if (kTlsProgram) {
        GTEST_SKIP() << "the program under test has TLS (its downloads are tested above)";
    }
    ScriptedServer server(okResponse("never sent"));
    const std::string port = std::to_string(server.port());
    const std::vector<std::vector<std::string>> rows = {
        {"https://127.0.0.1:" + port + "/f.bin"},
        {"HtTpS://u:secret@127.0.0.1:" + port + "/f.bin"},
        {"https://unresolvable.invalid/f.bin"},
        {"https://127.0.0.1:" + port + "/f.bin", "-p", "http://127.0.0.1:" + port},
        {"https://127.0.0.1:" + port + "/f.bin", "-o", "out.bin"},
    };
    for (const auto& args : rows) {
        SCOPED_TRACE(args[0]);
        TempDir work;
        ProgramResult result = runFetchwick(args, work.path());
        expectRefusal(result, work, args.back() == "out.bin" ? "out.bin" : "f.bin");
    }
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
