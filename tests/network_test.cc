// Both address families and names with several addresses, through the real
// binary: loopback servers on 127.0.0.1 and [::1], a name whose addresses
// refuse or never answer in turn, an IPv6 zone that stays on this machine,
// and connections that stall under the idle limit (-t), the lookup, the
// connect and the send in a network of the run's own included.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixed_texts.h"
#include "loopback.h"
#include "program.h"
#include "scripted_server.h"

namespace {

// A run that has not ended after this long has hung: the guard of every test
// here, far above what any of them takes.
constexpr int kHangGuardMs = 30000;
// How much longer than its -t a run in a network of its own may take: the
// namespace's set-up and the program's start and end.
constexpr double kLimitMarginSeconds = 1.5;
const std::string kAlreadyComplete = "Nothing to resume: the file is already complete\n";

std::string body(size_t count) {
    std::string bytes;
    for (size_t i = 0; i < count; ++i) {
        bytes += static_cast<char>('A' + i % 23);
    }
    return bytes;
}

// The request fetchwick echoes for `target`, naming `hostPort` in its Host
// line, with an optional Range line.
std::string request(const std::string& target, const std::string& hostPort,
                    const std::string& range = "") {
    return "GET " + target + " HTTP/1.1\nConnection: close\nHost: " + hostPort + "\n" + range +
           kUserAgent + "\n";
}

// The console up to and including the request echo.
std::string sent(const std::string& getting, const std::string& echo) {
    return kBanner + "Getting " + getting + "\nOpening connection...open\nSending request:\n\n\n" +
           echo;
}

// The ">" echo of a header block and the empty line after it.
std::string echoed(const std::string& header) {
    std::string shown;
    size_t from = 0;
    for (size_t end; (end = header.find("\r\n", from)) != std::string::npos && end != from;
         from = end + 2) {
        shown += ">" + header.substr(from, end - from) + "\n";
    }
    return shown + "\n";
}

// Runs the program, failing the test instead of waiting when it hangs.
ProgramResult runGuarded(const std::vector<std::string>& args, const std::string& dir,
                         const ChildSetup& setup = {}) {
    RunningFetchwick run(args, dir, setup);
    const bool ended = run.waitFor([&run] { return run.outputEnded(); }, 0, kHangGuardMs);
    EXPECT_TRUE(ended) << "the run did not end";
    if (!ended) {
        run.kill();
    }
    return run.finish();
}

#define SKIP_WITHOUT_IPV6()                                                   \
    do {                                                                      \
        if (!familyAvailable(Loopback::kIpv6)) {                              \
            GTEST_SKIP() << "this system has no IPv6 loopback address (::1)"; \
        }                                                                     \
    } while (false)

class Families : public ::testing::TestWithParam<Loopback> {};

// A cut download, its resume and the re-run of the complete file, over each
// family: the Host line and the console name the address as the URL does.
TEST_P(Families, FreshResumeAndCompleteRerun) {
    if (GetParam() == Loopback::kIpv6) {
        SKIP_WITHOUT_IPV6();
    }
    const std::string whole = body(1000);
    const std::string fresh = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
    const std::string rest =
        "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 600-999/1000\r\n"
        "Content-Length: 400\r\n\r\n";
    const std::string complete =
        "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */1000\r\n"
        "Content-Length: 0\r\n\r\n";
    ScriptedServer server({Script{{Piece{fresh + whole.substr(0, 600)}}},
                           Script{{Piece{rest + whole.substr(600)}}}, Script{{Piece{complete}}}},
                          GetParam());
    const std::string hostPort =
        std::string(loopbackUrlHost(GetParam())) + ":" + std::to_string(server.port());
    const std::string url = server.url("/d/f.bin");
    TempDir dir;

    ProgramResult first = runGuarded({url}, dir.path());
    EXPECT_TRUE(startsWith(withoutRates(first.out),
                           sent(url, request("/d/f.bin", hostPort)) + echoed(fresh)));
    EXPECT_EQ(kExitTransferFailed, first.exitCode);
    EXPECT_EQ(whole.substr(0, 600), readFile(dir.file("f.bin")));

    ProgramResult second = runGuarded({url}, dir.path());
    EXPECT_EQ(visible(sent(url, request("/d/f.bin", hostPort, "Range: bytes=600-\n")) +
                      echoed(rest) + progressLine(256, 400) + progressLine(400, 400) + "\n"),
              visible(withoutRates(second.out)));
    EXPECT_EQ(kExitSuccess, second.exitCode);
    EXPECT_TRUE(sameBytes(whole, readFile(dir.file("f.bin"))));

    ProgramResult third = runGuarded({url}, dir.path());
    EXPECT_EQ(visible(sent(url, request("/d/f.bin", hostPort, "Range: bytes=1000-\n")) +
                      echoed(complete) + kAlreadyComplete),
              visible(third.out));
    EXPECT_EQ(kExitSuccess, third.exitCode);
    EXPECT_TRUE(sameBytes(whole, readFile(dir.file("f.bin"))));

    const std::vector<std::string> expected = {
        onTheWire(request("/d/f.bin", hostPort)),
        onTheWire(request("/d/f.bin", hostPort, "Range: bytes=600-\n")),
        onTheWire(request("/d/f.bin", hostPort, "Range: bytes=1000-\n"))};
    EXPECT_EQ(expected, server.requests());
}

INSTANTIATE_TEST_SUITE_P(Loopback, Families, ::testing::Values(Loopback::kIpv4, Loopback::kIpv6),
                         [](const ::testing::TestParamInfo<Loopback>& info) {
                             return info.param == Loopback::kIpv4 ? "Ipv4" : "Ipv6";
                         });

// Through a proxy, the proxy and the target may both be IPv6 literals: the
// connection goes to the proxy's, the request line and the Host line name the
// target's with its brackets.
TEST(Ipv6, ProxyAndTargetBothInBrackets) {
    SKIP_WITHOUT_IPV6();
    ScriptedServer proxy({Script{{Piece{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}}}},
                         Loopback::kIpv6);
    TempDir dir;
    const std::string proxyUrl = proxy.url("");
    ProgramResult result =
        runGuarded({"-p", proxyUrl, "http://[2001:db8::7]:8080/x/y.txt"}, dir.path());
    const std::string echo =
        "GET http://[2001:db8::7]:8080/x/y.txt HTTP/1.1\n"
        "Connection: close\nHost: [2001:db8::7]:8080\n" +
        kUserAgent + "\n";
    EXPECT_EQ(visible(sent(proxyUrl, echo) + ">HTTP/1.1 200 OK\n>Content-Length: 2\n\n" +
                      progressLine(2, 2) + "\n"),
              visible(withoutRates(result.out)));
    EXPECT_EQ(kExitSuccess, result.exitCode);
    EXPECT_EQ(std::vector<std::string>{onTheWire(echo)}, proxy.requests());
    EXPECT_EQ("ok", readFile(dir.file("y.txt")));
}

// The zone of an IPv6 address names an interface of this machine: it chooses
// the connection's interface, and no request carries it, neither the Host
// line nor a proxy's request line or CONNECT. On an address that has no
// scope (::1) it is ignored, and the run connects.
TEST(Ipv6, TheZoneStaysOnThisMachine) {
    struct Row {
        bool throughProxy;
        std::string url;       // "P": the port of the scripted server
        std::string sentHead;  // the request's first lines as echoed, up to the User-agent
        const char* note;
    };
    const Row rows[] = {
        {false, "http://[::1%25lo]:P/z", "GET /z HTTP/1.1\nConnection: close\nHost: [::1]:P\n",
         "a zone on ::1, connected to directly"},
        {true, "http://[fe80::1%251]:8080/x/y.txt",
         "GET http://[fe80::1]:8080/x/y.txt HTTP/1.1\nConnection: close\nHost: [fe80::1]:8080\n",
         "a link-local target through a proxy"},
        {true, "https://[fe80::1%251]:8443/x",
         "CONNECT [fe80::1]:8443 HTTP/1.1\nHost: [fe80::1]:8443\n", "a link-local tunnel's end"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        if (!row.throughProxy && !familyAvailable(Loopback::kIpv6)) {
            std::cout << "row skipped, this system has no IPv6 loopback address: " << row.note
                      << "\n";
            continue;
        }
        if (row.sentHead.rfind("CONNECT", 0) == 0 && !kTlsProgram) {
            std::cout << "row skipped, the program has no TLS: " << row.note << "\n";
            continue;
        }
        // A tunnel is refused, so that no TLS follows the CONNECT.
        const std::string answer = row.sentHead.rfind("CONNECT", 0) == 0
                                       ? "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"
                                       : "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        ScriptedServer server({Script{{Piece{answer}}}},
                              row.throughProxy ? Loopback::kIpv4 : Loopback::kIpv6);
        const auto withPort = [&server](std::string text) {
            const size_t at = text.find(":P");
            return at == std::string::npos
                       ? text
                       : text.replace(at, 2, ":" + std::to_string(server.port()));
        };
        const std::string url = withPort(row.url);
        const std::string echo = withPort(row.sentHead) + kUserAgent + "\n";
        TempDir dir;
        std::vector<std::string> args = {url, "-o", "f"};
        if (row.throughProxy) {
            args.insert(args.end(), {"-p", server.url("")});
        }
        ProgramResult result = runGuarded(args, dir.path());
        EXPECT_TRUE(startsWith(result.out, sent(row.throughProxy ? server.url("") : url, echo)))
            << visible(result.out);
        ASSERT_EQ(1u, server.requests().size());
        EXPECT_EQ(visible(onTheWire(echo)), visible(server.requests()[0]));
    }
}

// How a test gives the program a name with an address of each family:
// `localhost`, when this system resolves it so; otherwise `localhost` in a
// mount namespace of the run's own whose /etc/hosts is that of a stock
// Debian system (both lines), when one can be made. Empty reason: ready.
struct TwoAddressName {
    ChildSetup setup;
    std::string skipReason;
};

bool resolvesToBothFamilies(const char* name) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0) {
        return false;
    }
    bool ipv4 = false;
    bool ipv6 = false;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            ipv4 = ipv4 || reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr ==
                               htonl(INADDR_LOOPBACK);
        } else if (entry->ai_family == AF_INET6) {
            ipv6 = ipv6 || IN6_IS_ADDR_LOOPBACK(
                               &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr);
        }
    }
    freeaddrinfo(found);
    return ipv4 && ipv6;
}

TwoAddressName localhostWithBothFamilies(const TempDir& dir) {
    TwoAddressName name;
    if (!familyAvailable(Loopback::kIpv6)) {
        name.skipReason = "this system has no IPv6 loopback address (::1)";
        return name;
    }
    if (resolvesToBothFamilies("localhost")) {
        return name;
    }
    const std::string hosts = dir.file("hosts");
    writeFile(hosts, "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n");
    const std::string probe =
        "unshare -m --propagation private sh -c 'mount --bind " + hosts +
        " /etc/hosts && getent ahosts localhost' 2>/dev/null | grep -q '^::1 '";
    if (std::system(probe.c_str()) != 0) {
        name.skipReason =
            "localhost does not resolve to both ::1 and 127.0.0.1 here, and no mount namespace "
            "with a hosts file of its own can be made (unshare -m) to make it so";
        return name;
    }
    name.setup.shellFirst = "exec unshare -m --propagation private bash -c 'mount --bind " + hosts +
                            " /etc/hosts && exec \"$@\"' bash \"$@\"";
    return name;
}

// What the address of one family does on the port that the other serves.
enum class Other { kRefuses, kNeverAnswers };

// A socket on `family` at `port` that refuses connections (bound, not
// listening) or never answers them (listening with its backlog full, so
// that the system drops every further SYN). Holds the socket and the
// connections that fill the backlog.
class Unserved {
public:
    Unserved(Loopback family, int port, Other what) : port_(port) {
        fd_ = bindLoopback(family, &port_, what == Other::kNeverAnswers, 0);
        if (fd_ < 0 || what == Other::kRefuses) {
            return;
        }
        // Connections that the listener never accepts, until one no longer
        // completes: from then on the queue is full.
        for (int i = 0; i < kMostFillers; ++i) {
            const int client = socket(family == Loopback::kIpv6 ? AF_INET6 : AF_INET,
                                      SOCK_STREAM | SOCK_NONBLOCK, 0);
            fillers_.push_back(client);
            sockaddr_storage address{};
            socklen_t length = sizeof address;
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
            connect(client, reinterpret_cast<sockaddr*>(&address), length);
            pollfd waiter = {client, POLLOUT, 0};
            if (poll(&waiter, 1, kFillerWaitMs) == 0) {
                full_ = true;
                return;
            }
        }
    }
    ~Unserved() {
        for (int client : fillers_) {
            close(client);
        }
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Unserved(const Unserved&) = delete;
    Unserved& operator=(const Unserved&) = delete;

    // Whether the socket does what it was asked to do.
    bool ready(Other what) const { return fd_ >= 0 && (what == Other::kRefuses || full_); }
    int port() const { return port_; }

private:
    static constexpr int kMostFillers = 8;
    static constexpr int kFillerWaitMs = 200;
    int port_;
    int fd_ = -1;
    bool full_ = false;
    std::vector<int> fillers_;
};

// `localhost` with an address of each family: whichever the resolver puts
// first, one family's address refuses or never answers and the other's
// serves, and the run gets the file over the one that serves. With the
// address that never answers first, only the start of the next attempt
// after 250 ms gets there; without it the run would wait for the system's
// SYN retries, minutes. "Opening connection..." shows once, as for one
// address.
TEST(SeveralAddresses, TheAddressThatServesIsFoundWhicheverComesFirst) {
    TempDir dir;
    const TwoAddressName name = localhostWithBothFamilies(dir);
    if (!name.skipReason.empty()) {
        GTEST_SKIP() << name.skipReason;
    }
    struct Row {
        Loopback served;
        Other other;
        const char* note;
    };
    const Row rows[] = {
        {Loopback::kIpv4, Other::kRefuses, "::1 refuses, 127.0.0.1 serves"},
        {Loopback::kIpv6, Other::kRefuses, "127.0.0.1 refuses, ::1 serves"},
        {Loopback::kIpv4, Other::kNeverAnswers, "::1 never answers, 127.0.0.1 serves"},
        {Loopback::kIpv6, Other::kNeverAnswers, "127.0.0.1 never answers, ::1 serves"},
    };
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        const Loopback other = row.served == Loopback::kIpv4 ? Loopback::kIpv6 : Loopback::kIpv4;
        ScriptedServer server({Script{{Piece{response}}}}, row.served);
        Unserved unserved(other, server.port(), row.other);
        if (!unserved.ready(row.other)) {
            std::cout << "row skipped, the port of the other family cannot be set up: " << row.note
                      << "\n";
            continue;
        }
        TempDir here;
        const std::string hostPort = "localhost:" + std::to_string(server.port());
        const std::string url = "http://" + hostPort + "/f";
        ProgramResult result = runGuarded({url}, here.path(), name.setup);
        EXPECT_EQ(visible(sent(url, request("/f", hostPort)) + echoed(response) +
                          progressLine(5, 5) + "\n"),
                  visible(withoutRates(result.out)));
        EXPECT_EQ("", result.err);
        EXPECT_EQ(kExitSuccess, result.exitCode);
        EXPECT_EQ("hello", readFile(here.file("f")));
    }
}

// When every address fails, the last failure alone is reported, once.
TEST(SeveralAddresses, AllRefusingReportsOneFailure) {
    TempDir dir;
    const TwoAddressName name = localhostWithBothFamilies(dir);
    if (!name.skipReason.empty()) {
        GTEST_SKIP() << name.skipReason;
    }
    Unserved ipv4(Loopback::kIpv4, 0, Other::kRefuses);
    ASSERT_TRUE(ipv4.ready(Other::kRefuses));
    Unserved ipv6(Loopback::kIpv6, ipv4.port(), Other::kRefuses);
    ASSERT_TRUE(ipv6.ready(Other::kRefuses));
    const std::string url = "http://localhost:" + std::to_string(ipv4.port()) + "/f";
    ProgramResult result = runGuarded({url}, dir.path(), name.setup);
    EXPECT_EQ(visible(kBanner + "Getting " + url + "\nOpening connection...\n\n"),
              visible(result.out));
    EXPECT_TRUE(startsWith(result.err, "\nError connecting socket: Connection refused"))
        << visible(result.err);
    EXPECT_EQ(result.err.find('\n', 1), result.err.size() - 1) << visible(result.err);
    EXPECT_EQ(kExitTransferFailed, result.exitCode);
    EXPECT_FALSE(fileExists(dir.file("f")));
}

// The idle limit: a server that stops sending fails the run after -t
// seconds, as a reset would, with the file kept where it had data; the next
// run resumes it to the whole file.
TEST(IdleLimit, StallsFailAfterTheLimitAndTheNextRunResumes) {
    const std::string whole = body(3000);
    struct Row {
        Script stalling;
        std::string keptBytes;  // of the file after the stall
        std::string afterEcho;  // the console after the request echo, rates left out
        const char* note;
    };
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n";
    const std::string notFound = "HTTP/1.1 404 Not Found\r\n\r\nNo such file";
    const Piece stall{"", kHangGuardMs * 2};
    const Row rows[] = {
        {Script{{stall}}, "", "\n", "before the header"},
        {Script{{Piece{header + whole.substr(0, 1000)}, stall}}, whole.substr(0, 1000),
         echoed(header) + progressLine(256, 3000) + progressLine(512, 3000) +
             progressLine(768, 3000) + "\n\n",
         "in the middle of the body"},
        {Script{{Piece{notFound}, stall}}, "",
         echoed(notFound) + "HTTP Error: 404 Not Found\n\nNo such file\n",
         "after a length-less 404"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        const std::string rest =
            "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
            std::to_string(row.keptBytes.size()) +
            "-2999/3000\r\nContent-Length: " + std::to_string(3000 - row.keptBytes.size()) +
            "\r\n\r\n";
        const std::string again =
            row.keptBytes.empty() ? header + whole : rest + whole.substr(row.keptBytes.size());
        ScriptedServer server({row.stalling, Script{{Piece{again}}}});
        TempDir dir;
        const std::string url = server.url("/f");
        const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
        ProgramResult stalled = runGuarded({url, "-t", "2"}, dir.path());
        EXPECT_TRUE(startsWith(withoutRates(stalled.out),
                               sent(url, request("/f", hostPort)) + row.afterEcho));
        EXPECT_TRUE(startsWith(stalled.err, "\nError receiving data: Connection timed out"))
            << visible(stalled.err);
        EXPECT_EQ(kExitTransferFailed, stalled.exitCode);
        EXPECT_EQ(stalled.err.find('\n', 1), stalled.err.size() - 1)
            << "reported once: " << visible(stalled.err);
        if (row.keptBytes.empty()) {
            EXPECT_FALSE(fileExists(dir.file("f")));
        } else {
            EXPECT_TRUE(sameBytes(row.keptBytes, readFile(dir.file("f"))));
        }

        ProgramResult resumed = runGuarded({"-T", "2", url}, dir.path());
        EXPECT_EQ(kExitSuccess, resumed.exitCode) << visible(resumed.out);
        EXPECT_TRUE(sameBytes(whole, readFile(dir.file("f"))));
    }
}

// -t 0 is no limit: a pause longer than a short limit would be is waited out.
// -t 1 with pauses shorter than it: the limit counts from the last byte, not
// from the start.
TEST(IdleLimit, NoLimitAndPausesWithinTheLimitComplete) {
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n";
    struct Row {
        std::vector<std::string> args;
        Script script;
        const char* note;
    };
    const Row rows[] = {
        {{"-t", "0"},
         Script{{Piece{header + "abc"}, Piece{"def", 2500}}},
         "-t 0, a pause of 2.5 s"},
        {{"-t", "2"},
         Script{{Piece{header, 1200}, Piece{"ab", 1200}, Piece{"cd", 1200}, Piece{"ef", 1200}}},
         "-t 2, four pauses of 1.2 s"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        ScriptedServer server({row.script});
        TempDir dir;
        std::vector<std::string> args = row.args;
        args.push_back(server.url("/f"));
        ProgramResult result = runGuarded(args, dir.path());
        EXPECT_EQ("", result.err);
        EXPECT_EQ(kExitSuccess, result.exitCode);
        EXPECT_EQ("abcdef", readFile(dir.file("f")));
    }
}

// A connect that never completes fails after -t seconds as timed out, on the
// connecting side.
TEST(IdleLimit, ConnectThatNeverCompletesFailsAfterTheLimit) {
    Unserved silent(Loopback::kIpv4, 0, Other::kNeverAnswers);
    ASSERT_TRUE(silent.ready(Other::kNeverAnswers));
    TempDir dir;
    const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/f";
    ProgramResult result = runGuarded({url, "-t", "1"}, dir.path());
    EXPECT_EQ(visible(kBanner + "Getting " + url + "\nOpening connection...\n\n"),
              visible(result.out));
    EXPECT_TRUE(startsWith(result.err, "\nError connecting socket: Connection timed out"))
        << visible(result.err);
    EXPECT_EQ(kExitTransferFailed, result.exitCode);
    EXPECT_FALSE(fileExists(dir.file("f")));
}

// A network of the run's own: the program runs in a network namespace
// where only the loopback interface is up, and a mount namespace, both of
// its own, after `commands` (bash, each one that fails stopping the run) have
// set them up: nftables rules, the namespace's TCP buffer sizes, files bound
// over those of /etc. Names are looked up in files and by DNS only (a
// nsswitch.conf of its own, no nscd). Nothing of the machine's own network
// or files is touched. A command may start a helper and put its PID in `helper`; it is
// stopped by that PID when the program has ended. Empty skipReason: ready.
struct PrivateNetwork {
    ChildSetup setup;
    std::string skipReason;
};

PrivateNetwork privateNetwork(const TempDir& dir, const std::string& commands) {
    PrivateNetwork network;
    if (!kPosixProgram) {
        network.skipReason = "the program under test does not run on POSIX";
        return network;
    }
    if (geteuid() != 0) {
        network.skipReason = "network namespaces of a test's own need root (unshare -n)";
        return network;
    }
    if (std::system("command -v nft >/dev/null && command -v ip >/dev/null && "
                    "unshare -n -m --propagation private true 2>/dev/null") != 0) {
        network.skipReason =
            "no network and mount namespace can be made here (unshare -n -m), or nft or ip "
            "is missing";
        return network;
    }
    // Names are looked up in the files and by DNS alone, never through a
    // cache or a resolver service outside the namespace.
    writeFile(dir.file("nsswitch.conf"), "hosts: files dns\n");
    const std::string script = dir.file("private-network.sh");
    writeFile(script, "set -e\nip link set lo up\nmount --bind " + dir.file("nsswitch.conf") +
                          " /etc/nsswitch.conf\n"
                          "if [ -d /run/nscd ]; then mount -t tmpfs none /run/nscd; fi\n" +
                          commands +
                          "set +e\n\"$@\"\nstatus=$?\n"
                          "if [ -n \"${helper:-}\" ]; then kill \"$helper\"; fi\n"
                          "exit $status\n");
    network.setup.shellFirst =
        "exec unshare -n -m --propagation private bash " + script + " \"$@\"";
    return network;
}

// nftables rules of the namespace's own: every packet that arrives for one of
// `matches` (nft matches, "udp dport 53") is dropped, unanswered.
std::string dropArriving(const std::vector<std::string>& matches) {
    std::string commands =
        "nft add table inet unanswered\n"
        "nft 'add chain inet unanswered arriving { type filter hook input priority 0; }'\n";
    for (const std::string& match : matches) {
        commands += "nft add rule inet unanswered arriving " + match + " drop\n";
    }
    return commands;
}

// `file` (written into dir) bound over /etc/`name` in the namespace.
std::string boundOverEtc(const TempDir& dir, const std::string& name, const std::string& bytes) {
    writeFile(dir.file(name), bytes);
    return "mount --bind " + dir.file(name) + " /etc/" + name + "\n";
}

// -t bounds every wait of a run, each from its own start: the lookup of a
// name whose resolver never answers (glibc would wait 10 s), a connect over
// ten addresses that never answer (one deadline from the first attempt, not
// from the last), and a request sent to a peer that never reads (counted from
// the last byte that moved, not once more after each part). Each run ends
// within the limit and a margin, with the failure said once, and leaves no
// file, as the next run needs: it starts the download afresh.
TEST(IdleLimit, EveryWaitEndsWithinTheLimitInANetworkOfItsOwn) {
    const std::string hosts = "127.0.0.1\tlocalhost\n::1\tlocalhost\n";
    std::string tenAddresses = hosts;
    for (int i = 1; i <= 10; ++i) {
        tenAddresses += "127.0.0." + std::to_string(i) + "\tten.example.com\n";
    }
    // A listener that never accepts, so that nothing reads what arrives;
    // with buffers of 4 KiB either way the request stalls after a few.
    const std::string neverReads =
        "echo '4096 4096 4096' > /proc/sys/net/ipv4/tcp_rmem\n"
        "echo '4096 4096 4096' > /proc/sys/net/ipv4/tcp_wmem\n"
        "exec 3< <(exec python3 -c 'import socket, time\n"
        "s = socket.socket()\ns.bind((\"127.0.0.1\", 8080))\ns.listen(1)\n"
        "print(\"listening\", flush=True)\ntime.sleep(120)')\n"
        "helper=$!\nread -r -u 3 listening\n";
    const std::string longQuery(100000, 'q');
    const std::string stalledUrl = "http://127.0.0.1:8080/f?" + longQuery;
    struct Row {
        std::string url;
        int limit;
        std::string setUp;  // bash, given the test's directory
        std::string out;    // after the banner
        bool outIsPrefix;   // the console begins with out: the echo of a request cut short
        std::string err;
        int exitCode;
        const char* note;
    };
    TempDir dir;
    const Row rows[] = {
        {"http://www.example.com/f", 2,
         boundOverEtc(dir, "resolv.conf", "nameserver 127.0.0.1\n") +
             boundOverEtc(dir, "hosts", hosts) + dropArriving({"udp dport 53", "tcp dport 53"}),
         "Error resolving host: the lookup timed out\n", false, "", kExitHostUnresolved,
         "a resolver that never answers"},
        {"http://ten.example.com/f", 2,
         boundOverEtc(dir, "hosts", tenAddresses) + dropArriving({"tcp dport 80"}),
         "Getting http://ten.example.com/f\nOpening connection...\n\n", false,
         "\nError connecting socket: Connection timed out\n", kExitTransferFailed,
         "ten addresses that never answer"},
        {stalledUrl, 2, neverReads,
         "Getting " + stalledUrl + "\nOpening connection...open\nSending request:\n\n\nGET /f?" +
             longQuery.substr(0, 1000),
         true, "\nError sending data: Connection timed out\n", kExitTransferFailed,
         "a peer that never reads"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        const PrivateNetwork network = privateNetwork(dir, row.setUp);
        if (!network.skipReason.empty()) {
            GTEST_SKIP() << network.skipReason;
        }
        TempDir here;
        const auto start = std::chrono::steady_clock::now();
        ProgramResult result = runGuarded({row.url, "-o", "f", "-t", std::to_string(row.limit)},
                                          here.path(), network.setup);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(seconds, row.limit);
        EXPECT_LT(seconds, row.limit + kLimitMarginSeconds);
        if (row.outIsPrefix) {
            EXPECT_TRUE(startsWith(result.out, kBanner + row.out));
            EXPECT_EQ(std::string::npos, result.out.find(kUserAgent)) << "the request went whole";
            EXPECT_EQ(visible("q\n\n"), visible(result.out.substr(result.out.size() - 3)));
        } else {
            EXPECT_EQ(visible(kBanner + row.out), visible(result.out));
        }
        EXPECT_EQ(visible(row.err), visible(result.err));
        EXPECT_EQ(row.exitCode, result.exitCode);
        EXPECT_FALSE(fileExists(here.file("f")));
    }
}

// -r and lookups in a network of the run's own: one that may pass is tried
// again, each wait told (and not spent: FETCHWICK_TEST_NO_WAIT), and the
// last attempt's failure ends the run with exit 2; one of a name that does
// not exist is not. No name server listens in the namespace, so each query
// meets a port unreachable at once and glibc answers "try again"
// (EAI_AGAIN); a query dropped unanswered runs into -t instead; with the
// hosts file the only source of names, a name not in it does not exist
// (EAI_NONAME).
TEST(Retries, ALookupThatMayPassIsRetriedANameThatDoesNotExistIsNot) {
    const std::string fails = "Error resolving host\n";
    const std::string timesOut = "Error resolving host: the lookup timed out\n";
    const std::string waits[] = {"Retrying in 1 s (attempt 2 of 3)\n",
                                 "Retrying in 2 s (attempt 3 of 3)\n"};
    struct Row {
        std::vector<std::string> options;
        std::string setUp;  // bash, given the test's directory
        std::string out;    // after the banner
        const char* note;
    };
    TempDir dir;
    const std::string noServer = boundOverEtc(dir, "resolv.conf", "nameserver 127.0.0.1\n") +
                                 boundOverEtc(dir, "hosts", "127.0.0.1\tlocalhost\n");
    // Over the namespace's own nsswitch.conf, which privateNetwork writes.
    writeFile(dir.file("files-only.conf"), "hosts: files\n");
    const std::string onlyHostsFile =
        "mount --bind " + dir.file("files-only.conf") + " /etc/nsswitch.conf\n";
    const Row rows[] = {
        {{"-r", "2"},
         noServer,
         fails + waits[0] + fails + waits[1] + fails,
         "the resolver answers try again"},
        {{"-r", "2", "-t", "1"},
         noServer + dropArriving({"udp dport 53", "tcp dport 53"}),
         timesOut + waits[0] + timesOut + waits[1] + timesOut,
         "the resolver does not answer within the limit"},
        {{"-r", "2"}, noServer + onlyHostsFile, fails, "a name that does not exist"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        PrivateNetwork network = privateNetwork(dir, row.setUp);
        if (!network.skipReason.empty()) {
            GTEST_SKIP() << network.skipReason;
        }
        network.setup.environment = {"FETCHWICK_TEST_NO_WAIT=1"};
        std::vector<std::string> arguments = {"http://www.example.com/f", "-o", "f"};
        arguments.insert(arguments.end(), row.options.begin(), row.options.end());
        TempDir here;
        ProgramResult result = runGuarded(arguments, here.path(), network.setup);
        EXPECT_EQ(visible(kBanner + row.out), visible(result.out));
        EXPECT_EQ("", visible(result.err));
        EXPECT_EQ(kExitHostUnresolved, result.exitCode);
        EXPECT_FALSE(fileExists(here.file("f")));
    }
}

}  // namespace
