#include "scripted_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "loopback.h"

namespace {

constexpr int kRequestTimeoutMs = 20000;
constexpr int kSendTimeoutMs = 20000;
constexpr int kAcceptTimeoutMs = 60000;
constexpr int kPauseTickMs = 10;

}  // namespace

ScriptedServer::ScriptedServer(std::vector<Script> scripts) : scripts_(std::move(scripts)) {
    listener_ = listenOnLoopback(&port_);
    thread_ = std::thread(&ScriptedServer::serve, this);
}

ScriptedServer::ScriptedServer(const std::string& response)
    : ScriptedServer(std::vector<Script>{Script{{Piece{response}}}}) {}

ScriptedServer::~ScriptedServer() {
    stopping_ = true;
    thread_.join();
    close(listener_);
}

std::string ScriptedServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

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
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
        }
        for (const Piece& piece : script.pieces) {
            // A pause ends early once the server is stopping, so that a test
            // done before it does not wait it out.
            for (int waited = 0; waited < piece.pauseMs && !stopping_; waited += kPauseTickMs) {
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(std::min(kPauseTickMs, piece.pauseMs - waited)));
            }
            sendAllBytes(client, piece.bytes.data(), piece.bytes.size(), stopping_, kSendTimeoutMs);
        }
        if (script.ending == Script::Ending::Reset) {
            linger hard = {1, 0};
            setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        close(client);
    }
}
