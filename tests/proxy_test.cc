// Downloads through Debian's tinyproxy from Debian's nginx, both started by
// the test on 127.0.0.1: plain and resumed transfers, the proxy's Basic
// authentication, and the site's Basic authentication behind the proxy. No
// password and no encoded credentials may reach the console or the proxy's
// log, and the proxy's credentials must not reach the site.
#include <gtest/gtest.h>

#include "driver/exit_codes.h"
#include "program.h"
#include "real_peer.h"

namespace {

// 2097157 bytes, five past 2 MiB, so the body does not end on a power-of-two boundary.
constexpr size_t kFileSize = 2 * 1024 * 1024 + 5;
// Must stay below kFileSize: a resume from here leaves 2097157 - 777777 = 1319380 bytes to fetch.
constexpr size_t kPartialSize = 777777;
constexpr unsigned long long kFileSeed = 11;
const std::string kProxyUser = "puser";
const std::string kProxyPassword = "pr0xy-Pass";
const std::string kSiteUser = "suser";
const std::string kSitePassword = "s1te-Secret";

// GoogleTest builds a new fixture for each TEST_F, so each test has its own nginx with its own
// access log, and the rows inside one test share it.
class ProxyPeer : public ::testing::Test {
protected:
    // The console of a GET of path through proxy, up to the end of the
    // request echo.
    std::string sent(const Tinyproxy& proxy, const std::string& proxyUserInfo,
                     const std::string& path, const std::string& range,
                     const std::string& siteUserInfo) {
        // Callers use the result twice: as the prefix the console must begin with, and, by its
        // size, as the offset where splitTranscript starts. It therefore has to match the echo
        // byte for byte.
        return requestConsole(RequestEcho{nginx.hostPort(), path, range, siteUserInfo,
                                          "127.0.0.1:" + std::to_string(proxy.port()),
                                          proxyUserInfo});
    }
    // The URL of path with siteUserInfo in it.
    std::string target(const std::string& siteUserInfo, const std::string& path) {
        return urlWith(siteUserInfo, nginx.hostPort(), path);
    }
    // The access log line nginx wrote for the last request of path, once a
    // line past `logged` bytes of the log is there.
    std::string lastLogLine(const std::string& path, size_t logged) {
        // `logged` has to be the log's size from before the request; taken later, it would already
        // count the line being waited for.
        std::string log = nginx.accessLogPast(logged);
        // The quote before GET and the space after the path make the match exact: "/file.bin" does
        // not find a request for "/private/file.bin". rfind picks the newest match.
        size_t at = log.rfind("\"GET " + path + " ");
        // The result starts at the quoted request, leaving out what precedes it on the line. A
        // last line without LF is returned to its end, as substr cuts the oversized count.
        return at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
    }

    Nginx nginx;
    std::string content = randomBytes(kFileSize, kFileSeed);
    void SetUp() override {
        // content stays in memory as the reference that every downloaded file is compared with.
        writeFile(nginx.docRoot() + "/file.bin", content);
        nginx.addUser(kSiteUser, kSitePassword);
    }
};

TEST_F(ProxyPeer, DownloadAndResumeThroughTheProxyAreByteIdentical) {
    struct Row {
        size_t existing;  // bytes already in the file
        const char* status;
        const char* note;
    };
    static const Row rows[] = {
        {0, "HTTP/1.1 200 OK", "a fresh download"},
        {kPartialSize, "HTTP/1.1 206 Partial Content", "a resume"},
    };
    Tinyproxy proxy;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir work;
        std::string range;
        // With 0 existing bytes no file is made and range stays empty, so no Range line is
        // expected. With 777777 the echo must hold "Range: bytes=777777-", open-ended.
        if (row.existing > 0) {
            writeFile(work.file("file.bin"), content.substr(0, row.existing));
            range = "Range: bytes=" + std::to_string(row.existing) + "-\n";
        }
        ProgramResult result =
            runFetchwick({"-p", proxy.url(), nginx.url("/file.bin")}, work.path());
        std::string expected = sent(proxy, "", "/file.bin", range, "");
        EXPECT_TRUE(startsWith(result.out, expected));
        Transcript transcript = splitTranscript(result.out, expected.size());
        // Fatal, unlike the checks around it: without a split transcript the header and rest below
        // have no meaning.
        ASSERT_TRUE(transcript.ok) << visible(result.out.substr(0, 2000));

        // 2097157 for the fresh row and 1319380 for the resumed one. Content-Length and the
        // progress prints count this part, not the whole file.
        const size_t rest = kFileSize - row.existing;
        EXPECT_EQ(row.status, statusLine(transcript.header));
        // Shows that the response came through the proxy; a program that ignored -p would get the
        // same bytes straight from nginx.
        EXPECT_NE(std::string::npos, headerValue(transcript.header, "Via").find("tinyproxy"));
        EXPECT_EQ(std::to_string(rest), headerValue(transcript.header, "Content-Length"));
        EXPECT_TRUE(sameBytes(progressLines(rest, rest), withoutRates(transcript.rest)));
        EXPECT_EQ("", result.err);
        EXPECT_EQ(kExitSuccess, result.exitCode);
        // Compares the whole file, so a resume must both keep the first 777777 bytes and append
        // the rest at the right place.
        EXPECT_TRUE(sameBytes(content, readFile(work.file("file.bin"))));
    }
    EXPECT_NE(std::string::npos, proxy.log().find("GET " + nginx.url("/file.bin") + " HTTP/1.1"));
}

TEST_F(ProxyPeer, ProxyCredentialsGoToTheProxyAlone) {
    struct Row {
        std::string proxyUserInfo;
        bool passes;
        const char* note;
    };
    // The wrong password ends in byte 0xE9, so a non-ASCII byte also goes through the argument,
    // the echo and the secrecy checks.
    static const Row rows[] = {
        {kProxyUser + ":" + kProxyPassword, true, "the right credentials"},
        {kProxyUser + ":pr0xy-Pa\xE9", false, "a wrong password"},
        {kProxyUser, false, "a user name alone"},
        {"", false, "no credentials"},
    };
    Tinyproxy proxy(kProxyUser, kProxyPassword);
    // Filled before the first run, so each row's output is searched for the credentials of all
    // rows, not just its own.
    std::vector<std::string> secrets;
    for (const Row& row : rows) {
        secrets.push_back(row.proxyUserInfo);
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir work;
        // Taken before the run, so that lastLogLine waits for this row's line.
        const size_t logged = nginx.accessLog().size();
        ProgramResult result =
            runFetchwick({"-p", proxy.url(row.proxyUserInfo), nginx.url("/file.bin")}, work.path());
        std::string expected = sent(proxy, row.proxyUserInfo, "/file.bin", "", "");
        EXPECT_TRUE(startsWith(result.out, expected));
        Transcript transcript = splitTranscript(result.out, expected.size());
        ASSERT_TRUE(transcript.ok) << visible(result.out.substr(0, 2000));
        expectNoSecret("the console", result.out + result.err, secrets);

        if (row.passes) {
            EXPECT_EQ("HTTP/1.1 200 OK", statusLine(transcript.header));
            EXPECT_EQ(kExitSuccess, result.exitCode);
            EXPECT_TRUE(sameBytes(content, readFile(work.file("file.bin"))));
            // The old way sent the proxy's credentials as Authorization,
            // which the proxy passes on to the site.
            EXPECT_NE(
                std::string::npos,
                lastLogLine("/file.bin", logged).find("authorization=\"-\" proxy_authorization"))
                << lastLogLine("/file.bin", logged);
        } else {
            // tinyproxy 1.11 answers missing credentials with 407 and wrong
            // ones with 401; whichever it sends is what must be reported.
            std::string status = statusLine(transcript.header);
            // "HTTP/1.1 401 Unauthorized" gives "401 Unauthorized". Without a space, npos + 1
            // wraps to 0 and the whole line is kept, which the next check then rejects.
            std::string code = status.substr(status.find(' ') + 1);
            EXPECT_TRUE(code.rfind("407 ", 0) == 0 || code.rfind("401 ", 0) == 0) << status;
            if (row.proxyUserInfo.empty()) {
                EXPECT_EQ("HTTP/1.0 407 Proxy Authentication Required", status);
            }
            // The console must repeat the code and reason of the very header it showed, whichever
            // of the two the proxy chose.
            EXPECT_TRUE(startsWith(transcript.rest, "HTTP Error: " + code + "\n"));
            EXPECT_EQ(std::string::npos, transcript.rest.find("Progress:"));
            EXPECT_EQ(kExitTransferFailed, result.exitCode);
            EXPECT_FALSE(fileExists(work.file("file.bin")));
        }
    }
    // Read after the loop, so it covers accepted and refused requests alike.
    expectNoSecret("the proxy's log", proxy.log(), secrets);
}

TEST_F(ProxyPeer, SiteCredentialsPassThroughTheProxyToTheSite) {
    struct Row {
        std::string siteUserInfo;
        bool passes;
        const char* note;
    };
    // The escape \xF6 ends at the "n" because that is no hex digit; a letter from a to f there
    // would be taken into the escape.
    static const Row rows[] = {
        {kSiteUser + ":" + kSitePassword, true, "the right credentials"},
        {kSiteUser + ":s1te-Wr\xF6ng", false, "a wrong password"},
        {"", false, "no credentials"},
    };
    // Right in every row, so a refusal here can only come from the site.
    const std::string proxyUserInfo = kProxyUser + ":" + kProxyPassword;
    Tinyproxy proxy(kProxyUser, kProxyPassword);
    std::vector<std::string> secrets{proxyUserInfo};
    for (const Row& row : rows) {
        secrets.push_back(row.siteUserInfo);
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir work;
        const size_t loggedBefore = nginx.accessLog().size();
        ProgramResult result = runFetchwick(
            {"-p", proxy.url(proxyUserInfo), target(row.siteUserInfo, "/private/file.bin")},
            work.path());
        std::string expected =
            sent(proxy, proxyUserInfo, "/private/file.bin", "", row.siteUserInfo);
        EXPECT_TRUE(startsWith(result.out, expected));
        Transcript transcript = splitTranscript(result.out, expected.size());
        ASSERT_TRUE(transcript.ok) << visible(result.out.substr(0, 2000));
        expectNoSecret("the console", result.out + result.err, secrets);

        // Called for refused rows too, although only the passing row reads the text: waiting for
        // the line here keeps it from arriving late and being taken for the next row's.
        std::string logged = lastLogLine("/private/file.bin", loggedBefore);
        if (row.passes) {
            EXPECT_EQ("HTTP/1.1 200 OK", statusLine(transcript.header));
            EXPECT_EQ(kExitSuccess, result.exitCode);
            EXPECT_TRUE(sameBytes(content, readFile(work.file("file.bin"))));
            EXPECT_NE(std::string::npos,
                      logged.find("authorization=\"Basic " + base64(row.siteUserInfo) + "\""))
                << logged;
        } else {
            EXPECT_EQ("HTTP/1.1 401 Unauthorized", statusLine(transcript.header));
            // Compares all that follows the header, so a progress print or any text after the
            // error page would fail. Both sides go through visible() to keep a mismatch readable.
            EXPECT_EQ(visible("HTTP Error: 401 Unauthorized\n" +
                              std::string("<html>\n<head><title>401 Authorization "
                                          "Required</title></head>\n<body>\n<center><h1>401 "
                                          "Authorization Required</h1></center>\n<hr><center>"
                                          "nginx</center>\n</body>\n</html>\n")),
                      visible(transcript.rest));
            EXPECT_EQ(kExitTransferFailed, result.exitCode);
            // The 401 page belongs on the console only and must not be saved under the name of the
            // download.
            EXPECT_FALSE(fileExists(work.file("file.bin")));
        }
    }
    std::string log = proxy.log();
    // One matching row is enough here; the secrecy check below covers the log lines of all rows.
    EXPECT_NE(std::string::npos, log.find("GET " + nginx.url("/private/file.bin") + " HTTP/1.1"));
    expectNoSecret("the proxy's log", log, secrets);
}

}  // namespace
