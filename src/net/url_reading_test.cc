// The reading of URL's connection (the receive buffer, bytes and lines)
// against a real peer: one end of a local socket pair, with the test playing
// the server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "net/url.h"
#include "socket_pair_peer.h"

namespace {

using namespace std::string_literals;

constexpr int32_t kMaxLine = URL::kMaxLineLength;

struct LineCase {
    std::string data;
    std::vector<std::string> lines;
    const char* note;
};

std::vector<LineCase> lineCases() {
    const std::string longLine(1500, 'x');
    return {
        {"crlf\r\nlf\n"s, {"crlf", "lf"}, "CRLF and LF line ends"},
        {"\r\r\n\n"s, {"", ""}, "two CRs before the LF, then a bare LF"},
        {"a\rb\r\r\n"s, {"a\rb"}, "a CR inside stays, those at the end go"},
        {"abc"s, {"abc"}, "last line without a LF"},
        {"x\n\r"s, {"x", ""}, "the data ends right after a CR"},
        {"a\0b\n\0"s, {"ab", ""}, "a NUL is read but stores nothing"},
        {"\xE9t\xE9\xFF\r\n"s, {"\xE9t\xE9\xFF"}, "bytes 0x80-0xFF"},
        {longLine + "\nnext\n", {longLine, "next"}, "a line across buffer refills"},
        {""s, {}, "no data at all"},
    };
}

// readLine with a budget that no test reaches.
int32_t readUnbounded(URL& url, Estring& line) {
    int64_t budget = INT64_MAX;
    return url.readLine(line, budget);
}

struct Slicing {
    size_t piece;  // 0: the whole data in one send on a stream
    const char* note;
};

const Slicing kSlicings[] = {
    {0, "whole"},
    {1, "1 byte per recv"},
    {1023, "1023-byte pieces"},
    {1024, "1024-byte pieces"},
    {1025, "1025-byte pieces"},
};

TEST(Connection, ReadLineGivesTheSameLinesForEverySlicing) {
    for (const Slicing& slicing : kSlicings) {
        SCOPED_TRACE(slicing.note);
        for (const LineCase& row : lineCases()) {
            SCOPED_TRACE(row.note);
            URL url("127.0.0.1");
            const bool packets = slicing.piece != 0;
            Peer peer(url, packets ? SOCK_SEQPACKET : SOCK_STREAM);
            peer.serve(row.data, slicing.piece, packets);
            Estring line;
            for (const std::string& expected : row.lines) {
                EXPECT_EQ(readUnbounded(url, line), static_cast<int32_t>(expected.size()));
                EXPECT_EQ(visible(line.text), visible(expected));
            }
            // The end, and again on the next call.
            EXPECT_EQ(readUnbounded(url, line), -1);
            EXPECT_EQ(line.length(), 0);
            EXPECT_EQ(readUnbounded(url, line), -1);
        }
    }
}

struct LongLineCase {
    std::string line;
    int32_t kept;
    const char* note;
};

// Without the cap, a server sending one endless line makes the reader grow
// its text until memory runs out.
TEST(Connection, ReadLineKeepsAtMostTheLimitAndDropsTheRestOfTheLine) {
    const LongLineCase rows[] = {
        {std::string(kMaxLine, 'a'), kMaxLine, "exactly the limit"},
        {std::string(kMaxLine + 1, 'a'), kMaxLine, "one character over"},
        {std::string(kMaxLine - 1, 'a') + "\rzz", kMaxLine - 1,
         "the kept part ends in a CR, which goes; the rest is dropped"},
        {std::string(kMaxLine - 3, 'a') + "\xE9\0\xE9\xE9"s + std::string(3 * kMaxLine, 'b'),
         kMaxLine, "a NUL stores nothing, so it does not count towards the limit"},
    };
    for (const LongLineCase& row : rows) {
        SCOPED_TRACE(row.note);
        URL url("127.0.0.1");
        Peer peer(url, SOCK_STREAM);
        peer.serve(row.line + "\r\nnext\n", 0, false);
        Estring line;
        ASSERT_EQ(readUnbounded(url, line), row.kept);
        ASSERT_EQ(line.length(), row.kept);
        std::string stored = row.line;  // what the line can hold: no NUL
        stored.erase(std::remove(stored.begin(), stored.end(), '\0'), stored.end());
        EXPECT_TRUE(line.text == stored.substr(0, static_cast<size_t>(row.kept)));
        // The store grew by doubling up to the limit and no further.
        EXPECT_LE(line.capacity, 2u * kMaxLine + 1);
        EXPECT_EQ(readUnbounded(url, line), 4);
        EXPECT_STREQ(line.text, "next");
        EXPECT_EQ(readUnbounded(url, line), -1);
    }
}

// A text of known length read line by line: the budget ends a line as the
// end of the data would, and the bytes after it stay for the next read.
TEST(Connection, ReadLineWithABudgetReadsNoByteBeyondIt) {
    struct Row {
        std::string data;
        int64_t budget;
        std::vector<std::string> lines;  // within the budget, then -1
        int64_t left;                    // of the budget after them
        std::string next;                // the line an unbounded read gives after them
        const char* note;
    };
    const Row rows[] = {
        {"abc\r\ndef\r\n"s, 5, {"abc"}, 0, "def", "the budget ends with a line feed"},
        {"abc\r\ndef\r\n"s, 7, {"abc", "de"}, 0, "f", "a line the budget cuts off is a line"},
        {"ab\r\ncd\n"s, 3, {"ab"}, 0, "", "a CR at the budget's end goes, the LF stays unread"},
        {"ab\r\n\r\ncd\n"s, 6, {"ab", ""}, 0, "cd", "an empty line within the budget"},
        {"a\0b\n"s, 2, {"a"}, 0, "b", "a NUL counts towards the budget"},
        {"ab"s, 10, {"ab"}, 8, "", "the data ends first: the rest of the budget is left"},
        {"abc\n"s, 0, {}, 0, "abc", "no budget: nothing is read"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        URL url("127.0.0.1");
        Peer peer(url, SOCK_STREAM);
        peer.serve(row.data, 1, false);
        Estring line;
        int64_t budget = row.budget;
        for (const std::string& expected : row.lines) {
            EXPECT_EQ(url.readLine(line, budget), static_cast<int32_t>(expected.size()));
            EXPECT_EQ(visible(line.text), visible(expected));
        }
        EXPECT_EQ(url.readLine(line, budget), -1);
        EXPECT_EQ(budget, row.left);
        const int32_t next = readUnbounded(url, line);
        if (row.next.empty() && row.left > 0) {
            EXPECT_EQ(next, -1);
        } else {
            EXPECT_EQ(next, static_cast<int32_t>(row.next.size()));
            EXPECT_EQ(visible(line.text), visible(row.next));
        }
    }
}

TEST(Connection, ReadByteReturnsEveryByteValueInOrder) {
    std::string data;
    // One buffer's worth and a part: every byte value in each.
    for (size_t round = 0; round < kRecordLimit / 256 + 5; ++round) {
        for (int value = 0; value <= 255; ++value) {
            data += static_cast<char>(value);
        }
    }
    URL url("127.0.0.1");
    Peer peer(url, SOCK_STREAM);
    peer.serve(data, 0, false);
    for (size_t i = 0; i < data.size(); ++i) {
        ASSERT_EQ(url.readByte(), static_cast<unsigned char>(data[i])) << "byte " << i;
    }
    EXPECT_EQ(url.readByte(), -1);
    EXPECT_EQ(url.readByte(), -1);
}

// An empty packet reads as the end of the data, yet more data follows it:
// each readByte after an end makes exactly one recv call of its own.
TEST(Connection, EachReadAfterTheEndAsksThePlatformAgain) {
    URL url("127.0.0.1");
    Peer peer(url, SOCK_SEQPACKET);
    for (const char* packet : {"ab", "", "", "", "c\n"}) {
        ASSERT_EQ(::send(peer.fd(), packet, std::strlen(packet), MSG_NOSIGNAL),
                  static_cast<ssize_t>(std::strlen(packet)));
    }
    shutdown(peer.fd(), SHUT_WR);
    const int32_t expected[] = {'a', 'b', -1, -1, -1, 'c', '\n', -1, -1};
    for (int32_t byte : expected) {
        EXPECT_EQ(url.readByte(), byte);
    }
}

// A refill may wait for the network: what the program printed before it is
// out first.
TEST(Connection, RefillFlushesStandardOutputFirst) {
    URL url("127.0.0.1");
    Peer peer(url, SOCK_STREAM);
    ASSERT_EQ(::send(peer.fd(), "ab", 2, MSG_NOSIGNAL), 2);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    ASSERT_GE(dup2(ends[1], STDOUT_FILENO), 0);
    std::fputs("held", stdout);
    const int32_t first = url.readByte();
    char out[16] = {};
    const ssize_t outCount = read(ends[0], out, sizeof out);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(ends[0]);
    close(ends[1]);
    EXPECT_EQ('a', first);
    EXPECT_EQ("held", std::string(out, outCount > 0 ? static_cast<size_t>(outCount) : 0));
    EXPECT_EQ('b', url.readByte());
}

TEST(Connection, FailedReceiveReportsAndLeavesTheSocketError) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    URL url("127.0.0.1");
    url.socketHandle = pipeEnds[0];  // not a socket: recv fails
    Capture out({STDOUT_FILENO});
    Capture err({STDERR_FILENO});
    EXPECT_EQ(url.readByte(), -1);
    const std::string errText = err.text();
    EXPECT_EQ(visible(out.text()), visible("\n"));
    EXPECT_TRUE(startsWith(errText, "\nError receiving data: ")) << visible(errText);
    EXPECT_EQ(url.socketError, 0);
    close(pipeEnds[1]);
}

// The run's outcome comes from this record, not from the socket error number:
// the end of the data is no failure, a failed receive is.
TEST(Connection, OnlyAFailedReceiveIsRecorded) {
    URL ended("127.0.0.1");
    Peer peer(ended, SOCK_STREAM);
    ASSERT_EQ(::send(peer.fd(), "a", 1, MSG_NOSIGNAL), 1);
    shutdown(peer.fd(), SHUT_WR);
    EXPECT_EQ(ended.readByte(), 'a');
    EXPECT_EQ(ended.readByte(), -1);
    EXPECT_FALSE(ended.receiveFailed);

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    URL failed("127.0.0.1");
    failed.socketHandle = pipeEnds[0];  // not a socket: recv fails
    Capture out({STDOUT_FILENO});
    Capture err({STDERR_FILENO});
    EXPECT_EQ(failed.readByte(), -1);
    EXPECT_TRUE(failed.receiveFailed);
    close(pipeEnds[1]);
}

}  // namespace
