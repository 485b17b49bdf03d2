// A download cut part-way from a real server, whose file is then replaced by
// another of the same size: the resume sends the validator the first answer
// gave as If-Range, and is refused with the local file untouched; with the
// file not replaced it completes byte-identical. The same for the run again
// on a complete file. nginx, Apache and lighttpd in their stock settings,
// and nginx and Apache over https with the test CA trusted.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "driver/exit_codes.h"
#include "program.h"
#include "stock_servers.h"
#include "tls_peer.h"

namespace {

constexpr long long kFileSize = 512 * 1024 + 77;
constexpr long long kPartialSize = 123456;
constexpr unsigned long long kFirstSeed = 51;
constexpr unsigned long long kSecondSeed = 52;
// The server's file's times: the first version, and the one that replaces
// it an hour later.
constexpr time_t kFirstTime = 1700000000;
constexpr time_t kSecondTime = kFirstTime + 3600;

const std::string kChanged = "Error: the file on the server changed since the download began\n";

// One server of either kind, as the test needs it.
struct Server {
    std::unique_ptr<Nginx> nginx;
    std::unique_ptr<StockServer> stock;
    std::string docRoot() const { return nginx ? nginx->docRoot() : stock->docRoot(); }
    std::string hostPort() const { return nginx ? nginx->hostPort() : stock->hostPort(); }
};

struct ServerRow {
    const char* name;
    Server (*start)();
    bool tls;
    // The server learns of a change to its file some time after it (lighttpd
    // through inotify, between its requests): until it shows the new
    // validator, the old one goes with the new bytes.
    bool learnsLate = false;
};

void PrintTo(const ServerRow& row, std::ostream* out) {
    *out << row.name;
}

template <typename Peer>
Server stock() {
    return Server{nullptr, std::make_unique<Peer>()};
}
Server nginx() {
    return Server{std::make_unique<Nginx>(), nullptr};
}
Server nginxTls() {
    return Server{std::make_unique<Nginx>("good"), nullptr};
}
Server apacheTls() {
    return Server{nullptr, std::make_unique<Apache>("good")};
}

const ServerRow kServers[] = {
    {"Nginx", nginx, false},
    {"NginxTls", nginxTls, true},
    {"Apache", stock<Apache>, false},
    {"ApacheTls", apacheTls, true},
    {"Lighttpd", stock<Lighttpd>, false, true},
};

class ChangedFile : public ::testing::TestWithParam<ServerRow> {
protected:
    void SetUp() override {
        if (GetParam().tls && !kTlsProgram) {
            GTEST_SKIP() << "the program under test has no TLS (tls_tests checks its refusal)";
        }
        const std::string why = noValidatorsIn(work.path());
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        server = GetParam().start();
        first = randomBytes(kFileSize, kFirstSeed);
        serve(first, kFirstTime);
    }
    // The server's file, in place (the same inode), with its modification
    // time: the validators of these servers are made of it.
    void serve(const std::string& content, time_t modified) {
        const std::string before = GetParam().learnsLate ? servedTag() : "";
        const std::string path = server.docRoot() + "/file.bin";
        writeFile(path, content);
        const struct timespec times[2] = {{modified, 0}, {modified, 0}};
        ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
        // A user replaces a file long before the next run; the test waits
        // until the server has seen it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (GetParam().learnsLate && servedTag() == before &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // The ETag of the server's answer to a HEAD of the file, over http.
    std::string servedTag() const {
        const int peer = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(server.stock->port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string answer;
        const std::string head = "HEAD /file.bin HTTP/1.1\r\nHost: " + server.hostPort() +
                                 "\r\nConnection: close\r\n\r\n";
        if (connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            send(peer, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size())) {
            char buffer[4096];
            ssize_t got;
            while ((got = recv(peer, buffer, sizeof buffer, 0)) > 0) {
                answer.append(buffer, static_cast<size_t>(got));
            }
        }
        close(peer);
        const size_t at = answer.find("\r\nETag: ");
        return at == std::string::npos ? ""
                                       : answer.substr(at + 8, answer.find('\r', at + 2) - at - 8);
    }
    // A run on the file, the local file holding what it holds; checks the
    // console up to the request echo, which resumeLines gives for the local
    // file, and returns the rest after the header echo.
    Transcript fetch() {
        const long long existing = std::max(0LL, fileSize(local()));
        const RequestEcho request{server.hostPort(),
                                  "/file.bin",
                                  existing > 0 ? resumeLines(local(), existing) : "",
                                  "",
                                  "",
                                  "",
                                  GetParam().tls ? "https" : "http"};
        result = runFetchwick({urlWith("", server.hostPort(), "/file.bin", request.scheme)},
                              work.path(), trustingTestCa());
        EXPECT_EQ("", result.err);
        return afterEcho(request, result);
    }
    std::string local() const { return work.file("file.bin"); }

    Server server;
    std::string first;
    TempDir work;
    ProgramResult result;
};

TEST_P(ChangedFile, CutDownloadResumesOnlyTheSameVersion) {
    fetch();
    ASSERT_EQ(kExitSuccess, result.exitCode);
    const std::string validator = validatorOf(local());
    ASSERT_EQ('"', validator.empty() ? '\0' : validator[0]) << "a strong tag: " << validator;
    // Cut part-way: the file keeps its validator.
    ASSERT_EQ(0, truncate(local().c_str(), kPartialSize));

    serve(randomBytes(kFileSize, kSecondSeed), kSecondTime);
    Transcript transcript = fetch();
    EXPECT_EQ("HTTP/1.1 200 OK", statusLine(transcript.header));
    EXPECT_EQ(visible(kChanged), visible(transcript.rest));
    EXPECT_EQ(kExitTransferFailed, result.exitCode);
    EXPECT_TRUE(sameBytes(first.substr(0, kPartialSize), readFile(local())));
    EXPECT_EQ(validator, validatorOf(local()));

    serve(first, kFirstTime);
    transcript = fetch();
    EXPECT_EQ("HTTP/1.1 206 Partial Content", statusLine(transcript.header));
    EXPECT_EQ(kExitSuccess, result.exitCode);
    EXPECT_TRUE(sameBytes(first, readFile(local())));
    EXPECT_EQ(validator, validatorOf(local()));
}

TEST_P(ChangedFile, RunAgainOnTheCompleteFileTellsAChange) {
    fetch();
    ASSERT_EQ(kExitSuccess, result.exitCode);

    // After a 416 without a length (Apache's), the last byte is asked for
    // first, with the same If-Range.
    Transcript transcript = fetch();
    const std::string complete = "Nothing to resume: the file is already complete\n";
    EXPECT_TRUE(transcript.rest.size() >= complete.size() &&
                transcript.rest.compare(transcript.rest.size() - complete.size(), complete.size(),
                                        complete) == 0)
        << visible(transcript.rest);
    EXPECT_EQ(kExitSuccess, result.exitCode);

    serve(randomBytes(kFileSize, kSecondSeed), kSecondTime);
    transcript = fetch();
    EXPECT_EQ("HTTP/1.1 200 OK", statusLine(transcript.header));
    EXPECT_EQ(visible(kChanged), visible(transcript.rest));
    EXPECT_EQ(kExitTransferFailed, result.exitCode);
    EXPECT_TRUE(sameBytes(first, readFile(local())));
}

INSTANTIATE_TEST_SUITE_P(Servers, ChangedFile, ::testing::ValuesIn(kServers),
                         [](const ::testing::TestParamInfo<ServerRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
