// A loopback HTTP server that serves one random file and cuts most
// connections short, as a bad network would.
#pragma once

#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Listens on 127.0.0.1 on an ephemeral port and answers every connection with
// the one file it holds (content()), whatever the path:
//   no Range line:              200 with Content-Length and the whole file;
//   "Range: bytes=N-", N < size: 206 with "Content-Range: bytes N-LAST/SIZE"
//                               and the file from N on;
//   N at or past the end:       416 with "Content-Range: bytes */SIZE", whole;
//   any other Range value:      400, whole.
// The 200 and 206 answers are cut on four connections in five, at an offset
// chosen at random: in the header (from before its first byte to just before
// the last byte of its empty line) on one cut in four, else in the body (from
// its first byte to just before its last). A cut ends with a clean close or
// with a reset (SO_LINGER 0, which also drops whatever the socket had not sent
// yet). On the other connections the whole answer goes out, followed by a
// clean close. The file and every choice, connection after connection, follow
// from the seed alone. Every wait is bounded, so a test never hangs on it.
class CuttingServer {
public:
    enum class Cut {
        None,       // the whole answer, then a clean close
        MidHeader,  // cut inside the header block
        MidBody,    // cut inside the body: the header went out whole
    };
    struct Connection {
        std::string request;  // the request bytes up to the empty line
        // N of "Range: bytes=N-"; -1 without a Range line, -2 for another value.
        long long rangeStart = -1;
        Cut cut = Cut::None;
        bool reset = false;         // ended with a reset rather than a clean close
        size_t responseLength = 0;  // bytes of the whole answer
        size_t cutOffset = 0;       // bytes handed to the socket before the end
    };

    CuttingServer(unsigned long long seed, size_t fileSize);
    ~CuttingServer();
    CuttingServer(const CuttingServer&) = delete;
    CuttingServer& operator=(const CuttingServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const;
    const std::string& content() const { return content_; }
    // The connections served so far, in order.
    std::vector<Connection> connections();

private:
    void serve();
    void answer(int client, Connection& connection);

    std::string content_;
    std::mt19937_64 choices_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<Connection> connections_;
    std::thread thread_;
};
