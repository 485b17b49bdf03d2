#include "scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace {

constexpr int kTickMs = 50;
constexpr int kRequestTimeoutMs = 20000;
constexpr int kAcceptTimeoutMs = 60000;

// Waits until fd is readable, a tick at a time while not stopping.
bool waitReadable(int fd, const std::atomic<bool>& stopping, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs && !stopping; waited += kTickMs) {
        pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, kTickMs) > 0) {
            return true;
        }
    }
    return false;
}

bool headerEnded(const std::string& request) {
    return request.find("\n\n") != std::string::npos ||
           request.find("\r\n\r\n") != std::string::npos;
}

void sendAllBytes(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;  // the client went away; the test judges what it saw
        }
        sent += static_cast<size_t>(n);
    }
}

}  // namespace

ScriptedServer::ScriptedServer(std::vector<Script> scripts) : scripts_(std::move(scripts)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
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
        if (!waitReadable(listener_, stopping_, kAcceptTimeoutMs)) {
            return;
        }
        int client = accept(listener_, nullptr, nullptr);
        if (client < 0) {
            return;
        }
        std::string request;
        while (!headerEnded(request) && waitReadable(client, stopping_, kRequestTimeoutMs)) {
            char buffer[4096];
            ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            request.append(buffer, static_cast<size_t>(n));
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
        }
        for (const Piece& piece : script.pieces) {
            if (piece.pauseMs > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(piece.pauseMs));
            }
            sendAllBytes(client, piece.bytes);
        }
        if (script.ending == Script::Ending::Reset) {
            linger hard = {1, 0};
            setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        close(client);
    }
}
