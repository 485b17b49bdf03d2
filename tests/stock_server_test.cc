// Downloads from the servers and proxies of stock_servers.h, each started by
// the test on 127.0.0.1, and from Apache and nginx over TLS with the test
// CA's certificate (trusted through SSL_CERT_FILE): a fresh download, a
// resume from a prefix, the run again on a complete file, and a missing file,
// for every peer of one table;
// wrong credentials where the peer checks them; and, from Apache, a CGI
// answer without a length. Every run carries credentials, and neither the
// console nor the peer's log may show the password or its encoding. The
// console is compared byte for byte but for the response header lines, whose
// values the peer chooses and which are looked up by name; error pages that
// carry a date or a host name (squid's 407) only by their first line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "driver/exit_codes.h"
#include "program.h"
#include "stock_servers.h"
#include "tls_peer.h"

namespace {

// About a megabyte, and not a multiple of the progress cadence.
constexpr long long kFileSize = 1024 * 1024 + 3333;
constexpr long long kPartialSize = 345678;
constexpr unsigned long long kFileSeed = 21;
const std::string kUser = "peeruser";
const std::string kPassword = "P33r-Secret";
const std::string kUserInfo = kUser + ":" + kPassword;
const std::string kWrongUserInfo = kUser + ":Wr0ng-Secret";

// Error pages as fetchwick prints them after the "HTTP Error: " line.
const std::string kApacheNotFound =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" "
    "\"http://www.w3.org/TR/html4/strict.dtd\">\n<html><head>\n<title>404 Not Found</title>\n"
    "</head><body>\n<h1>Not Found</h1>\n<p>The requested URL was not found on this "
    "server.</p>\n</body></html>\n";
std::string lighttpdPage(const std::string& status) {
    return "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD "
           "XHTML 1.0 Transitional//EN\"\n         "
           "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n<html "
           "xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">\n <head>\n  "
           "<title>" +
           status + "</title>\n </head>\n <body>\n  <h1>" + status + "</h1>\n </body>\n</html>\n";
}
const std::string kBusyboxNotFound =
    "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD>\n<BODY><H1>404 Not Found</H1>\nThe "
    "requested URL was not found\n</BODY></HTML>\n";
const std::string kPythonNotFound =
    "<!DOCTYPE HTML>\n<html lang=\"en\">\n    <head>\n        <meta charset=\"utf-8\">\n        "
    "<title>Error response</title>\n    </head>\n    <body>\n        <h1>Error response</h1>\n  "
    "      <p>Error code: 404</p>\n        <p>Message: File not found.</p>\n        <p>Error "
    "code explanation: 404 - Nothing matches the given URI.</p>\n    </body>\n</html>\n";

const std::string kNothingToResume = "Nothing to resume: the file is already complete\n";
const std::string kCouldNotResume = "Could not resume transfer\n";
const std::string kOldVersion = "Server does not support HTTP 1.1\n";

// A peer as a run meets it: the server it connects to, and the nginx behind
// it when that server is a proxy.
// Without a server, the origin is the peer itself.
struct Route {
    std::unique_ptr<Nginx> origin;
    std::unique_ptr<StockServer> server;
    bool forwardProxy = false;  // named by -p, the URL naming the origin
    // Where the files of the row's folder go, when that is not docRoot() and
    // the folder (nginx's /private/ serves its root's files).
    std::string filesDir;

    std::string docRoot() const { return origin ? origin->docRoot() : server->docRoot(); }
    std::string hostPort() const { return server ? server->hostPort() : origin->hostPort(); }
    // Everything the peer logged, once it has stopped; nginx, still running,
    // logs a request when it has finished with it, which may come after the
    // client has read the answer and gone.
    std::string log() {
        if (server) {
            server->stop();
            return server->log();
        }
        return origin->accessLogPast(0);
    }
};

template <typename Server>
Route alone() {
    Route route;
    route.server = std::make_unique<Server>();
    return route;
}

Route apache() {
    Route route;
    auto server = std::make_unique<Apache>();
    server->addUser(kUser, kPassword);
    route.server = std::move(server);
    return route;
}

// The two stock servers with TLS, each with the test CA's good certificate.
Route apacheTls() {
    Route route;
    auto server = std::make_unique<Apache>("good");
    server->addUser(kUser, kPassword);
    route.server = std::move(server);
    return route;
}

Route nginxTls() {
    Route route;
    route.origin = std::make_unique<Nginx>("good", true);
    route.origin->addUser(kUser, kPassword);
    route.filesDir = route.origin->docRoot();
    return route;
}

Route apacheProxy() {
    Route route = apache();
    route.origin = std::make_unique<Nginx>();
    route.forwardProxy = true;
    return route;
}

Route squid() {
    Route route;
    route.origin = std::make_unique<Nginx>();
    route.server = std::make_unique<Squid>(kUser, kPassword);
    route.forwardProxy = true;
    return route;
}

Route bareNode() {
    Route route;
    route.server = std::make_unique<NodeServer>(true);
    return route;
}

Route haproxy() {
    Route route;
    route.origin = std::make_unique<Nginx>();
    route.server = std::make_unique<Haproxy>(route.origin->port());
    return route;
}

// One peer and what it answers. Status lines are the whole first line of the
// header echo; the texts after them are the console after the echo.
struct PeerRow {
    const char* name;
    Route (*start)();
    const char* dir;  // the folder under the server's root that the files are in
    const char* fresh;
    // The resume from a prefix: 206 and the rest, or (without Range support)
    // the whole file, which is refused.
    const char* resumed;
    bool resumes;
    std::string resumeRefusal;
    // The run again on the complete file.
    const char* complete;
    std::string completeRest;
    int completeExit;
    const char* missing;
    std::string missingPage;
    // The status line of wrong credentials, "" where the peer checks none.
    const char* refused;
    bool tls = false;  // an https URL, the test CA trusted
    // Its 416 tells no length: the run again asks for the last byte.
    bool lastByte = false;
};

const PeerRow kPeers[] = {
    {"Apache", apache, "/private", "HTTP/1.1 200 OK", "HTTP/1.1 206 Partial Content", true, "",
     "HTTP/1.1 416 Requested Range Not Satisfiable", kNothingToResume, kExitSuccess,
     "HTTP/1.1 404 Not Found", kApacheNotFound, "HTTP/1.1 401 Unauthorized", false, true},
    {"ApacheTls", apacheTls, "/private", "HTTP/1.1 200 OK", "HTTP/1.1 206 Partial Content", true,
     "", "HTTP/1.1 416 Requested Range Not Satisfiable", kNothingToResume, kExitSuccess,
     "HTTP/1.1 404 Not Found", kApacheNotFound, "HTTP/1.1 401 Unauthorized", true, true},
    {"NginxTls", nginxTls, "/private", "HTTP/1.1 200 OK", "HTTP/1.1 206 Partial Content", true, "",
     "HTTP/1.1 416 Requested Range Not Satisfiable", kNothingToResume, kExitSuccess,
     "HTTP/1.1 404 Not Found", nginxErrorPage("404 Not Found"), "HTTP/1.1 401 Unauthorized", true},
    {"Lighttpd", alone<Lighttpd>, "", "HTTP/1.1 200 OK", "HTTP/1.1 206 Partial Content", true, "",
     "HTTP/1.1 416 Range Not Satisfiable", kNothingToResume, kExitSuccess, "HTTP/1.1 404 Not Found",
     lighttpdPage("404 Not Found"), "", false, true},
    {"Node", alone<NodeServer>, "", "HTTP/1.1 200 OK", "HTTP/1.1 206 Partial Content", true, "",
     "HTTP/1.1 416 Range Not Satisfiable", kNothingToResume, kExitSuccess, "HTTP/1.1 404 Not Found",
     "Not Found\n", ""},
    {"NodeBare416", bareNode, "", "HTTP/1.1 200 OK", "HTTP/1.1 206 Partial Content", true, "",
     "HTTP/1.1 416 Range Not Satisfiable", kNothingToResume, kExitSuccess, "HTTP/1.1 404 Not Found",
     "Not Found\n", "", false, true},
    // busybox answers a range that starts at the end with the whole file.
    {"Busybox", alone<BusyboxHttpd>, "", "HTTP/1.1 200 OK", "HTTP/1.1 206 Partial Content", true,
     "", "HTTP/1.1 200 OK", kNothingToResume, kExitSuccess, "HTTP/1.1 404 Not Found",
     kBusyboxNotFound, ""},
    {"Python", alone<PythonHttpServer>, "", "HTTP/1.0 200 OK", "HTTP/1.0 200 OK", false,
     kOldVersion + kCouldNotResume, "HTTP/1.0 200 OK", kNothingToResume, kExitSuccess,
     "HTTP/1.0 404 File not found", kPythonNotFound, ""},
    {"Squid", squid, "", "HTTP/1.1 200 OK", "HTTP/1.1 206 Partial Content", true, "",
     "HTTP/1.1 416 Requested Range Not Satisfiable", kNothingToResume, kExitSuccess,
     "HTTP/1.1 404 Not Found", nginxErrorPage("404 Not Found"),
     "HTTP/1.1 407 Proxy Authentication Required"},
    {"ApacheProxy", apacheProxy, "", "HTTP/1.1 200 OK", "HTTP/1.1 206 Partial Content", true, "",
     "HTTP/1.1 416 Requested Range Not Satisfiable", kNothingToResume, kExitSuccess,
     "HTTP/1.1 404 Not Found", nginxErrorPage("404 Not Found"),
     "HTTP/1.1 407 Proxy Authentication Required"},
    {"Haproxy", haproxy, "", "HTTP/1.1 200 OK", "HTTP/1.1 206 Partial Content", true, "",
     "HTTP/1.1 416 Requested Range Not Satisfiable", kNothingToResume, kExitSuccess,
     "HTTP/1.1 404 Not Found", nginxErrorPage("404 Not Found"), ""},
};

// gtest names a row by its peer.
void PrintTo(const PeerRow& row, std::ostream* out) {
    *out << row.name;
}

class StockPeer : public ::testing::TestWithParam<PeerRow> {
protected:
    void SetUp() override {
        if (GetParam().tls && !kTlsProgram) {
            GTEST_SKIP() << "the program under test has no TLS (tls_tests checks its refusal)";
        }
        route = GetParam().start();
        content = randomBytes(kFileSize, kFileSeed);
        const std::string dir =
            route.filesDir.empty() ? route.docRoot() + GetParam().dir : route.filesDir;
        if (!fileExists(dir)) {
            ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
        }
        writeFile(dir + "/file.bin", content);
    }
    // Whatever a case showed, the peer's log shows no credentials.
    void TearDown() override {
        if (!route.server && !route.origin) {
            return;  // SetUp failed or skipped, and said why
        }
        const std::string log = route.log();
        // The log that holds no secret does hold the request.
        EXPECT_NE(std::string::npos, log.find(requested)) << log;
        expectNoSecret("the peer's log", log, {kUserInfo, kWrongUserInfo});
    }

    // Runs fetchwick on NAME in the row's folder with userInfo, the file
    // holding the first `existing` bytes of the content; checks the console
    // up to the request echo and that it shows no credentials.
    Transcript fetch(const std::string& name, long long existing,
                     const std::string& userInfo = kUserInfo) {
        const PeerRow& row = GetParam();
        const std::string path = std::string(row.dir) + "/" + name;
        requested = path;
        const std::string range = startFile(work.file(name), content + localTail, existing);
        const std::string scheme = row.tls ? "https" : "http";
        RequestEcho request{route.hostPort(), path, range, userInfo, "", "", scheme};
        std::vector<std::string> args{urlWith(userInfo, route.hostPort(), path, scheme)};
        if (route.forwardProxy) {
            request = RequestEcho{route.origin->hostPort(), path,    range, "",
                                  route.server->hostPort(), userInfo};
            args = {"-p", urlWith(userInfo, route.server->hostPort()),
                    urlWith("", route.origin->hostPort(), path)};
        }
        lastRequest = request;
        result = runFetchwick(args, work.path(), trustingTestCa());
        expectNoSecret("the console", result.out + result.err, {kUserInfo, kWrongUserInfo});
        EXPECT_EQ("", result.err);
        return afterEcho(request, result);
    }
    // The file is as it was before a refused run: the first `existing` bytes,
    // or no file.
    void expectUntouched(long long existing) {
        if (existing > 0) {
            EXPECT_TRUE(sameBytes(content.substr(0, existing), readFile(work.file("file.bin"))));
        } else {
            EXPECT_FALSE(fileExists(work.file("file.bin")));
        }
    }

    // After a run whose 416 told no length: the request for the last byte of
    // a file of `existing` bytes in the transcript's rest (checked), and its
    // answer's header echo.
    Transcript lastByteAnswer(const Transcript& transcript, long long existing) {
        RequestEcho again = lastRequest;
        again.range = rangeLine(existing - 1);
        const std::string whole = requestConsole(again);
        const std::string sent = whole.substr(whole.find("Opening connection"));
        EXPECT_TRUE(startsWith(transcript.rest, sent)) << visible(transcript.rest.substr(0, 2000));
        Transcript answer = splitTranscript(transcript.rest, sent.size());
        EXPECT_TRUE(answer.ok);
        return answer;
    }

    Route route;
    std::string content;
    std::string localTail;  // bytes after the content in the local file
    std::string requested;  // the path of the last run
    RequestEcho lastRequest;
    TempDir work;
    ProgramResult result;
};

TEST_P(StockPeer, FreshDownloadIsByteIdentical) {
    Transcript transcript = fetch("file.bin", 0);
    EXPECT_EQ(GetParam().fresh, statusLine(transcript.header));
    EXPECT_EQ(std::to_string(kFileSize), headerValue(transcript.header, "Content-Length"));
    EXPECT_TRUE(sameBytes(progressLines(kFileSize, kFileSize), withoutRates(transcript.rest)));
    EXPECT_EQ(kExitSuccess, result.exitCode);
    EXPECT_TRUE(sameBytes(content, readFile(work.file("file.bin"))));
}

TEST_P(StockPeer, ResumeFromAPrefix) {
    const PeerRow& row = GetParam();
    Transcript transcript = fetch("file.bin", kPartialSize);
    EXPECT_EQ(row.resumed, statusLine(transcript.header));
    if (row.resumes) {
        const long long rest = kFileSize - kPartialSize;
        EXPECT_EQ("bytes " + std::to_string(kPartialSize) + "-" + std::to_string(kFileSize - 1) +
                      "/" + std::to_string(kFileSize),
                  headerValue(transcript.header, "Content-Range"));
        EXPECT_EQ(std::to_string(rest), headerValue(transcript.header, "Content-Length"));
        EXPECT_TRUE(sameBytes(progressLines(rest, rest), withoutRates(transcript.rest)));
        EXPECT_EQ(kExitSuccess, result.exitCode);
        EXPECT_TRUE(sameBytes(content, readFile(work.file("file.bin"))));
    } else {
        EXPECT_EQ(visible(row.resumeRefusal), visible(transcript.rest));
        EXPECT_EQ(kExitTransferFailed, result.exitCode);
        expectUntouched(kPartialSize);
    }
}

// The way a retry loop uses the program: the same command once more after
// the download is complete.
TEST_P(StockPeer, RunAgainOnTheCompleteFile) {
    const PeerRow& row = GetParam();
    Transcript transcript = fetch("file.bin", kFileSize);
    EXPECT_EQ(row.complete, statusLine(transcript.header));
    if (row.lastByte) {
        const Transcript answer = lastByteAnswer(transcript, kFileSize);
        EXPECT_EQ("HTTP/1.1 206 Partial Content", statusLine(answer.header));
        EXPECT_EQ("bytes " + std::to_string(kFileSize - 1) + "-" + std::to_string(kFileSize - 1) +
                      "/" + std::to_string(kFileSize),
                  headerValue(answer.header, "Content-Range"));
        transcript.rest = answer.rest;
    }
    EXPECT_EQ(visible(row.completeRest), visible(transcript.rest));
    EXPECT_EQ(row.completeExit, result.exitCode);
    expectUntouched(kFileSize);
}

// A local file one byte longer than the server's is no complete file, on
// every peer: the resume is refused and the file stays as it was.
TEST_P(StockPeer, RunOnAFileLongerThanTheServersIsRefused) {
    const PeerRow& row = GetParam();
    localTail = "X";
    Transcript transcript = fetch("file.bin", kFileSize + 1);
    EXPECT_EQ(row.complete, statusLine(transcript.header));
    std::string rest = transcript.rest;
    if (row.lastByte) {
        const Transcript answer = lastByteAnswer(transcript, kFileSize + 1);
        EXPECT_EQ(row.complete, statusLine(answer.header));
        EXPECT_EQ(
            visible("HTTP Error: " + std::string(row.complete).substr(9) + "\n" + kCouldNotResume),
            visible(answer.rest));
    }
    EXPECT_TRUE(
        rest.size() >= kCouldNotResume.size() &&
        rest.compare(rest.size() - kCouldNotResume.size(), std::string::npos, kCouldNotResume) == 0)
        << visible(rest);
    EXPECT_EQ(kExitTransferFailed, result.exitCode);
    EXPECT_TRUE(sameBytes(content + "X", readFile(work.file("file.bin"))));
}

TEST_P(StockPeer, MissingFileIsAnErrorAndLeavesNoFile) {
    const PeerRow& row = GetParam();
    Transcript transcript = fetch("missing.bin", 0);
    EXPECT_EQ(row.missing, statusLine(transcript.header));
    EXPECT_EQ(visible("HTTP Error: " + std::string(row.missing).substr(9) + "\n" + row.missingPage),
              visible(transcript.rest));
    EXPECT_EQ(kExitTransferFailed, result.exitCode);
    EXPECT_FALSE(fileExists(work.file("missing.bin")));
}

// The peers of the table that check the credentials.
class CheckingPeer : public StockPeer {};

std::vector<PeerRow> checkingPeers() {
    std::vector<PeerRow> rows;
    for (const PeerRow& row : kPeers) {
        if (*row.refused != '\0') {
            rows.push_back(row);
        }
    }
    return rows;
}

TEST_P(CheckingPeer, WrongPasswordIsRefused) {
    const PeerRow& row = GetParam();
    Transcript transcript = fetch("file.bin", 0, kWrongUserInfo);
    EXPECT_EQ(row.refused, statusLine(transcript.header));
    EXPECT_TRUE(
        startsWith(transcript.rest, "HTTP Error: " + std::string(row.refused).substr(9) + "\n"));
    EXPECT_EQ(std::string::npos, transcript.rest.find("Progress:"));
    EXPECT_EQ(kExitTransferFailed, result.exitCode);
    EXPECT_FALSE(fileExists(work.file("file.bin")));
}

std::string peerName(const ::testing::TestParamInfo<PeerRow>& info) {
    return info.param.name;
}
INSTANTIATE_TEST_SUITE_P(Peers, StockPeer, ::testing::ValuesIn(kPeers), peerName);
INSTANTIATE_TEST_SUITE_P(Peers, CheckingPeer, ::testing::ValuesIn(checkingPeers()), peerName);

// A CGI script that prints without a length: Apache sends its output chunked,
// and the file holds exactly what the script printed.
TEST(ApacheCgi, OutputWithoutLengthArrivesChunkedAndWhole) {
    Apache apache;
    const std::string content = randomBytes(kFileSize, kFileSeed);
    writeFile(apache.docRoot() + "/printed.bin", content);
    TempDir work;
    const std::string path = "/cgi/stream/printed.bin";
    ProgramResult result = runFetchwick({urlWith("", apache.hostPort(), path)}, work.path());
    Transcript transcript = afterEcho(RequestEcho{apache.hostPort(), path, "", "", "", ""}, result);

    EXPECT_EQ("HTTP/1.1 200 OK", statusLine(transcript.header));
    EXPECT_EQ("chunked", headerValue(transcript.header, "Transfer-Encoding"));
    EXPECT_EQ("", headerValue(transcript.header, "Content-Length"));
    EXPECT_TRUE(sameBytes(progressLines(kFileSize, 0), withoutRates(transcript.rest)));
    EXPECT_EQ("", result.err);
    EXPECT_EQ(kExitSuccess, result.exitCode);
    EXPECT_TRUE(sameBytes(content, readFile(work.file("printed.bin"))));
}

}  // namespace
