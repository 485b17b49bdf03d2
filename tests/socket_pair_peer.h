// The test's end of a URL's connection, for the unit tests of the connection
// and of the reading: one end of a local socket pair, with the test playing
// the server.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "net/url.h"

// The most one receive of the URL takes: a packet longer than this is read
// as several.
constexpr size_t kRecordLimit = URL::kReceiveBufferSize;

inline bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The server end of a local socket pair whose other end becomes the socket of
// `url`. serve() writes from a thread, so a full socket buffer cannot stall
// the reading test. Declare it after the URL: it must go first.
class Peer {
public:
    Peer(URL& url, int type) {
        int ends[2] = {-1, -1};
        EXPECT_EQ(socketpair(AF_UNIX, type, 0, ends), 0);
        url.socketHandle = ends[0];
        urlEnd_ = ends[0];
        fd_ = ends[1];
    }
    ~Peer() {
        // A writer whose reader gave up gets an error instead of waiting.
        shutdown(urlEnd_, SHUT_RDWR);
        if (writer_.joinable()) {
            writer_.join();
        }
        close(fd_);
    }

    // Sends data in pieces of `piece` bytes (0: all at once), then ends the
    // stream. On a packet pair every send is one recv for the reader; pieces
    // longer than the URL's buffer go as several packets, just as the reader
    // would take such a piece off a stream.
    void serve(std::string data, size_t piece, bool packets) {
        writer_ = std::thread([this, data, piece, packets] {
            for (size_t at = 0; at < data.size();) {
                size_t length = piece == 0 ? data.size() - at : std::min(piece, data.size() - at);
                if (packets) {
                    length = std::min(length, kRecordLimit);
                }
                const ssize_t sent = ::send(fd_, data.data() + at, length, MSG_NOSIGNAL);
                if (sent <= 0) {
                    break;
                }
                at += static_cast<size_t>(sent);
            }
            shutdown(fd_, SHUT_WR);
        });
    }

    // What the URL sent, up to the end of its stream.
    std::string receiveAll(size_t chunk = 4096) {
        std::string data;
        std::vector<char> buffer(chunk);
        ssize_t n;
        while ((n = ::recv(fd_, buffer.data(), buffer.size(), 0)) > 0) {
            data.append(buffer.data(), static_cast<size_t>(n));
        }
        return data;
    }
    // Ends the URL's side for writing, so that receiveAll() sees the end.
    void endUrlOutput() { shutdown(urlEnd_, SHUT_WR); }
    int fd() const { return fd_; }

private:
    int urlEnd_ = -1;
    int fd_ = -1;
    std::thread writer_;
};
