/*
 * Plays prepared responses to real socket clients from a background thread, one script per
 * accepted connection. The constructors open the listening socket and then start the thread in
 * serve, which reads each request, records it and sends the script's pieces. The test's thread
 * shares the request list with it under mutex_ and ends it through the atomic stopping_, which is
 * also passed to the waits.
 */
#include "scripted_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "loopback.h"

namespace {

constexpr int kRequestTimeoutMs = 20000;
constexpr int kSendTimeoutMs = 20000;
constexpr int kAcceptTimeoutMs = 60000;
constexpr int kListenBacklog = 8;
// How often a pause looks whether the server is stopping.
constexpr int kTickMs = 20;

// Waits ms milliseconds, a tick at a time; false as soon as the client has
// closed its side or gone (a stalled script ends there, so that the next
// connection is served at once) or the server is stopping.
bool clientStaysFor(int client, int ms, const std::atomic<bool>& stopping) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (stopping) {
            return false;
        }
        pollfd waiter = {client, POLLIN, 0};
        const int tick = static_cast<int>(
            std::min<long long>(kTickMs, std::chrono::duration_cast<std::chrono::milliseconds>(
                                             end - std::chrono::steady_clock::now())
                                             .count()));
        // The end can pass between the loop's test and the computation of tick. A negative timeout
        // would make poll wait without limit, so it is raised to 0.
        if (poll(&waiter, 1, tick < 0 ? 0 : tick) > 0) {
            char byte;
            // MSG_PEEK leaves the byte unread, so poll would report it again at once; the sleep
            // below keeps that from becoming a busy loop. A result of 0 means the client closed
            // its side.
            if (recv(client, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
                return false;
            }
            // Bytes past the request: wait out the pause without reading.
            std::this_thread::sleep_for(std::chrono::milliseconds(tick < 0 ? 0 : tick));
        }
    }
    return true;
}

}  // namespace

ScriptedServer::ScriptedServer(std::vector<Script> scripts) : scripts_(std::move(scripts)) {
    listener_ = listenOnLoopback(&port_);
    // The thread starts last, because serve uses listener_ straight away.
    thread_ = std::thread(&ScriptedServer::serve, this);
}

ScriptedServer::ScriptedServer(std::vector<Script> scripts, Loopback family, int port)
    : scripts_(std::move(scripts)), family_(family), port_(port) {
    listener_ = bindLoopback(family, &port_, true, kListenBacklog);
    if (listener_ < 0) {
        // No thread runs yet at this point, so the throw leaves nothing to join.
        throw std::runtime_error(std::string("cannot listen on ") + loopbackUrlHost(family));
    }
    thread_ = std::thread(&ScriptedServer::serve, this);
}

ScriptedServer::ScriptedServer(const std::string& response)
    : ScriptedServer(std::vector<Script>{Script{{Piece{response}}}}) {}

ScriptedServer::~ScriptedServer() {
    // The flag ends the thread's waits so that join returns soon. The listener is closed only
    // afterwards, as serve may still be polling or accepting on it.
    stopping_ = true;
    thread_.join();
    close(listener_);
}

std::string ScriptedServer::url(const std::string& path) const {
    return std::string("http://") + loopbackUrlHost(family_) + ":" + std::to_string(port_) + path;
}

// Returns a copy made under the lock, since serve may append while the caller reads.
std::vector<std::string> ScriptedServer::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void ScriptedServer::serve() {
    for (const Script& script : scripts_) {
        if (!waitForSocket(listener_, POLLIN, stopping_, kAcceptTimeoutMs)) {
            return;
        }
        int client = accept(listener_, nullptr, nullptr);
        if (client < 0) {
            return;
        }
        std::string request = receiveRequestHeader(client, stopping_, kRequestTimeoutMs);
        {
            // Recorded before any piece goes out, so a client that has seen the response finds its
            // request in requests().
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
        }
        for (const Piece& piece : script.pieces) {
            // A client that leaves during a pause loses the remaining pieces, but the ending below
            // still applies.
            if (piece.pauseMs > 0 && !clientStaysFor(client, piece.pauseMs, stopping_)) {
                break;
            }
            sendAllBytes(client, piece.bytes.data(), piece.bytes.size(), stopping_, kSendTimeoutMs);
        }
        if (script.ending == Script::Ending::Reset) {
            // Lingering switched on with a time of 0 makes close send a reset instead of an
            // orderly end, so it must be set before close.
            linger hard = {1, 0};
            setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        close(client);
    }
}
