/*
 * Serves one block of seeded random bytes over HTTP on the loopback address and breaks off many of
 * its answers at seeded places. The constructor starts a thread that runs serve, which takes
 * connections one at a time and hands each to answer; that builds a full, range or error response,
 * picks the cut, records it and then sends. The test's thread shares only the record list, under
 * mutex_, and stopping_, which ends the loop.
 */
#include "cutting_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "loopback.h"
#include "served_file.h"

namespace {

// Short, so that the loop that waits for connections sees stopping_ soon.
constexpr int kAcceptWaitMs = 50;
// Connections are handled in turn, so time spent waiting for one client delays the next.
constexpr int kRequestTimeoutMs = 20000;
constexpr int kSendTimeoutMs = 20000;
// One connection in kChoiceSpan is answered whole, one is cut in the header,
// the rest in the body.
constexpr unsigned kChoiceSpan = 5;
// The choices 2, 3 and 4 have no name of their own: they are the body cuts.
constexpr unsigned kWholeChoice = 0;
constexpr unsigned kHeaderChoice = 1;
// A seed of its own for the choices, so they do not repeat the file's bytes.
constexpr unsigned long long kChoiceSeedMix = 0x9E3779B97F4A7C15ULL;

}  // namespace

CuttingServer::CuttingServer(unsigned long long seed, size_t fileSize)
    : content_(randomBytes(fileSize, seed)), choices_(seed ^ kChoiceSeedMix) {
    // Before the thread starts, because serve uses the listener at once.
    listener_ = listenOnLoopback(&port_);
    thread_ = std::thread(&CuttingServer::serve, this);
}

// The listener is closed only after the join, as serve may still be polling it.
CuttingServer::~CuttingServer() {
    stopping_ = true;
    thread_.join();
    close(listener_);
}

std::string CuttingServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Returns a copy, since the server's thread may append at any time.
std::vector<CuttingServer::Connection> CuttingServer::connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

void CuttingServer::serve() {
    while (!stopping_) {
        if (!waitForSocket(listener_, POLLIN, stopping_, kAcceptWaitMs)) {
            continue;
        }
        int client = accept(listener_, nullptr, nullptr);
        if (client < 0) {
            continue;
        }
        Connection connection;
        connection.request = receiveRequestHeader(client, stopping_, kRequestTimeoutMs);
        answer(client, connection);
    }
}

void CuttingServer::answer(int client, Connection& connection) {
    const size_t size = content_.size();
    const std::string total = std::to_string(size);
    connection.rangeStart = rangeStart(connection.request);
    std::string header;
    size_t bodyStart = 0;
    bool cuttable = true;
    if (connection.rangeStart == kNoRange) {
        header = "HTTP/1.1 200 OK\r\nContent-Length: " + total + "\r\nAccept-Ranges: bytes\r\n\r\n";
    } else if (connection.rangeStart == kOtherRange) {
        header = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        // Starting at the end leaves a body of length 0, so only the header is sent.
        bodyStart = size;
        cuttable = false;
    } else if (static_cast<unsigned long long>(connection.rangeStart) >= size) {
        header = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + total +
                 "\r\nContent-Length: 0\r\n\r\n";
        bodyStart = size;
        cuttable = false;
    } else {
        bodyStart = static_cast<size_t>(connection.rangeStart);
        // The last position is inclusive: of 100 bytes from 40 on, the range is 40-99/100 and the
        // length 60.
        header = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                 std::to_string(bodyStart) + "-" + std::to_string(size - 1) + "/" + total +
                 "\r\nContent-Length: " + std::to_string(size - bodyStart) + "\r\n\r\n";
    }
    const size_t bodyLength = size - bodyStart;
    connection.responseLength = header.size() + bodyLength;
    connection.cutOffset = connection.responseLength;
    if (cuttable) {
        unsigned choice = static_cast<unsigned>(choices_() % kChoiceSpan);
        if (choice == kHeaderChoice) {
            connection.cut = Cut::MidHeader;
            // At most one byte short of the whole header; 0 sends nothing at all.
            connection.cutOffset = static_cast<size_t>(choices_() % header.size());
        } else if (choice != kWholeChoice) {
            connection.cut = Cut::MidBody;
            // With a header of 100 bytes and a body of 50 this gives 100 to 149; 100 is a full
            // header without any body.
            connection.cutOffset = header.size() + static_cast<size_t>(choices_() % bodyLength);
        }
        connection.reset = connection.cut != Cut::None && choices_() % 2 == 1;
    }
    {
        // Recorded before the client can see the end of the answer, so a test
        // that waits for the client finds it.
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.push_back(connection);
    }
    size_t headerPart = std::min(connection.cutOffset, header.size());
    sendAllBytes(client, header.data(), headerPart, stopping_, kSendTimeoutMs);
    if (connection.cutOffset > header.size()) {
        sendAllBytes(client, content_.data() + bodyStart, connection.cutOffset - header.size(),
                     stopping_, kSendTimeoutMs);
    }
    if (connection.reset) {
        // Lingering for zero seconds makes close reset the connection and drop unsent data, so the
        // client may get fewer bytes than cutOffset.
        linger hard = {1, 0};
        setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    close(client);
}
