// Hostile bytes from the peer, run through the real binary against loopback
// servers: lines of megabytes, status lines of NUL and 0xFF bytes, numbers of
// twenty digits and more, endless chunk extensions, and a server that never
// closes. The program must neither crash nor grow without bound, and must
// keep its console, file and exit code rules; every wait of the test itself
// is bounded.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "program.h"
#include "scripted_server.h"

namespace {

const std::string kBanner = "Fetchwick v0.13\n\n";
const std::string kUserAgent = "User-agent: Fetchwick/0.13 (OS/2)\n";
const std::string kClosedEarly = "Error: connection closed before completion\n";
const std::string kChunkedHeader = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
// readLine keeps this many characters of a line (URL::kMaxLineLength).
constexpr size_t kMaxLineLength = 65536;
constexpr size_t kMegabyte = 1 << 20;

// "Progress: ..." with the count and, when not 0, the announced length.
std::string progress(long long received, long long announced = 0) {
    char line[128];
    if (announced != 0) {
        snprintf(line, sizeof line, "Progress: %lld/%lld bytes %.2f%%\t\t\r", received, announced,
                 static_cast<double>(received) / static_cast<double>(announced) * 100.0);
    } else {
        snprintf(line, sizeof line, "Progress: %lld\t\t\r", received);
    }
    return line;
}

std::string repeated(const std::string& piece, size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// Transcripts of megabyte lines are too long to print whole: a mismatch shows
// where it starts, with some bytes around it.
void expectSameConsole(const std::string& expected, const std::string& actual) {
    if (expected == actual) {
        return;
    }
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) {
        ++at;
    }
    const size_t from = at > 60 ? at - 60 : 0;
    ADD_FAILURE() << "the console differs at byte " << at << " (expected " << expected.size()
                  << " bytes, got " << actual.size() << ")\nexpected: ...\n"
                  << visible(expected.substr(from, 160)) << "\nactual: ...\n"
                  << visible(actual.substr(from, 160));
}

class Hostile : public ::testing::Test {
protected:
    // The console of a run of `url` up to and including the request echo.
    std::string sent(const std::string& url, int port, const std::string& path,
                     const std::string& range = "") {
        return kBanner + "Getting " + url + "\nOpening connection...open\nSending request:\n\n\n" +
               "GET " + path +
               " HTTP/1.1\nConnection: close\nHost: 127.0.0.1:" + std::to_string(port) + "\n" +
               range + kUserAgent + "\n";
    }
    // Serves response to one fetch of /f and checks everything after the
    // request echo, the exit code and the file ("" for none).
    void fetchAndExpect(const std::string& response, const std::string& afterEcho, int exitCode,
                        const std::string& file) {
        ScriptedServer server(response);
        TempDir here;
        ProgramResult result = runFetchwick({server.url("/f")}, here.path());
        expectSameConsole(sent(server.url("/f"), server.port(), "/f") + afterEcho,
                          withoutRates(result.out));
        EXPECT_EQ("", result.err);
        EXPECT_EQ(exitCode, result.exitCode);
        EXPECT_EQ(!file.empty(), fileExists(here.file("f")));
        EXPECT_TRUE(file == readFile(here.file("f"))) << "the file differs";
    }
};

TEST_F(Hostile, HeaderLinesOfMegabytesEchoTheirFirst65536Characters) {
    const std::string kept(kMaxLineLength, 'a');
    struct Row {
        std::string line;  // one header line, without its line end
        std::string end;
        std::string echo;  // what follows ">"
        const char* note;
    };
    const Row rows[] = {
        {"X-Filler: " + std::string(kMegabyte, 'a'), "\r\n", "X-Filler: " + kept.substr(10),
         "a megabyte"},
        {"X-Filler: " + std::string(3 * kMegabyte, '\xE9'), "\n",
         "X-Filler: " + std::string(kMaxLineLength - 10, '\xE9'), "three megabytes, LF alone"},
        {kept, "\r\n", kept, "exactly the limit"},
        {kept.substr(1), "\r\r\n", kept.substr(1),
         "one short: the first CR is kept at the limit, then taken off the end"},
        {"X: " + std::string(kMegabyte, '\x1b'), "\r\n", "X: " + repeated("^[", kMaxLineLength - 3),
         "a megabyte of ESC, each kept one in caret notation"},
        {repeated(std::string("\0\xFF", 2), 2 * kMaxLineLength), "\r\n",
         std::string(kMaxLineLength, '\xFF'), "NUL bytes take no place among the kept ones"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        std::string header =
            "HTTP/1.1 200 OK\r\n" + row.line + row.end + "Content-Length: 5\r\n\r\n";
        fetchAndExpect(
            header + "hello",
            ">HTTP/1.1 200 OK\n>" + row.echo + "\n>Content-Length: 5\n\n" + progress(5, 5) + "\n",
            0, "hello");
    }
}

TEST_F(Hostile, StatusLineOfAMegabyteIsStillRead) {
    std::string reason(kMegabyte, 'r');
    fetchAndExpect("HTTP/1.1 200 " + reason + "\r\nContent-Length: 5\r\n\r\nhello",
                   ">HTTP/1.1 200 " + reason.substr(0, kMaxLineLength - 13) +
                       "\n>Content-Length: 5\n\n" + progress(5, 5) + "\n",
                   0, "hello");
}

TEST_F(Hostile, ErrorTextOfAMegabytePerLine) {
    std::string line(kMegabyte, '\xE9');
    fetchAndExpect("HTTP/1.1 404 Not Found\r\n\r\n" + line + "\r\n" + line + "\n\nhidden",
                   ">HTTP/1.1 404 Not Found\n\nHTTP Error: 404 Not Found\n" +
                       repeated(line.substr(0, kMaxLineLength) + "\n", 2),
                   1, "");
}

TEST_F(Hostile, StatusLinesOfNulAndFFBytes) {
    const std::string nul(1, '\0');
    const std::string ff1000(1000, '\xFF');
    struct Row {
        std::string response;
        std::string afterEcho;  // from the first ">" on
        int exitCode;
        std::string file;
        const char* note;
    };
    const Row rows[] = {
        {std::string(1000, '\0') + "\r\nContent-Length: 5\r\n\r\nhello",
         "\nHTTP Error:  \nContent-Length: 5\n", 1, "",
         "a line of NUL bytes alone is empty and ends the header at once"},
        {ff1000 + "\r\n\r\nhello", ">" + ff1000 + "\n\nHTTP Error:  \nhello\n", 1, "",
         "0xFF bytes: no status line"},
        {"HTTP/\xFF\xFF \xFF\xFF\xFF \xFF" + nul + "\xFF\r\n\r\nbody",
         ">HTTP/\xFF\xFF \xFF\xFF\xFF \xFF\xFF\n\nHTTP Error: \xFF\xFF\xFF \xFF\xFF\nbody\n", 1, "",
         "0xFF in every piece of the status line"},
        {"H" + nul + "TTP/1.1 2" + nul + nul + "00 OK" + repeated(nul, 100) +
             "\r\nContent-Length: 5\r\n\r\nhello",
         ">HTTP/1.1 200 OK\n>Content-Length: 5\n\n" + progress(5, 5) + "\n", 0, "hello",
         "NUL bytes between the characters vanish: a 200"},
        {"HTTP/1.1 404 " + repeated(nul + "\xFF", 3 * kMaxLineLength) + "\r\n\r\n",
         ">HTTP/1.1 404 " + std::string(kMaxLineLength - 13, '\xFF') + "\n\nHTTP Error: 404 " +
             std::string(kMaxLineLength - 13, '\xFF') + "\n",
         1, "", "a reason of NUL and 0xFF past the limit"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        fetchAndExpect(row.response, row.afterEcho, row.exitCode, row.file);
    }
}

// The Content-Length value accumulates modulo 2^64 and reads as signed; a
// body of 256 bytes shows it in its one progress line.
TEST_F(Hostile, ContentLengthsOfTwentyDigitsAndNegativeOnes) {
    const std::string body(256, 'z');
    struct Row {
        std::string value;
        long long shown;  // as the progress line shows it; 0 for none
        bool shortOfIt;   // the body is short of the value
        const char* note;
    };
    static const Row rows[] = {
        {"99999999999999999999", 7766279631452241919LL, true, "twenty nines wrap around"},
        {"18446744073709551616", 0, false, "2^64 wraps to 0: no length"},
        {"18446744073709551872", 256, false, "2^64 + 256 wraps to 256"},
        {"9223372036854775808", INT64_MIN, false, "2^63 reads as the smallest value"},
        {"00000000000000000000256\xE9", 256, false, "leading zeros and a byte after the digits"},
        {"-1", -1, false, "negative: never short"},
        {"-99999999999999999999", -7766279631452241919LL, false, "a negative wrap"},
        {" \t+300", 300, true, "white space and a plus sign"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        std::string header = "HTTP/1.1 200 OK\r\nContent-Length: " + row.value + "\r\n\r\n";
        fetchAndExpect(header + body,
                       ">HTTP/1.1 200 OK\n>Content-Length: " + row.value + "\n\n" +
                           progress(256, row.shown) + "\n" + (row.shortOfIt ? kClosedEarly : ""),
                       row.shortOfIt ? 1 : 0, body);
    }
}

// A chunk-size line counts its leading hexadecimal digits, only the last 16
// of them, as a signed 64-bit number; the rest of the line is dropped however
// long it is.
TEST_F(Hostile, ChunkSizesOfManyDigitsAndEndlessExtensions) {
    const std::string megabytes(4 * kMegabyte, 'e');
    struct Row {
        std::string body;  // after the header block
        std::string file;  // "" when none is left
        bool complete;
        const char* note;
    };
    const Row rows[] = {
        {"10000000000000005\r\nhello\r\n0\r\n\r\n", "hello", true, "17 digits: the last 16 count"},
        {std::string(40, '0') + "5\r\nhello\r\n0\r\n\r\n", "hello", true, "41 digits"},
        {"10000000000000000\r\nhello\r\n", "", true,
         "17 digits whose last 16 read 0: the last chunk"},
        {"FFFFFFFFFFFFFFFF\r\nhello\r\n0\r\n\r\n", "", false, "16 digits reading -1"},
        {"8000000000000000\r\nhello\r\n0\r\n\r\n", "", false, "the smallest value"},
        {"7FFFFFFFFFFFFFFF\r\nhello", "hello", false, "the largest chunk, cut short"},
        {"5;" + megabytes + "\r\nhello\r\n0;\xE9" + megabytes + "\r\n\r\n", "hello", true,
         "extensions of megabytes on the size lines"},
        {"5\r\nhello\r\n3;" + megabytes + "\r\nabc\r\n0\r\n\r\n", "helloabc", true,
         "an extension of megabytes between chunks"},
        {"5\r\nhello" + megabytes + "\r\n3\r\nabc\r\n0\r\n\r\n", "helloabc", true,
         "bytes past a chunk's size go with its line end"},
        {"5;" + megabytes, "", false, "an extension that the end of the data cuts off"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        fetchAndExpect(kChunkedHeader + row.body,
                       ">HTTP/1.1 200 OK\n>Transfer-Encoding: chunked\n\n\n" +
                           (row.complete ? "" : kClosedEarly),
                       row.complete ? 0 : 1, row.file);
    }
}

// Listens on 127.0.0.1 on an ephemeral port, answers one connection with
// `response` and then keeps it open, dropping whatever comes in, until it is
// destroyed. Every wait is bounded.
class HoldingServer {
public:
    explicit HoldingServer(std::string response) : response_(std::move(response)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread(&HoldingServer::serve, this);
    }
    ~HoldingServer() {
        stopping_ = true;
        thread_.join();
        close(listener_);
    }
    HoldingServer(const HoldingServer&) = delete;
    HoldingServer& operator=(const HoldingServer&) = delete;

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    static constexpr int kTickMs = 50;
    static constexpr int kAcceptTimeoutMs = 60000;

    // Waits a tick for the socket to be readable (or writable as well).
    static short ready(int fd, bool writing) {
        pollfd waiter = {fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
        return poll(&waiter, 1, kTickMs) > 0 ? waiter.revents : 0;
    }

    void serve() {
        int waited = 0;
        while (!stopping_ && ready(listener_, false) == 0) {
            if ((waited += kTickMs) >= kAcceptTimeoutMs) {
                return;
            }
        }
        if (stopping_) {
            return;
        }
        int client = accept(listener_, nullptr, nullptr);
        if (client < 0) {
            return;
        }
        size_t sent = 0;
        while (!stopping_) {
            const short events = ready(client, sent < response_.size());
            if ((events & POLLOUT) != 0) {
                ssize_t n = ::send(client, response_.data() + sent, response_.size() - sent,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
                sent += n > 0 ? static_cast<size_t>(n) : 0;
            }
            if ((events & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char drop[4096];
                ssize_t n = recv(client, drop, sizeof drop, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    break;  // the client is gone
                }
            }
        }
        close(client);
    }

    std::string response_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

struct WatchedRun {
    ProgramResult result;
    bool endedByItself = false;
};

// Runs build/fetchwick as runFetchwick does, but waits only until its stdout
// holds `awaited` and then settleMs more, or deadlineMs in all: a program
// still running then is ended with SIGKILL.
WatchedRun runFetchwickUntil(const std::vector<std::string>& args, const std::string& workDir,
                             const std::string& awaited, int settleMs, int deadlineMs) {
    int outPipe[2];
    int errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> copies(args);
    std::string program = FETCHWICK_BINARY;
    std::vector<char*> argv = {program.data()};
    for (std::string& arg : copies) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        if (chdir(workDir.c_str()) != 0) {
            _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point stopAt = start + std::chrono::milliseconds(deadlineMs);
    bool seen = false;
    WatchedRun run;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.result.out, &run.result.err};
    int openPipes = 2;
    while (openPipes > 0 && Clock::now() < stopAt) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(stopAt - Clock::now()).count();
        if (poll(fds, 2, static_cast<int>(left) + 1) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --openPipes;
            }
        }
        if (!seen && run.result.out.find(awaited) != std::string::npos) {
            seen = true;
            stopAt = std::min(stopAt, Clock::now() + std::chrono::milliseconds(settleMs));
        }
    }
    int status = 0;
    // Both pipes at their end: the program is on its way out by itself.
    run.endedByItself = waitpid(pid, &status, openPipes == 0 ? 0 : WNOHANG) == pid;
    if (!run.endedByItself) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    for (pollfd& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    run.result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// How long a program that took what it waited for gets to end by itself (it
// must not), and the bound of every watched run.
constexpr int kSettleMs = 300;
constexpr int kDeadlineMs = 30000;
// Over four of the program's 64 KiB file blocks, so that some reach the file
// before the kill.
constexpr size_t kHeldBodySize = 300000;

// By design the program reads a body without chunked coding until the peer
// closes, Content-Length or not. Killed while it waits, it leaves a file that
// is a prefix of the body, and a second run resumes it to the whole.
TEST_F(Hostile, ServerThatNeverClosesAfterTheBodyIsWaitedFor) {
    std::string body;
    for (size_t i = 0; i < kHeldBodySize; ++i) {
        body += static_cast<char>((i * 131) >> 3);
    }
    const std::string size = std::to_string(body.size());
    // The last progress line, up to where a rate would stand.
    const std::string lastProgress = "Progress: " + size + "/" + size + " bytes 100.00%";
    TempDir here;
    {
        HoldingServer server("HTTP/1.1 200 OK\r\nContent-Length: " + size + "\r\n\r\n" + body);
        WatchedRun run = runFetchwickUntil({server.url("/f")}, here.path(), lastProgress, kSettleMs,
                                           kDeadlineMs);
        EXPECT_NE(std::string::npos, run.result.out.find(lastProgress)) << "the whole body came";
        EXPECT_FALSE(run.endedByItself) << "exit code " << run.result.exitCode;
    }
    std::string partial = readFile(here.file("f"));
    ASSERT_LE(partial.size(), body.size());
    EXPECT_TRUE(body.compare(0, partial.size(), partial) == 0) << "the file is a prefix";

    std::string rest = body.substr(partial.size());
    std::string response =
        partial.empty() ? "HTTP/1.1 200 OK\r\nContent-Length: " + size + "\r\n\r\n" + body
                        : "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                              std::to_string(partial.size()) + "-" +
                              std::to_string(body.size() - 1) + "/" + size + "\r\n\r\n" + rest;
    ScriptedServer again(response);
    ProgramResult result = runFetchwick({again.url("/f")}, here.path());
    EXPECT_EQ(0, result.exitCode) << visible(result.out.substr(0, 600));
    EXPECT_TRUE(body == readFile(here.file("f"))) << "the resumed file is whole";
}

// The last chunk ends a chunked body: the program ends without waiting for
// the close.
TEST_F(Hostile, LastChunkEndsTheRunWhileTheServerStaysConnected) {
    HoldingServer server(kChunkedHeader + "5\r\nhello\r\n0\r\n\r\n");
    TempDir here;
    WatchedRun run =
        runFetchwickUntil({server.url("/f")}, here.path(), "\xFF never printed", 0, kDeadlineMs);
    EXPECT_TRUE(run.endedByItself);
    EXPECT_EQ(0, run.result.exitCode);
    EXPECT_EQ("hello", readFile(here.file("f")));
}

}  // namespace
