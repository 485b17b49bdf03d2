// TLS for the end-to-end tests: the test CA that tests/make_test_ca.sh makes
// once per build directory (the CTest fixture test_ca runs it before the
// tests), and a
// scripted TLS server of the tests' own in Python's ssl
// (tests/tls_server.py) for what stock servers do not do: an end without the
// TLS close, a record cut in the middle, each kind of bad certificate.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "program.h"

// A file of the test CA's folder: "ca.pem", "good.pem", "good.key"... (the
// list is in tests/make_test_ca.sh).
inline std::string testCaFile(const std::string& name) {
    return std::string(FETCHWICK_TEST_CA_DIR) + "/" + name;
}
// The environment entry that has the program trust the test CA alone.
inline std::string trustTestCa() {
    return "SSL_CERT_FILE=" + testCaFile("ca.pem");
}
// ChildSetup with that entry.
inline ChildSetup trustingTestCa() {
    ChildSetup setup;
    setup.environment = {trustTestCa()};
    return setup;
}

// Serves every connection on 127.0.0.1:port() (and [::1]:port() where the
// system has it, for `localhost`) with the chain `certName` of
// the test CA's folder ("good", "expired"...): the handshake, the request up
// to its empty line, `response`, then `end`. `options` are those of
// tests/tls_server.py: "tls1.1" for a server of TLS 1.0 and 1.1 only, "aia"
// for a leaf issued by certName that names its issuer by an AIA URL.
class TlsServer {
public:
    enum class End {
        kCloseNotify,  // the TLS close, then the socket's
        kNoClose,      // the socket closed without the TLS close
        kCutRecord,    // the last 100 bytes of response in a record cut in half
        kStall,        // nothing more, the connection held open
        // Records the server writes itself (TLS 1.2):
        kEmptyRecords,  // empty records mid-body, one alone in its packet
        kAlertClose,    // all but the last 100 bytes, user_canceled, the TLS close
        kCloseMore,     // the TLS close, a record of data and plain bytes in one packet
    };

    TlsServer(const std::string& certName, const std::string& response, End end = End::kCloseNotify,
              const std::vector<std::string>& options = {});
    ~TlsServer();

    int port() const { return port_; }
    // "https://" host ":PORT" path.
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const;
    // The requests received, as bytes, one after the other.
    std::string requests() const;
    // One line per connection: "ok", or "failed: " and the reason.
    std::string handshakes() const;
    // The request lines that reached the listener of the "aia" option's URL.
    std::string aiaRequests() const;

private:
    TempDir dir_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};
