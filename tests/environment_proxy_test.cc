// The proxy that the environment names, end to end: Debian's tinyproxy (with
// Basic authentication) in front of Debian's nginx, both on 127.0.0.1,
// taken from the variables a row sets or bypassed, and -p over both; then
// the refusals and the console line of proxies the run cannot use.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "driver/exit_codes.h"
#include "fixed_texts.h"
#include "program.h"
#include "real_peer.h"

namespace {

constexpr size_t kFileSize = 300 * 1024 + 7;
constexpr unsigned long long kFileSeed = 23;
const std::string kProxyUser = "puser";
const std::string kProxyPassword = "pr0xy-Pass";
const std::string kProxyUserInfo = kProxyUser + ":" + kProxyPassword;
// Stands for the proxy's URL, its credentials in it, in a row's texts.
const std::string kProxyMark = "{proxy}";

std::string replaced(std::string text, const std::string& proxyUrl) {
    const size_t at = text.find(kProxyMark);
    return at == std::string::npos ? text : text.replace(at, kProxyMark.size(), proxyUrl);
}

TEST(EnvironmentProxy, TakenOrBypassedAsTheVariablesSay) {
    struct Row {
        const char* note;
        std::vector<std::string> environment;  // "NAME=value" for the program
        std::vector<std::string> options;      // before the URL
        const char* variable;                  // named on the console; nullptr: none
        bool proxied;
        bool inTestProcess = false;  // the environment is the test's own, not the row's
    };
    const Row rows[] = {
        {"http_proxy names it", {"http_proxy=" + kProxyMark}, {}, "http_proxy", true},
        {"ALL_PROXY when nothing else is set", {"ALL_PROXY=" + kProxyMark}, {}, "ALL_PROXY", true},
        {"no_proxy lists the host",
         {"http_proxy=" + kProxyMark, "no_proxy=example.com, 127.0.0.1"},
         {},
         nullptr,
         false},
        {"upper-case HTTP_PROXY is not read", {"HTTP_PROXY=" + kProxyMark}, {}, nullptr, false},
        {"-p wins", {"http_proxy=http://127.0.0.1:1/"}, {"-p", kProxyMark}, nullptr, true},
        {"an empty -p goes direct", {"http_proxy=" + kProxyMark}, {"-p", ""}, nullptr, false},
        {"the test machine's own http_proxy is not handed on",
         {"http_proxy=" + kProxyMark},
         {},
         nullptr,
         false,
         true},
    };
    Nginx nginx;
    const std::string content = randomBytes(kFileSize, kFileSeed);
    writeFile(nginx.docRoot() + "/file.bin", content);
    Tinyproxy proxy(kProxyUser, kProxyPassword);
    const std::string proxyUrl = proxy.url(kProxyUserInfo);
    const std::string proxyHostPort = "127.0.0.1:" + std::to_string(proxy.port());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir work;
        ChildSetup setup;
        std::vector<std::string> args;
        for (const std::string& option : row.options) {
            args.push_back(replaced(option, proxyUrl));
        }
        args.push_back(nginx.url("/file.bin"));
        std::vector<std::string> own;  // names set in this process, unset after the run
        for (const std::string& entry : row.environment) {
            const std::string set = replaced(entry, proxyUrl);
            if (row.inTestProcess) {
                const size_t equals = set.find('=');
                own.push_back(set.substr(0, equals));
                ASSERT_EQ(0, setenv(own.back().c_str(), set.c_str() + equals + 1, 1));
            } else {
                setup.environment.push_back(set);
            }
        }
        const size_t logged = proxy.log().size();
        const ProgramResult result = runFetchwick(args, work.path(), setup);
        for (const std::string& name : own) {
            unsetenv(name.c_str());
        }

        RequestEcho request;
        request.hostPort = nginx.hostPort();
        request.path = "/file.bin";
        if (row.proxied) {
            request.proxyHostPort = proxyHostPort;
            request.proxyUserInfo = kProxyUserInfo;
        }
        std::string expected = requestConsole(request);
        if (row.variable != nullptr) {
            expected.insert(kBanner.size(), std::string("Proxy from ") + row.variable + ": " +
                                                urlWith(masked(kProxyUserInfo), proxyHostPort) +
                                                "\n");
        }
        EXPECT_TRUE(startsWith(result.out, expected));
        Transcript transcript = splitTranscript(result.out, expected.size());
        ASSERT_TRUE(transcript.ok) << visible(result.out.substr(0, 2000));
        expectNoSecret("the console", result.out + result.err, {kProxyUserInfo});
        EXPECT_EQ("HTTP/1.1 200 OK", statusLine(transcript.header));
        EXPECT_EQ(row.proxied,
                  headerValue(transcript.header, "Via").find("tinyproxy") != std::string::npos)
            << transcript.header;
        EXPECT_EQ(row.proxied, proxy.log().find("GET " + nginx.url("/file.bin") + " HTTP/1.1",
                                                logged) != std::string::npos);
        EXPECT_TRUE(sameBytes(progressLines(kFileSize, kFileSize), withoutRates(transcript.rest)));
        EXPECT_EQ(kExitSuccess, result.exitCode);
        EXPECT_TRUE(sameBytes(content, readFile(work.file("file.bin"))));
    }
}

// A proxy from the environment is refused as one given with -p would be,
// after the line that says where it came from.
TEST(EnvironmentProxy, RefusedAsWithTheOption) {
    struct Row {
        const char* note;
        std::string variable;  // "NAME=value"
        std::string console;   // after the banner
        int exitCode;
    };
    const Row rows[] = {
        {"an https proxy", "http_proxy=https://user:secret@127.0.0.1:1/",
         "Proxy from http_proxy: https://user:******@127.0.0.1:1/\n"
         "Error: https proxies are not supported\n",
         kExitTransferFailed},
        {"a port that is none", "all_proxy=user:secret@127.0.0.1:99999",
         "Proxy from all_proxy: user:******@127.0.0.1:99999\nError: invalid port in URL\n",
         kExitHostUnresolved},
        {"control bytes", "http_proxy=http://127.0.0.1:99999/\x1b]0;x\x07\x7f",
         "Proxy from http_proxy: http://127.0.0.1:99999/^[]0;x^G^?\nError: invalid port in URL\n",
         kExitHostUnresolved},
        {"a '[' without its ']'", "ALL_PROXY=[::1:3128",
         "Proxy from ALL_PROXY: [::1:3128\nError: invalid URL\n", kExitHostUnresolved},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir work;
        ChildSetup setup;
        setup.environment.push_back(row.variable);
        const ProgramResult result =
            runFetchwick({"http://127.0.0.1:1/file.bin"}, work.path(), setup);
        EXPECT_EQ(visible(kBanner + row.console), visible(result.out));
        EXPECT_EQ("", result.err);
        EXPECT_EQ(row.exitCode, result.exitCode);
        EXPECT_FALSE(fileExists(work.file("file.bin")));
    }
}

}  // namespace
