/*
 * Runs a Python TLS server as a child process that answers with a response chosen by the caller.
 * The constructor writes the response to a file, then hands startOnFreePort the steps to launch
 * the script and to tell when it is up. From then on the two sides share only the directory: the
 * accessors read files there by name.
 */
#include "tls_peer.h"

#include "real_peer.h"

TlsServer::TlsServer(const std::string& certName, const std::string& response, End end,
                     const std::vector<std::string>& options) {
    const std::string responseFile = dir_.file("response");
    writeFile(responseFile, response);
    // Any End value not named here falls through to "cut_record", so a new one needs its own
    // branch.
    const std::string endWord = end == End::kCloseNotify    ? "close_notify"
                                : end == End::kNoClose      ? "no_close"
                                : end == End::kStall        ? "stall"
                                : end == End::kEmptyRecords ? "empty_records"
                                : end == End::kAlertClose   ? "alert_close"
                                : end == End::kCloseMore    ? "close_more"
                                                            : "cut_record";
    const std::string python = findProgram("python3");
    auto start = [&](int port) {
        std::vector<std::string> command = {python,
                                            std::string(FETCHWICK_TESTS_DIR) + "/tls_server.py",
                                            std::to_string(port),
                                            testCaFile(certName + ".pem"),
                                            testCaFile(certName + ".key"),
                                            responseFile,
                                            endWord,
                                            dir_.path()};
        // Options follow the eight fixed words, whose positions therefore stay the same.
        command.insert(command.end(), options.begin(), options.end());
        return startLogged(command, dir_.file("console.log"));
    };
    auto ready = [&](ChildProcess& process) {
        // The whole text must match: for process 4242 only "4242\n" counts, not a half-written
        // number or another process's PID.
        return readFile(dir_.file("ready")) == std::to_string(process.pid()) + "\n";
    };
    auto logs = [&] { return readFile(dir_.file("console.log")); };
    process_ = startOnFreePort("tls_server.py", port_, start, ready, logs);
}

TlsServer::~TlsServer() {
    // Runs before any member is destroyed, so the child is released while dir_ still exists.
    process_.reset();
}

std::string TlsServer::url(const std::string& path, const std::string& host) const {
    return "https://" + host + ":" + std::to_string(port_) + path;
}

std::string TlsServer::requests() const {
    return readFile(dir_.file("requests"));
}

std::string TlsServer::handshakes() const {
    return readFile(dir_.file("handshakes"));
}

std::string TlsServer::aiaRequests() const {
    return readFile(dir_.file("aia"));
}
