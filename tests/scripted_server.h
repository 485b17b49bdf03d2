// A loopback HTTP peer that answers with scripted bytes.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"

struct Piece {
    std::string bytes;
    int pauseMs = 0;  // waited before these bytes go out; a wait ends when the server stops
};

// What the server does on one connection, after it has read the request.
struct Script {
    std::vector<Piece> pieces;
    enum class Ending { Close, Reset } ending = Ending::Close;
};

// Listens on 127.0.0.1 (or [::1]) on an ephemeral port and serves one script per
// connection, in order. For each it records the request bytes up to the empty
// line that ends the header, then sends the pieces and closes (or resets).
// Every wait is bounded, so a test never hangs on it.
class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<Script> scripts);
    // One connection answered with `response` in one piece.
    explicit ScriptedServer(const std::string& response);
    // The same on the loopback address of `family`, at `port` unless that is
    // 0. Throws std::runtime_error when it cannot listen there.
    ScriptedServer(std::vector<Script> scripts, Loopback family, int port = 0);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const;
    // The requests received so far, one per connection.
    std::vector<std::string> requests();

private:
    void serve();

    std::vector<Script> scripts_;
    Loopback family_ = Loopback::kIpv4;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};
