// Hostile bytes from the peer, run through the real binary against loopback
// servers: lines of megabytes, status lines of NUL and 0xFF bytes, numbers of
// twenty digits and more, endless chunk extensions, and a server that never
// closes after the body. The program must neither crash nor grow without
// bound, and must keep its console, file and exit code rules; every wait of
// the test itself is bounded.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "fixed_texts.h"
#include "loopback.h"
#include "program.h"
#include "scripted_server.h"

namespace {

const std::string kClosedEarly = "Error: connection closed before completion\n";
const std::string kChunkedHeader = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
// readLine keeps this many characters of a line (URL::kMaxLineLength).
constexpr size_t kMaxLineLength = 65536;
constexpr size_t kMegabyte = 1 << 20;
// A line that fits into a header, which ends the run past a mebibyte.
constexpr size_t kLongLine = kMegabyte - 4096;
const std::string kHeaderTooLong = "Error: response header too long\n";
const std::string kInvalidLength = "Error: invalid Content-Length value\n";
// The line after the first 64 KiB of an error text that goes on.
const std::string kErrorTextLeftOut = "(the rest of the error text is left out)\n";
constexpr size_t kErrorTextBound = 64 * 1024;

std::string repeated(const std::string& piece, size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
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
    // request echo, the exit code and the file: "" for none after a failed
    // run, for an empty one after a run that succeeds.
    void fetchAndExpect(const std::string& response, const std::string& afterEcho, int exitCode,
                        const std::string& file) {
        ScriptedServer server(response);
        TempDir here;
        ProgramResult result = runFetchwick({server.url("/f")}, here.path());
        EXPECT_TRUE(sameBytes(sent(server.url("/f"), server.port(), "/f") + afterEcho,
                              withoutRates(result.out)));
        EXPECT_EQ("", result.err);
        EXPECT_EQ(exitCode, result.exitCode);
        EXPECT_EQ(!file.empty() || exitCode == kExitSuccess, fileExists(here.file("f")));
        EXPECT_TRUE(file == readFile(here.file("f"))) << "the file differs";
    }
};

TEST_F(Hostile, HeaderLinesOfAlmostAMegabyteEchoTheirFirst65536Characters) {
    const std::string kept(kMaxLineLength, 'a');
    struct Row {
        std::string line;  // one header line, without its line end
        std::string end;
        std::string echo;  // what follows ">"
        const char* note;
    };
    const Row rows[] = {
        {"X-Filler: " + std::string(kLongLine, 'a'), "\r\n", "X-Filler: " + kept.substr(10),
         "almost a megabyte"},
        {"X-Filler: " + std::string(kLongLine, '\xE9'), "\n",
         "X-Filler: " + std::string(kMaxLineLength - 10, '\xE9'), "bytes above 0x7F, LF alone"},
        {kept, "\r\n", kept, "exactly the limit"},
        {kept.substr(1), "\r\r\n", kept.substr(1),
         "one short: the first CR is kept at the limit, then taken off the end"},
        {"X: " + std::string(kLongLine, '\x1b'), "\r\n", "X: " + repeated("^[", kMaxLineLength - 3),
         "ESC, each kept one in caret notation"},
        {repeated(std::string("\0\xFF", 2), 2 * kMaxLineLength), "\r\n",
         std::string(kMaxLineLength, '\xFF'), "NUL bytes take no place among the kept ones"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        std::string header =
            "HTTP/1.1 200 OK\r\n" + row.line + row.end + "Content-Length: 5\r\n\r\n";
        fetchAndExpect(header + "hello",
                       ">HTTP/1.1 200 OK\n>" + row.echo + "\n>Content-Length: 5\n\n" +
                           progressLine(5, 5) + "\n",
                       kExitSuccess, "hello");
    }
}

TEST_F(Hostile, StatusLineOfAlmostAMegabyteIsStillRead) {
    std::string reason(kLongLine, 'r');
    fetchAndExpect("HTTP/1.1 200 " + reason + "\r\nContent-Length: 5\r\n\r\nhello",
                   ">HTTP/1.1 200 " + reason.substr(0, kMaxLineLength - 13) +
                       "\n>Content-Length: 5\n\n" + progressLine(5, 5) + "\n",
                   kExitSuccess, "hello");
}

// Past a mebibyte the header ends the run, and the line that passes the limit
// is not echoed.
TEST_F(Hostile, HeaderLinePastAMegabyteEndsTheRun) {
    fetchAndExpect("HTTP/1.1 200 OK\r\nX: " + std::string(3 * kMegabyte, 'x') +
                       "\r\nContent-Length: 5\r\n\r\nhello",
                   ">HTTP/1.1 200 OK\n\n" + kHeaderTooLong, kExitTransferFailed, "");
    fetchAndExpect("HTTP/1.1 200 " + std::string(kMegabyte, 'r') + "\r\n\r\nhello",
                   "\n" + kHeaderTooLong, kExitTransferFailed, "");
}

TEST_F(Hostile, ErrorTextOfAMegabytePerLine) {
    std::string line(kMegabyte, '\xE9');
    fetchAndExpect("HTTP/1.1 404 Not Found\r\n\r\n" + line + "\r\n" + line + "\n\nhidden",
                   ">HTTP/1.1 404 Not Found\n\nHTTP Error: 404 Not Found\n" +
                       line.substr(0, kMaxLineLength) + "\n" + kErrorTextLeftOut,
                   kExitTransferFailed, "");
}

// An error text has an end: at most 64 KiB of it are read and shown, and one
// line says when it went on past them.
TEST_F(Hostile, ErrorTextEndsAfter64KiB) {
    const std::string line = std::string(99, 'e') + "\n";
    const std::string flood = repeated(line, 700);
    // The lines within the bound: 655 whole ones and 36 bytes of the next.
    const std::string bounded = repeated(line, 655) + std::string(36, 'e') + "\n";
    const std::string exact = repeated(line, 655) + std::string(35, 'e') + "\n";
    ASSERT_EQ(kErrorTextBound, exact.size());
    const std::string status = "HTTP/1.1 500 Oops\r\n";
    const std::string echo = ">HTTP/1.1 500 Oops\n";
    struct Row {
        std::string response;
        std::string afterEcho;
        const char* note;
    };
    const Row rows[] = {
        {status + "\r\n" + flood, echo + "\nHTTP Error: 500 Oops\n" + bounded + kErrorTextLeftOut,
         "lines past the bound, without a length"},
        {status + "\r\n" + exact, echo + "\nHTTP Error: 500 Oops\n" + exact,
         "64 KiB, then the end of the data: the whole text"},
        {status + "Content-Length: 70000\r\n\r\n" + flood,
         echo + ">Content-Length: 70000\n\nHTTP Error: 500 Oops\n" + bounded + kErrorTextLeftOut,
         "a length past the bound"},
        {status + "Content-Length: 65536\r\n\r\n" + exact + "more",
         echo + ">Content-Length: 65536\n\nHTTP Error: 500 Oops\n" + exact,
         "a length of the bound: the whole text"},
        {status + "\r\n" + repeated(line, 650) + "\n" + flood,
         echo + "\nHTTP Error: 500 Oops\n" + repeated(line, 650), "an empty line within the bound"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        fetchAndExpect(row.response, row.afterEcho, kExitTransferFailed, "");
    }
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
        {std::string(1000, '\0') + "\r\nContent-Length: 5\r\n\r\nhello", "\n" + kClosedEarly,
         kExitTransferFailed, "", "a line of NUL bytes alone is empty and ends the header at once"},
        {ff1000 + "\r\n\r\nhello", ">" + ff1000 + "\n\n" + kClosedEarly, kExitTransferFailed, "",
         "0xFF bytes: no status line"},
        {"HTTP/\xFF\xFF \xFF\xFF\xFF \xFF" + nul + "\xFF\r\n\r\nbody",
         ">HTTP/\xFF\xFF \xFF\xFF\xFF \xFF\xFF\n\nHTTP Error: \xFF\xFF\xFF \xFF\xFF\nbody\n",
         kExitTransferFailed, "", "0xFF in every piece of the status line"},
        {"H" + nul + "TTP/1.1 2" + nul + nul + "00 OK" + repeated(nul, 100) +
             "\r\nContent-Length: 5\r\n\r\nhello",
         ">HTTP/1.1 200 OK\n>Content-Length: 5\n\n" + progressLine(5, 5) + "\n", kExitSuccess,
         "hello", "NUL bytes between the characters vanish: a 200"},
        {"HTTP/1.1 404 " + repeated(nul + "\xFF", 3 * kMaxLineLength) + "\r\n\r\n",
         ">HTTP/1.1 404 " + std::string(kMaxLineLength - 13, '\xFF') + "\n\nHTTP Error: 404 " +
             std::string(kMaxLineLength - 13, '\xFF') + "\n",
         kExitTransferFailed, "", "a reason of NUL and 0xFF past the limit"},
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
        long long shown;  // as the progress line shows it; -1 for a value that is no length
        bool shortOfIt;   // the body is short of the value
        const char* note;
    };
    static const Row rows[] = {
        {"99999999999999999999", -1, false, "twenty nines do not wrap around"},
        {"18446744073709551616", -1, false, "nor does 2^64 to 0"},
        {"18446744073709551872", -1, false, "nor 2^64 + 256 to 256"},
        {"9223372036854775808", -1, false, "2^63 is past the largest value"},
        {"9223372036854775807", INT64_MAX, true, "2^63 - 1 is the largest"},
        {"00000000000000000000256", 256, false, "leading zeros"},
        {"00000000000000000000256\xE9", -1, false, "a byte after the digits"},
        {"-1", -1, false, "negative"},
        {"-99999999999999999999", -1, false, "negative and long"},
        {" \t+300", -1, false, "a plus sign"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        std::string header = "HTTP/1.1 200 OK\r\nContent-Length: " + row.value + "\r\n\r\n";
        const std::string echo = ">HTTP/1.1 200 OK\n>Content-Length: " + row.value + "\n\n";
        if (row.shown < 0) {
            fetchAndExpect(header + body, echo + kInvalidLength, kExitTransferFailed, "");
            continue;
        }
        fetchAndExpect(
            header + body,
            echo + progressLine(256, row.shown) + "\n" + (row.shortOfIt ? kClosedEarly : ""),
            row.shortOfIt ? kExitTransferFailed : kExitSuccess, body);
    }
}

// A chunk-size line counts its leading hexadecimal digits as a signed 64-bit
// number, leading zeros aside; one past the largest never wraps around to a
// small size but ends the body as a cut one. The rest of the line is dropped
// however long it is.
TEST_F(Hostile, ChunkSizesOfManyDigitsAndEndlessExtensions) {
    const std::string megabytes(4 * kMegabyte, 'e');
    struct Row {
        std::string body;  // after the header block
        std::string file;  // "" when none is left
        bool complete;
        const char* note;
    };
    const Row rows[] = {
        {"10000000000000005\r\nhello\r\n0\r\n\r\n", "", false,
         "17 digits do not wrap around to their last 16"},
        {std::string(40, '0') + "5\r\nhello\r\n0\r\n\r\n", "hello", true,
         "41 digits, all but one leading zeros"},
        {"10000000000000000\r\nhello\r\n", "", false, "2^64 is no last chunk"},
        {"FFFFFFFFFFFFFFFF\r\nhello\r\n0\r\n\r\n", "", false, "16 digits past 63 bits"},
        {"8000000000000000\r\nhello\r\n0\r\n\r\n", "", false, "one past the largest"},
        {"7FFFFFFFFFFFFFFF\r\nhello", "hello", false, "the largest chunk, cut short"},
        {"5;" + megabytes + "\r\nhello\r\n0;\xE9" + megabytes + "\r\n\r\n", "hello", true,
         "extensions of megabytes on the size lines"},
        {"5\r\nhello\r\n3;" + megabytes + "\r\nabc\r\n0\r\n\r\n", "helloabc", true,
         "an extension of megabytes between chunks"},
        {"5\r\nhello" + megabytes + "\r\n3\r\nabc\r\n0\r\n\r\n", "hello", false,
         "megabytes past a chunk's size end the body as a cut one"},
        {"5;" + megabytes, "", false, "an extension that the end of the data cuts off"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        fetchAndExpect(kChunkedHeader + row.body,
                       ">HTTP/1.1 200 OK\n>Transfer-Encoding: chunked\n\n\n" +
                           (row.complete ? "" : kClosedEarly),
                       row.complete ? kExitSuccess : kExitTransferFailed, row.file);
    }
}

// Listens on 127.0.0.1 on an ephemeral port, answers one connection with
// `response` and then keeps it open, dropping whatever comes in, until it is
// destroyed. Every wait is bounded.
class HoldingServer {
public:
    explicit HoldingServer(std::string response) : response_(std::move(response)) {
        listener_ = listenOnLoopback(&port_);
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
        if (!waitForSocket(listener_, POLLIN, stopping_, kAcceptTimeoutMs)) {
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

// The bound of every watched run.
constexpr int kDeadlineMs = 30000;
// Over four of the program's 64 KiB file blocks, so that the end of the body
// is not the end of the first block.
constexpr size_t kHeldBodySize = 300000;

// A body ends at its Content-Length or its last chunk, or where a chunk's data
// is not followed by its line end; the program ends there by itself while the
// server keeps the connection open and sends nothing more.
TEST_F(Hostile, ServerThatNeverClosesAfterTheBodyDoesNotHoldTheRun) {
    std::string body;
    for (size_t i = 0; i < kHeldBodySize; ++i) {
        body += static_cast<char>((i * 131) >> 3);
    }
    const std::string size = std::to_string(body.size());
    const std::string earlier = "0123456789";
    struct Row {
        std::string response;
        std::string file;
        int exitCode;
        const char* note;
        std::string existing = "";  // the partial file of a resume
    };
    const Row rows[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: " + size + "\r\n\r\n" + body, body, kExitSuccess,
         "a body of many file blocks at its length"},
        {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-" +
             std::to_string(9 + body.size()) + "/" + std::to_string(10 + body.size()) + "\r\n\r\n" +
             body,
         earlier + body, kExitSuccess, "a resumed body without a length at the end of its range",
         earlier},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", earlier, kExitSuccess,
         "a 200 of the partial file's size, nothing of it read", earlier},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nNot found", "", kExitTransferFailed,
         "an error text at its length"},
        {"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */11\r\n"
         "Content-Length: 10\r\n\r\nNo range\r\n",
         earlier, kExitTransferFailed, "a refusal's text at its length", earlier},
        {kChunkedHeader + "5\r\nhello\r\n0\r\n\r\n", "hello", kExitSuccess, "the last chunk"},
        {kChunkedHeader + "5\r\nhello\r\n0\r\n", "hello", kExitSuccess,
         "the last chunk without the empty line after it"},
        {kChunkedHeader + "5\r\nhelloX\r\n", "hello", kExitTransferFailed,
         "a chunk longer than its size"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir here;
        if (!row.existing.empty()) {
            writeFile(here.file("f"), row.existing);
        }
        HoldingServer server(row.response);
        RunningFetchwick run({server.url("/f")}, here.path());
        run.waitFor([&run] { return run.outputEnded(); }, 0, kDeadlineMs);
        EXPECT_FALSE(run.kill()) << "the run ended by itself";
        EXPECT_EQ(row.exitCode, run.finish().exitCode);
        EXPECT_TRUE(row.file == readFile(here.file("f"))) << "the file differs";
    }
}

// A server that sends error lines without end and keeps the connection open
// does not hold the run: it ends after the bound by itself.
TEST_F(Hostile, ErrorTextWithoutEndDoesNotHoldTheRun) {
    const std::string line = std::string(99, 'e') + "\n";
    TempDir here;
    HoldingServer server("HTTP/1.1 500 Oops\r\n\r\n" + repeated(line, 2000));
    RunningFetchwick run({server.url("/f")}, here.path());
    run.waitFor([&run] { return run.outputEnded(); }, 0, kDeadlineMs);
    EXPECT_FALSE(run.kill()) << "the run ended by itself";
    const ProgramResult result = run.finish();
    EXPECT_EQ(kExitTransferFailed, result.exitCode);
    const std::string end = line + std::string(36, 'e') + "\n" + kErrorTextLeftOut;
    EXPECT_TRUE(result.out.size() > end.size() &&
                result.out.compare(result.out.size() - end.size(), end.size(), end) == 0)
        << visible(result.out.substr(result.out.size() > 300 ? result.out.size() - 300 : 0));
    EXPECT_FALSE(fileExists(here.file("f")));
}

}  // namespace
