// URL's connection (open, its attempts, sending, closing) against real
// peers: one end of a local socket pair, or a listening socket on 127.0.0.1
// at an ephemeral port, with the test playing the server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "net/url.h"
#include "socket_pair_peer.h"

namespace {

using namespace std::string_literals;

// A listening TCP socket on 127.0.0.1; port 0 asks for an ephemeral one.
class Listener {
public:
    explicit Listener(uint16_t wanted = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(wanted);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { close(); }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    // 0 when the socket could not be set up.
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// The port a connected socket's peer has, 0 when it has none.
uint16_t peerPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

TEST(Connection, OpenPrintsOpeningAndOpenOnOneLine) {
    Listener listener;
    ASSERT_NE(listener.port(), 0);
    URL url(Estring("127.0.0.1:") + std::to_string(listener.port()).c_str());
    Capture out({STDOUT_FILENO});
    EXPECT_EQ(url.open(), 0);
    EXPECT_EQ(visible(out.text()), visible("Opening connection...open\n"));
    EXPECT_EQ(url.socketError, 0);
    EXPECT_GT(url.socketHandle, 0);
    EXPECT_EQ(peerPort(url.socketHandle), listener.port());
}

// The port reaches the address record in network order; one that is none
// (above 65535: the listener's plus 65536 would reach it in 16 bits) leaves
// the URL unresolved, so it cannot connect at all.
TEST(Connection, OpenGoesToTheNamedPortAlone) {
    Listener listener;
    ASSERT_NE(listener.port(), 0);
    const struct {
        std::string port;
        bool valid;
        const char* note;
    } rows[] = {
        {std::to_string(listener.port()), true, "the port itself"},
        {"000" + std::to_string(listener.port()), true, "with leading zeros"},
        {std::to_string(listener.port() + 65536), false, "65536 more"},
        {std::to_string(listener.port() + 65536LL * 65536), false, "2^32 more"},
        {"-" + std::to_string(65536 - listener.port()), false, "negative"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        Capture out({STDOUT_FILENO});
        URL url(Estring("127.0.0.1:") + row.port.c_str() + "/x");
        if (!row.valid) {
            EXPECT_EQ(url.port, URL::kInvalidPort);
            EXPECT_TRUE(url.resolveFailed);
            EXPECT_EQ(visible(out.text()), "");
            continue;
        }
        ASSERT_EQ(url.port, listener.port());
        EXPECT_EQ(url.open(), 0);
        EXPECT_EQ(visible(out.text()), visible("Opening connection...open\n"));
        EXPECT_EQ(peerPort(url.socketHandle), listener.port());
    }
}

TEST(Connection, PortOfSixteenBitsAllSetConnectsTo65535) {
    Listener listener(65535);
    if (listener.port() != 65535) {
        GTEST_SKIP() << "127.0.0.1:65535 is taken";
    }
    URL url("127.0.0.1:65535");
    Capture out({STDOUT_FILENO});
    EXPECT_EQ(url.open(), 0);
    EXPECT_EQ(visible(out.text()), visible("Opening connection...open\n"));
    EXPECT_EQ(peerPort(url.socketHandle), 65535);
}

TEST(Connection, RefusedConnectReportsOnBothStreamsInConsoleOrder) {
    Listener listener;
    const uint16_t port = listener.port();
    ASSERT_NE(port, 0);
    listener.close();  // nobody listens there now
    const Estring text = Estring("127.0.0.1:") + std::to_string(port).c_str();

    URL url(text);
    Capture out({STDOUT_FILENO});
    Capture err({STDERR_FILENO});
    const int32_t result = url.open();
    const std::string errText = err.text();
    EXPECT_NE(result, 0);
    EXPECT_EQ(url.socketError, result);
    EXPECT_EQ(visible(out.text()), visible("Opening connection...\n\n"));
    EXPECT_TRUE(startsWith(errText, "\nError connecting socket: ")) << visible(errText);
    EXPECT_EQ(errText.find('\n', 1), errText.size() - 1) << visible(errText);

    // Standard output is flushed before the report, so the console shows the
    // empty line between "Opening connection..." and the error.
    URL again(text);
    Capture console({STDOUT_FILENO, STDERR_FILENO});
    again.open();
    EXPECT_EQ(visible(console.text()), visible("Opening connection...\n" + errText + "\n"));
}

TEST(Connection, FailedSocketCreationReportsWithoutALineFeedOfItsOwn) {
    URL url("127.0.0.1:1");
    Capture out({STDOUT_FILENO});
    Capture err({STDERR_FILENO});
    // No descriptor left: the lowest free one becomes the limit.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = dup(STDERR_FILENO);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const int32_t result = url.open();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    const std::string errText = err.text();
    EXPECT_NE(result, 0);
    EXPECT_EQ(url.socketError, result);
    EXPECT_LT(url.socketHandle, 0);
    EXPECT_EQ(visible(out.text()), visible("Opening connection...\n"));
    EXPECT_TRUE(startsWith(errText, "\nError creating socket: ")) << visible(errText);
}

// The console shows the echo without its CRs: CR LF line ends as LF.
TEST(Connection, SendAllPrintsTheEchoTextWithoutCrWhileThePeerGetsTheSendText) {
    const Estring sendText =
        "GET / HTTP/1.1\r\nAuthorization: Basic dXNlcjpwdw==\r\nX: 100%% \xE9%d\r\n\r\n";
    const Estring echoText =
        "GET / HTTP/1.1\r\nAuthorization: Basic ************\r\nX: 100%% \xE9%d\r\n\r\n";
    URL url("127.0.0.1");
    Peer peer(url, SOCK_STREAM);
    Capture out({STDOUT_FILENO});
    EXPECT_EQ(url.sendAll(sendText, echoText), 0);
    EXPECT_EQ(visible(out.text()),
              visible("GET / HTTP/1.1\nAuthorization: Basic ************\nX: 100%% \xE9%d\n\n"));
    peer.endUrlOutput();
    EXPECT_EQ(visible(peer.receiveAll()), visible(sendText.text));
}

TEST(Connection, EmptySendAllSendsAndPrintsNothingAndReturnsTheSocketError) {
    URL url("127.0.0.1");
    Peer peer(url, SOCK_STREAM);
    Capture out({STDOUT_FILENO});
    EXPECT_EQ(url.sendAll("", ""), 0);
    url.socketError = 7;  // an error from before is returned as it is
    EXPECT_EQ(url.sendAll("", ""), 7);
    EXPECT_EQ(out.text(), "");
    peer.endUrlOutput();
    EXPECT_EQ(peer.receiveAll(), "");
}

void ignoreSignal(int) {}

// A blocked send that a signal interrupts after moving some bytes returns
// that part; a stream of signals while a small send buffer drains slowly
// makes the platform accept the text in many pieces, of sizes such as 8064.
// The echo is lines of three characters and CR LF, five bytes, which no such
// size is a multiple of, so that pieces end between a CR and its LF as well:
// every piece prints without its CRs, whatever it ends with.
TEST(Connection, PartialSendsEchoTheSameAsOneWholeSend) {
    std::string sendData;
    std::string echoData;
    std::string printedEcho;
    for (uint32_t i = 0; i < 256 * 1024; ++i) {
        sendData += static_cast<char>(1 + i % 255);  // every byte but NUL
        const char echo = "abc\r\n"[i % 5];
        echoData += echo;
        if (echo != '\r') {
            printedEcho += echo;
        }
    }
    URL url("127.0.0.1");
    Peer peer(url, SOCK_STREAM);
    const int smallBuffer = 4096;
    ASSERT_EQ(setsockopt(url.socketHandle, SOL_SOCKET, SO_SNDBUF, &smallBuffer, sizeof smallBuffer),
              0);

    struct sigaction quiet {};
    quiet.sa_handler = ignoreSignal;  // no SA_RESTART: the send returns early
    sigemptyset(&quiet.sa_mask);
    struct sigaction saved {};
    ASSERT_EQ(sigaction(SIGUSR1, &quiet, &saved), 0);

    std::string received;
    std::thread reader([&] { received = peer.receiveAll(97); });
    std::atomic<bool> sending{true};
    const pthread_t sender = pthread_self();
    std::thread interrupter([&] {
        while (sending.load()) {
            pthread_kill(sender, SIGUSR1);
            std::this_thread::yield();
        }
    });

    Capture out({STDOUT_FILENO});
    const int32_t result = url.sendAll(sendData.c_str(), echoData.c_str());
    sending.store(false);
    interrupter.join();
    const std::string printed = out.text();
    peer.endUrlOutput();
    reader.join();
    sigaction(SIGUSR1, &saved, nullptr);

    EXPECT_EQ(result, 0);
    EXPECT_TRUE(printed == printedEcho) << "echo of " << printed.size() << " bytes differs";
    EXPECT_TRUE(received == sendData) << "peer got " << received.size() << " bytes";
}

TEST(Connection, SendToAClosedPeerReportsAndRaisesNoSignal) {
    URL url("127.0.0.1");
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    url.socketHandle = ends[0];
    close(ends[1]);
    Capture out({STDOUT_FILENO});
    Capture err({STDERR_FILENO});
    const int32_t result = url.sendAll("GET / HTTP/1.1\r\n", "GET / HTTP/1.1\r\n");
    const std::string errText = err.text();
    EXPECT_NE(result, 0);
    EXPECT_EQ(url.socketError, result);
    EXPECT_EQ(visible(out.text()), visible("\n\n"));
    EXPECT_TRUE(startsWith(errText, "\nError sending data: ")) << visible(errText);
}

TEST(Connection, DestructorClosesTheSocketOnlyWhenOneWasAskedFor) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    ASSERT_NE(ends[0], 0) << "standard input is closed; descriptor 0 would mean no socket";
    {
        URL url("127.0.0.1");
        url.socketHandle = ends[0];
    }
    char byte;
    EXPECT_EQ(::recv(ends[1], &byte, 1, 0), 0) << "the URL's end is still open";
    close(ends[1]);

    // socketHandle 0 means no socket: descriptor 0 stays open.
    if (fcntl(STDIN_FILENO, F_GETFD) != -1) {
        { URL url("127.0.0.1"); }
        EXPECT_NE(fcntl(STDIN_FILENO, F_GETFD), -1);
    }
}

long long millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// What one address of a name does with a connection to the port.
enum class Role { kServes, kRefuses, kNeverAnswers };

// A socket on 127.0.0.`host` at *port (0: a free one, written back) that
// plays `role`: listening, bound without listening (a refusal), or listening
// with a full backlog, so that the system drops every further SYN. -1 when
// it cannot be set up.
class Seat {
public:
    Seat(uint8_t host, uint16_t* port, Role role) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        address_.sin_family = AF_INET;
        address_.sin_port = htons(*port);
        address_.sin_addr.s_addr = htonl(0x7F000000u | host);
        socklen_t length = sizeof address_;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address_), length) != 0 ||
            (role != Role::kRefuses && listen(fd_, role == Role::kServes ? 8 : 0) != 0) ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length) != 0) {
            return;
        }
        *port = ntohs(address_.sin_port);
        ready_ = true;
        if (role != Role::kNeverAnswers) {
            return;
        }
        ready_ = false;
        for (int i = 0; i < 8 && !ready_; ++i) {
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            fillers_.push_back(client);
            ::connect(client, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
            pollfd waiter = {client, POLLOUT, 0};
            ready_ = poll(&waiter, 1, 200) == 0;
        }
    }
    ~Seat() {
        for (int client : fillers_) {
            ::close(client);
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool ready() const { return ready_; }
    platform::Address address() const {
        platform::Address record{};
        // platform::AF_INET, whose name the system's macro hides here: 2 in both.
        record.family = AF_INET;
        std::memcpy(record.bytes, &address_.sin_addr, 4);
        return record;
    }

private:
    int fd_ = -1;
    sockaddr_in address_{};
    bool ready_ = false;
    std::vector<int> fillers_;
};

// A name with several addresses: each attempt starts when the one before it
// failed or has not connected within 250 ms, the first that connects is
// kept, "Opening connection..." shows once, and when all fail only the last
// failure is reported. The addresses are 127.0.0.1, .2, ... (all loopback),
// on one port.
TEST(Connection, OpenTriesTheAddressesInTurnAndKeepsTheFirstThatConnects) {
    static const struct {
        std::vector<Role> roles;
        const char* note;
    } rows[] = {
        {{Role::kRefuses, Role::kServes}, "the first refuses"},
        {{Role::kNeverAnswers, Role::kServes}, "the first never answers"},
        {{Role::kRefuses, Role::kNeverAnswers, Role::kServes}, "a refusal, then silence"},
        {{Role::kNeverAnswers, Role::kNeverAnswers, Role::kServes}, "two that never answer"},
        {{Role::kServes, Role::kRefuses}, "the first serves"},
        {{Role::kRefuses, Role::kRefuses, Role::kRefuses}, "all refuse"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        uint16_t port = 0;
        std::vector<std::unique_ptr<Seat>> seats;
        bool ready = true;
        for (size_t i = 0; i < row.roles.size() && ready; ++i) {
            seats.push_back(
                std::make_unique<Seat>(static_cast<uint8_t>(i + 1), &port, row.roles[i]));
            ready = seats.back()->ready();
        }
        if (!ready) {
            std::cout << "row skipped, a loopback address cannot play its part: " << row.note
                      << "\n";
            continue;
        }
        URL url(Estring("127.0.0.1:") + std::to_string(port).c_str());
        url.addressCount = static_cast<int32_t>(seats.size());
        for (size_t i = 0; i < seats.size(); ++i) {
            url.addresses[i] = seats[i]->address();
        }
        const auto serving = std::find(row.roles.begin(), row.roles.end(), Role::kServes);
        Capture out({STDOUT_FILENO});
        Capture err({STDERR_FILENO});
        const int32_t result = url.open();
        const std::string errText = err.text();
        if (serving == row.roles.end()) {
            EXPECT_NE(result, 0);
            EXPECT_EQ(url.socketError, result);
            EXPECT_EQ(visible(out.text()), visible("Opening connection...\n\n"));
            EXPECT_TRUE(startsWith(errText, "\nError connecting socket: ")) << visible(errText);
            EXPECT_EQ(errText.find('\n', 1), errText.size() - 1) << visible(errText);
            continue;
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(visible(out.text()), visible("Opening connection...open\n"));
        EXPECT_EQ("", errText);
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        ASSERT_EQ(getpeername(url.socketHandle, reinterpret_cast<sockaddr*>(&peer), &length), 0);
        const uint32_t expected =
            0x7F000000u | static_cast<uint32_t>(serving - row.roles.begin() + 1);
        EXPECT_EQ(ntohl(peer.sin_addr.s_addr), expected) << "the serving address is kept";
        // The connection is blocking again: a receive waits for data.
        EXPECT_EQ(fcntl(url.socketHandle, F_GETFL) & O_NONBLOCK, 0);
    }
}

// The idle limit bounds the whole connect from its first attempt: ten
// addresses that never answer, tried 250 ms apart, fail as timed out once
// the limit has passed, not a limit after the last attempt began.
TEST(Connection, IdleLimitBoundsTheConnectOverEveryAddress) {
    uint16_t port = 0;
    std::vector<std::unique_ptr<Seat>> seats;
    for (uint8_t host = 1; host <= 10; ++host) {
        seats.push_back(std::make_unique<Seat>(host, &port, Role::kNeverAnswers));
        if (!seats.back()->ready()) {
            GTEST_SKIP() << "127.0.0." << int{host} << " cannot be made to never answer";
        }
    }
    URL url(Estring("127.0.0.1:") + std::to_string(port).c_str());
    url.idleLimit = 1;
    url.addressCount = static_cast<int32_t>(seats.size());
    for (size_t i = 0; i < seats.size(); ++i) {
        url.addresses[i] = seats[i]->address();
    }
    Capture console({STDOUT_FILENO, STDERR_FILENO});
    const auto start = std::chrono::steady_clock::now();
    const int32_t error = url.open();
    const long long waitedMs = millisecondsSince(start);
    const std::string printed = console.text();
    EXPECT_EQ(error, ETIMEDOUT);
    EXPECT_GE(waitedMs, 1000);
    EXPECT_LT(waitedMs, 2000) << "the limit counted from a later attempt";
    EXPECT_EQ(
        visible(printed),
        visible("Opening connection...\n\nError connecting socket: Connection timed out\n\n"));
}

// With an idle limit, a receive that waits that long fails as timed out,
// reported once; later reads find the end of the data without waiting again.
TEST(Connection, IdleLimitEndsAReceiveThatWaitsThatLong) {
    uint16_t port = 0;
    Seat seat(1, &port, Role::kServes);
    ASSERT_TRUE(seat.ready());
    URL url(Estring("127.0.0.1:") + std::to_string(port).c_str());
    url.idleLimit = 1;
    {
        Capture out({STDOUT_FILENO});
        ASSERT_EQ(url.open(), 0);
    }
    Capture err({STDERR_FILENO});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(url.readByte(), -1);
    EXPECT_EQ(url.readByte(), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20))
        << "the second read waited again";
    EXPECT_TRUE(url.receiveFailed);
    EXPECT_EQ(visible(err.text()), visible("\nError receiving data: Connection timed out\n"));
}

// With an idle limit, a send to a peer that never reads fails as timed out
// once that long has passed since the system last took a byte of it: the
// parts taken before do not each start the limit again. 16 MiB is more than
// the buffers on both sides of a loopback connection hold.
TEST(Connection, IdleLimitEndsASendThatStallsThatLong) {
    uint16_t port = 0;
    Seat seat(1, &port, Role::kServes);
    ASSERT_TRUE(seat.ready());
    URL url(Estring("127.0.0.1:") + std::to_string(port).c_str());
    url.idleLimit = 1;
    const std::string request(16 * 1024 * 1024, 'x');
    Capture console({STDOUT_FILENO, STDERR_FILENO});
    const int32_t opened = url.open();
    const auto start = std::chrono::steady_clock::now();
    const int32_t error = url.sendAll(request.c_str(), request.c_str());
    const long long waitedMs = millisecondsSince(start);
    const std::string printed = console.text();
    ASSERT_EQ(opened, 0);
    EXPECT_EQ(error, ETIMEDOUT);
    EXPECT_GE(waitedMs, 1000);
    EXPECT_LT(waitedMs, 2000) << "the limit started again";
    EXPECT_NE(std::string::npos, printed.find("\nError sending data: Connection timed out\n"))
        << visible(printed.substr(printed.size() - std::min<size_t>(printed.size(), 80)));
}

}  // namespace
