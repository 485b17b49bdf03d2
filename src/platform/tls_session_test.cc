// The TLS sessions of the platform layer, through socket.h and tls.h alone,
// against the scripted TLS server that tests/session_server.sh starts for
// this test (every connection: a short response, then the TLS close; what
// the client sends after that close is noted by the server). SSL_CERT_FILE
// names the test CA.
// socket.h comes before the headers that may bring the system's, whose
// AF_INET macros would hide its constants.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/socket.h"
#include "platform/tls.h"

namespace {

using namespace platform;

constexpr int32_t kWaitMs = 20000;
constexpr int32_t kIdleSeconds = 20;
constexpr int kNoteTries = 200;
const std::string kResponse = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

std::string serverFile(const std::string& name) {
    std::ifstream in(std::string(FETCHWICK_SESSION_SERVER_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A blocking connection to the server, or -1.
int32_t connectToServer() {
    const int port = std::stoi(serverFile("port"));
    Address addresses[kMaxAddresses];
    if (resolve("127.0.0.1", false, kWaitMs, addresses, kMaxAddresses) < 1) {
        return -1;
    }
    const int32_t handle = platform::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (handle < 0) {
        return -1;
    }
    int32_t error = 0;
    const int32_t started = connect_start(handle, addresses[0], bswap(static_cast<uint16_t>(port)));
    if (started < 0 ||
        (started == 1 && (connect_wait(&handle, 1, kWaitMs, &error) != 0 || error != 0)) ||
        set_idle_limit(handle, kIdleSeconds) != 0) {
        soclose(handle);
        return -1;
    }
    return handle;
}

bool sendText(int32_t handle, const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const int32_t sent =
            platform::send(handle, text.data() + at, static_cast<int32_t>(text.size() - at), 0);
        if (sent <= 0) {
            return false;
        }
        at += static_cast<size_t>(sent);
    }
    return true;
}

// What the connection receives up to the end of its data.
std::string receiveAll(int32_t handle) {
    std::string received;
    char buffer[512];
    for (;;) {
        const int32_t got = platform::recv(handle, buffer, sizeof buffer, 0);
        if (got <= 0) {
            EXPECT_EQ(0, got) << "error " << sock_errno();
            return received;
        }
        received.append(buffer, static_cast<size_t>(got));
    }
}

std::string request(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

// Two sessions live at once, each on its own connection (a third then fails
// on its own): one that has ended
// (the server's TLS close) refuses every later send and receives nothing
// more, without touching the other, which still carries its request and
// response. Nothing of either goes out plain: after its close the server
// sees one TLS record (our close_notify), never the refused bytes.
TEST(TlsSession, EachConnectionHasItsOwnSession) {
    const int32_t first = connectToServer();
    ASSERT_GE(first, 0);
    ASSERT_EQ(0, tls_start(first, "localhost")) << tls_error_text();
    const int32_t second = connectToServer();
    ASSERT_GE(second, 0);
    ASSERT_EQ(0, tls_start(second, "localhost")) << tls_error_text();
    EXPECT_TRUE(tls_active(first));
    EXPECT_TRUE(tls_active(second));
    // A session is never replaced while its connection lasts.
    EXPECT_EQ(-1, tls_start(first, "localhost"));

    ASSERT_TRUE(sendText(first, request("/first")));
    EXPECT_EQ(kResponse, receiveAll(first));
    const std::string probe = "GET /plain HTTP/1.1\r\n\r\n";
    EXPECT_EQ(-1, platform::send(first, probe.data(), static_cast<int32_t>(probe.size()), 0));
    EXPECT_EQ(kTlsEnded, sock_errno());
    EXPECT_STREQ("the TLS session has ended", tls_describe(sock_errno()));
    char byte;
    EXPECT_EQ(0, platform::recv(first, &byte, 1, 0));
    EXPECT_TRUE(tls_active(first));

    ASSERT_TRUE(sendText(second, request("/second")));
    EXPECT_EQ(kResponse, receiveAll(second));
    EXPECT_EQ(0, soclose(first));
    EXPECT_EQ(0, soclose(second));
    EXPECT_FALSE(tls_active(first));
    EXPECT_FALSE(tls_active(second));

    // A session that failed (a receive that ran into the idle limit before
    // any request) refuses to send too, and its connection stays silent: the
    // server, still waiting for the request, gets nothing, plain or not.
    const int32_t third = connectToServer();
    ASSERT_GE(third, 0);
    ASSERT_EQ(0, tls_start(third, "localhost")) << tls_error_text();
    ASSERT_EQ(0, set_idle_limit(third, 1));
    EXPECT_EQ(-1, platform::recv(third, &byte, 1, 0));
    EXPECT_EQ(timed_out_error(), sock_errno());
    EXPECT_EQ(-1, platform::send(third, probe.data(), static_cast<int32_t>(probe.size()), 0));
    EXPECT_EQ(kTlsFailed, sock_errno());
    EXPECT_EQ(0, platform::recv(third, &byte, 1, 0));
    EXPECT_EQ(0, soclose(third));

    std::string after;
    const std::string closes = "records 1\nrecords 1\n";
    for (int tries = 0; tries < kNoteTries && after.size() < closes.size(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        after = serverFile("after_close");
    }
    // One record on each of the first two connections: our close_notify
    // (the third, whose session failed, sent none).
    EXPECT_EQ(closes, after.substr(0, closes.size()));
    EXPECT_EQ(request("/first") + request("/second"), serverFile("requests"));
}

}  // namespace
