// Downloads run through the real binary against the scripted loopback server:
// the console transcript, the exit code, the request the server got and the
// file left behind, byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <random>

#include "fixed_texts.h"
#include "program.h"
#include "scripted_server.h"

namespace {

const std::string kClosedEarly = "Error: connection closed before completion\n";
const std::string kUnsupportedCoding = "Error: unsupported transfer coding\n";
const std::string kAlreadyComplete = "Nothing to resume: the file is already complete\n";
const std::string kConflictingLengths = "Error: conflicting Content-Length values\n";
const std::string kHttpsProxyRefused = "Error: https proxies are not supported\n";
const std::string kNoTls = "Error: https is not supported by this build\n";
const std::string kInvalidLength = "Error: invalid Content-Length value\n";
const std::string kResumeRefused = "Could not resume transfer\n";

std::string repeatBytes(size_t count) {
    std::string bytes;
    for (size_t i = 0; i < count; ++i) {
        bytes += static_cast<char>('a' + i % 26);
    }
    return bytes;
}

// content in the chunked coding, in chunks of `size` bytes (the last one
// shorter), then the last chunk and the empty line.
std::string inChunks(const std::string& content, size_t size) {
    std::string body;
    for (size_t at = 0; at < content.size(); at += size) {
        const std::string data = content.substr(at, size);
        char line[24];
        snprintf(line, sizeof line, "%zx\r\n", data.size());
        body += line + data + "\r\n";
    }
    return body + "0\r\n\r\n";
}

// The ">" echo of a response header block and the empty line after it.
std::string echoed(const std::string& header) {
    std::string shown;
    size_t from = 0;
    for (size_t end; (end = header.find('\n', from)) != std::string::npos; from = end + 1) {
        std::string line = header.substr(from, end - from);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
            line.pop_back();
        }
        if (line.empty()) {
            break;
        }
        shown += ">" + line + "\n";
    }
    return shown + "\n";
}

class Download : public ::testing::Test {
protected:
    // The request fetchwick echoes for target with the given extra lines;
    // onTheWire gives the bytes that the server gets.
    std::string request(const std::string& target, const std::string& hostPort,
                        const std::string& range = "", const std::string& credentials = "") {
        return "GET " + target + " HTTP/1.1\nConnection: close\nHost: " + hostPort + "\n" + range +
               kUserAgent + credentials + "\n";
    }
    std::string local(const ScriptedServer& server) {
        return "127.0.0.1:" + std::to_string(server.port());
    }
    // The console up to and including the request echo.
    std::string sent(const std::string& getting, const std::string& echo) {
        return kBanner + "Getting " + getting +
               "\nOpening connection...open\nSending request:\n\n\n" + echo;
    }
    ProgramResult fetch(const std::vector<std::string>& args) {
        return runFetchwick(args, dir.path());
    }
    void expectConsole(const std::string& expected, const ProgramResult& result) {
        EXPECT_EQ(visible(expected), visible(withoutRates(result.out)));
    }
    // A fresh download of a response that fails: the console after the
    // request echo, exit code 1, and no file left behind.
    void expectFailedFreshDownload(const std::string& response, const std::string& console) {
        ScriptedServer server(response);
        TempDir here;
        ProgramResult result = runFetchwick({server.url("/f")}, here.path());
        EXPECT_EQ(visible(sent(server.url("/f"), request("/f", local(server))) + console),
                  visible(result.out));
        EXPECT_EQ(kExitTransferFailed, result.exitCode);
        EXPECT_FALSE(fileExists(here.file("f")));
    }

    TempDir dir;
};

TEST_F(Download, FreshFileWithProgressAtEveryQuarter) {
    std::string body = repeatBytes(1000);
    std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
    ScriptedServer server(header + body);
    ProgramResult result = fetch({server.url("/dir/file.zip")});

    std::string request = this->request("/dir/file.zip", local(server));
    expectConsole(sent(server.url("/dir/file.zip"), request) + echoed(header) +
                      progressLine(256, 1000) + progressLine(512, 1000) + progressLine(768, 1000) +
                      progressLine(1000, 1000) + "\n",
                  result);
    EXPECT_EQ("", result.err);
    EXPECT_EQ(kExitSuccess, result.exitCode);
    EXPECT_EQ(std::vector<std::string>{onTheWire(request)}, server.requests());
    EXPECT_EQ(body, readFile(dir.file("file.zip")));
}

TEST_F(Download, ResumeAsksForTheRestAndAppendsIt) {
    std::string earlier = repeatBytes(1000);
    std::string rest = std::string(1000, 'R');
    writeFile(dir.file("file.zip"), earlier);
    std::string header =
        "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-1999/2000\r\n"
        "Content-Length: 1000\r\n\r\n";
    ScriptedServer server(header + rest);
    ProgramResult result = fetch({server.url("/dir/file.zip")});

    std::string request = this->request("/dir/file.zip", local(server), "Range: bytes=1000-\n");
    expectConsole(sent(server.url("/dir/file.zip"), request) + echoed(header) +
                      progressLine(256, 1000) + progressLine(512, 1000) + progressLine(768, 1000) +
                      progressLine(1000, 1000) + "\n",
                  result);
    EXPECT_EQ(kExitSuccess, result.exitCode);
    EXPECT_EQ(std::vector<std::string>{onTheWire(request)}, server.requests());
    EXPECT_EQ(earlier + rest, readFile(dir.file("file.zip")));
}

TEST_F(Download, ResumeOfAFileOverTwoGigabytes) {
    const long long size = 3LL * 1024 * 1024 * 1024;  // sparse: no disk is used
    std::string name = dir.file("big.iso");
    writeFile(name, "");
    ASSERT_EQ(0, truncate(name.c_str(), size));
    std::string header =
        "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3221225472-3221225476/3221225477\r\n"
        "Content-Length: 5\r\n\r\n";
    ScriptedServer server(header + "hello");
    ProgramResult result = fetch({server.url("/big.iso")});

    std::string request = this->request("/big.iso", local(server), "Range: bytes=3221225472-\n");
    expectConsole(
        sent(server.url("/big.iso"), request) + echoed(header) + progressLine(5, 5) + "\n", result);
    EXPECT_EQ(kExitSuccess, result.exitCode);
    EXPECT_EQ(std::vector<std::string>{onTheWire(request)}, server.requests());
    FILE* file = fopen(name.c_str(), "rb");
    ASSERT_NE(nullptr, file);
    ASSERT_EQ(0, fseeko(file, 0, SEEK_END));
    EXPECT_EQ(size + 5, ftello(file));
    ASSERT_EQ(0, fseeko(file, size, SEEK_SET));
    char tail[6] = {};
    EXPECT_EQ(5u, fread(tail, 1, 5, file));
    fclose(file);
    EXPECT_STREQ("hello", tail);
}

TEST_F(Download, ContentLengthOverFourGigabytesIsShownWhole) {
    std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\n\r\n";
    ScriptedServer server(header + repeatBytes(300));
    ProgramResult result = fetch({server.url("/big")});
    expectConsole(sent(server.url("/big"), request("/big", local(server))) + echoed(header) +
                      progressLine(256, 5000000000LL) + "\n" + kClosedEarly,
                  result);
    EXPECT_EQ(kExitTransferFailed, result.exitCode);
    EXPECT_EQ(repeatBytes(300), readFile(dir.file("big")));
}

TEST_F(Download, OutputFileRules) {
    struct Row {
        std::string existing;  // "" for no file; "<empty>" for an empty one
        const char* note;
    };
    static const Row rows[] = {
        {"", "no file yet: written fresh"},
        {"<empty>", "an empty file is written fresh, without a Range"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir here;
        if (!row.existing.empty()) {
            writeFile(here.file("f"), "");
        }
        ScriptedServer server("HTTP/1.1 200 OK\r\n\r\nbody\xE9");
        ProgramResult result = runFetchwick({server.url("/f")}, here.path());
        EXPECT_EQ(kExitSuccess, result.exitCode);
        EXPECT_EQ(std::vector<std::string>{onTheWire(request("/f", local(server)))},
                  server.requests());
        EXPECT_EQ("body\xE9", readFile(here.file("f")));
    }
}

TEST_F(Download, FreshFileThatGetsNoBodyIsRemoved) {
    struct Row {
        std::string response;
        const char* note;
    };
    static const Row rows[] = {
        {"HTTP/1.1 404 Not Found\r\n\r\n", "HTTP error"},
        {"HTTP/1.1 204 No Content\r\n\r\n", "a 2xx that is not taken"},
        {"HTTP/1.1 203 Non-Authoritative Information\r\n\r\nbody", "a 203"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nbody", "a coding we cannot undo"},
        {"HTTP/1.1 200 OK\r\n", "a header cut after its status line"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", "a body cut before its first byte"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
         "a chunked body cut before its first size line"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\nbody",
         "lengths that differ"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir here;
        ScriptedServer server(row.response);
        runFetchwick({server.url("/f")}, here.path());
        EXPECT_FALSE(fileExists(here.file("f")));
    }
}

// Only a file the run made is removed: an empty one that was there before
// stays, as curl and wget leave it.
TEST_F(Download, EmptyFileThatWasThereStaysWhenTheRunGetsNothing) {
    struct Row {
        std::string response;  // "" for a refused connection
        int exitCode;
        const char* note;
    };
    static const Row rows[] = {
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", kExitTransferFailed, "HTTP error"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", kExitTransferFailed,
         "a body cut before its first byte"},
        {"HTTP/1.1 204 No Content\r\n\r\n", kExitSuccess, "no content"},
        {"", kExitTransferFailed, "a refused connection"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir here;
        writeFile(here.file("f"), "");
        // No script: a server that takes no connection once it is gone.
        std::unique_ptr<ScriptedServer> server = std::make_unique<ScriptedServer>(
            row.response.empty() ? std::vector<Script>{} : std::vector<Script>{{{{row.response}}}});
        const std::string url = server->url("/f");
        if (row.response.empty()) {
            server.reset();
        }
        ProgramResult result = runFetchwick({url}, here.path());
        EXPECT_EQ(row.exitCode, result.exitCode) << visible(result.out);
        EXPECT_EQ(0, fileSize(here.file("f")));
    }
}

// A resource that is really empty, taken whole, is saved as an empty file; an
// empty file that was there stays.
TEST_F(Download, CompleteEmptyBodyKeepsItsFile) {
    struct Row {
        std::string header;
        std::string body;
        bool existingEmpty;
        const char* note;
    };
    static const Row rows[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "", false, "Content-Length: 0"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "", true,
         "Content-Length: 0, an empty file there"},
        {"HTTP/1.1 200 OK\r\n\r\n", "", false, "no length, the data ends at once"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "0\r\n\r\n", false,
         "chunked, only the last chunk"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "0\r\n\r\n", true,
         "chunked, only the last chunk, an empty file there"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir here;
        if (row.existingEmpty) {
            writeFile(here.file("f"), "");
        }
        ScriptedServer server(row.header + row.body);
        ProgramResult result = runFetchwick({server.url("/f")}, here.path());
        EXPECT_EQ(visible(sent(server.url("/f"), request("/f", local(server))) +
                          echoed(row.header) + "\n"),
                  visible(result.out));
        EXPECT_EQ("", result.err);
        EXPECT_EQ(kExitSuccess, result.exitCode);
        EXPECT_EQ(0, fileSize(here.file("f")));
    }
}

// A 204 has no content, whatever length it announces: nothing after its
// header is read or saved, and the run succeeds.
TEST_F(Download, NoContentIsASuccessWhateverLengthItAnnounces) {
    static const std::string headers[] = {
        "HTTP/1.1 204 No Content\r\n\r\n",
        "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n",
        "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
    };
    for (const std::string& header : headers) {
        SCOPED_TRACE(visible(header));
        TempDir here;
        ScriptedServer server(header + "bytes");
        ProgramResult result = runFetchwick({server.url("/f")}, here.path());
        EXPECT_EQ(visible(sent(server.url("/f"), request("/f", local(server))) + echoed(header)),
                  visible(result.out));
        EXPECT_EQ("", result.err);
        EXPECT_EQ(kExitSuccess, result.exitCode);
        EXPECT_FALSE(fileExists(here.file("f")));
    }
}

TEST_F(Download, UnopenableOutputFileExitsThreeAndSendsNothing) {
    ASSERT_EQ(0, mkdir(dir.file("adir").c_str(), 0755));
    ScriptedServer server("HTTP/1.1 200 OK\r\n\r\nbody");
    ProgramResult result = fetch({server.url("/adir")});
    EXPECT_EQ(visible(kBanner + "Error: unable to create file adir\n"), visible(result.out));
    EXPECT_EQ(kExitFileFailed, result.exitCode);
    result = fetch({server.url("/x"), "-o", "missing/dir/name\xE9"});
    EXPECT_EQ(visible(kBanner + "Error: unable to create file missing/dir/name\xE9\n"),
              visible(result.out));
    EXPECT_EQ(kExitFileFailed, result.exitCode);
    // A name may come from a pasted URL: its control bytes show quoted, as
    // on the Getting line, and cannot drive the terminal.
    result = fetch({server.url("/x"), "-o", "missing/\x1b[2J\rname\x7f"});
    EXPECT_EQ(visible(kBanner + "Error: unable to create file missing/^[[2J^Mname^?\n"),
              visible(result.out));
    EXPECT_EQ(kExitFileFailed, result.exitCode);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Download, OutputOptionNamesTheFile) {
    ASSERT_EQ(0, mkdir(dir.file("sub").c_str(), 0755));
    ScriptedServer server("HTTP/1.1 200 OK\r\n\r\nbody");
    ProgramResult result = fetch({"-O", "sub/saved.bin", server.url("/dir/file.zip")});
    EXPECT_EQ(kExitSuccess, result.exitCode);
    EXPECT_EQ("body", readFile(dir.file("sub/saved.bin")));
    EXPECT_FALSE(fileExists(dir.file("file.zip")));
}

TEST_F(Download, RequestTargetAndHostLine) {
    struct Row {
        std::string path;    // after 127.0.0.1:PORT
        std::string target;  // in the request line
        const char* note;
    };
    static const Row rows[] = {
        {"", "/", "no path asks for /"},
        {"/a%20b?q=1&r=\xE9", "/a%20b?q=1&r=%E9",
         "the path goes as typed but for 0xE9, query included"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        ScriptedServer server("HTTP/1.1 204 No Content\r\n\r\n");
        TempDir here;
        runFetchwick({"-o", "out", server.url(row.path)}, here.path());
        EXPECT_EQ(std::vector<std::string>{onTheWire(request(row.target, local(server)))},
                  server.requests());
    }
}

// Each row reads "http://127.0.0.1:PORT" + tail, answered with "ok".
TEST_F(Download, UrlTextInTheRequestTheEchoAndTheName) {
    struct Row {
        std::string tail;
        std::string target;  // in the request line, and so in the echo
        std::string shown;   // on the "Getting " line, after the port
        std::string file;    // "{H}" stands for 127.0.0.1:PORT
        const char* note;
        // The name a Windows program saves it under, when that differs;
        // "{H_}" stands for 127.0.0.1_PORT.
        std::string windowsFile = "";
    };
    static const Row rows[] = {
        {"/dir/f.zip#sha256=00ff", "/dir/f.zip", "/dir/f.zip", "f.zip",
         "a fragment is not sent, shown or named"},
        {"#a/b", "/", "", "{H}", "a fragment's '/' makes no path", "{H_}"},
        {"?q=a@b", "/?q=a@b", "/?q=a@b", "{H}?q=a@b",
         "an '@' in a query without a path is no user-info; / and the query are asked for",
         "{H_}_q=a@b"},
        {"?q=1", "/?q=1", "/?q=1", "{H}?q=1", "a query ends the port's digits and asks for /?q=1",
         "{H_}_q=1"},
        {"/a[1]/b\"<>\\^`{|}?q={x}|y", "/a%5B1%5D/b%22%3C%3E%5C%5E%60%7B%7C%7D?q=%7Bx%7D%7Cy",
         "/a[1]/b\"<>\\^`{|}?q={x}|y", "b\"<>\\^`{|}?q={x}|y",
         "what URIs leave out goes escaped in path and query, shown and named as typed",
         "b____^`{_}_q={x}_y"},
        {"/pub/@other.invalid/file", "/pub/@other.invalid/file", "/pub/@other.invalid/file", "file",
         "an '@' in the path stays in the path"},
        {"/a b/c d\xE9\x7F", "/a%20b/c%20d%E9%7F", "/a b/c d\xE9^?", "c d\xE9\x7F",
         "spaces and bytes from 0x7F go out escaped, named as typed, DEL shown as ^?"},
        {"/x\nX-Injected: 1\r", "/x%0AX-Injected:%201%0D", "/x^JX-Injected: 1^M",
         "x\nX-Injected: 1\r", "a line break in the path adds no header line, nor a console line",
         "x_X-Injected_ 1_"},
        {"/a\x1b[2J\tb\x01", "/a%1B%5B2J%09b%01", "/a^[[2J\tb^A", "a\x1b[2J\tb\x01",
         "a pasted URL cannot drive the terminal: control bytes shown in caret notation, tab as is",
         "a_[2J_b_"},
        {"/p%41%7e%Zz%4?q=a@b%", "/p%41%7e%25Zz%254?q=a@b%25", "/p%41%7e%Zz%4?q=a@b%",
         "p%41%7e%Zz%4?q=a@b%",
         "escapes typed by the user stay, nothing is decoded; a '%' that starts none goes as %25",
         "p%41%7e%Zz%4_q=a@b%"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        std::string file = kPosixProgram || row.windowsFile.empty() ? row.file : row.windowsFile;
        if (file.compare(0, 4, "{H_}") == 0) {
            file.replace(0, 4, "127.0.0.1_" + std::to_string(server.port()));
        } else if (file.compare(0, 3, "{H}") == 0) {
            file.replace(0, 3, local(server));
        }
        TempDir here;
        ProgramResult result = runFetchwick({server.url(row.tail)}, here.path());
        std::string sentRequest = request(row.target, local(server));
        EXPECT_EQ(std::vector<std::string>{onTheWire(sentRequest)}, server.requests());
        EXPECT_EQ(visible(sent(server.url(row.shown), sentRequest) +
                          ">HTTP/1.1 200 OK\n>Content-Length: 2\n\n" + progressLine(2, 2) + "\n"),
                  visible(withoutRates(result.out)));
        EXPECT_EQ(kExitSuccess, result.exitCode);
        EXPECT_EQ("ok", readFile(here.file(programFileName(file))));
    }
}

// The text after a '/', '?' or '#' names no host: a second server, named
// there, must never be connected to, and the credentials go to the first.
TEST_F(Download, UserInfoEndsBeforeThePathQueryAndFragment) {
    struct Row {
        std::string url;     // {G}: the server that answers, {E}: the other one
        std::string target;  // in the request line
        std::string shown;   // on the "Getting " line
        std::string credentials;
        std::string file;
        const char* note;
        std::string windowsFile = "";  // when it differs; {E_} is {E} with '_' for ':'
    };
    static const Row rows[] = {
        {"http://{G}/pub/@{E}/file", "/pub/@{E}/file", "http://{G}/pub/@{E}/file", "", "file",
         "'@' in the path"},
        {"http://alice:secret@{G}/pub/@{E}/x", "/pub/@{E}/x", "http://alice:******@{G}/pub/@{E}/x",
         "Authorization: Basic YWxpY2U6c2VjcmV0\n", "x", "the password stays with its host"},
        {"http://{G}/x?u=a@{E}", "/x?u=a@{E}", "http://{G}/x?u=a@{E}", "", "x?u=a@{E}",
         "'@' in the query", "x_u=a@{E_}"},
        {"http://{G}/x#@{E}", "/x", "http://{G}/x", "", "x", "'@' in the fragment"},
        {"http://{G}?u=a@{E}", "/?u=a@{E}", "http://{G}/?u=a@{E}", "", "{G}?u=a@{E}",
         "'@' in a query right after the port", "{G_}_u=a@{E_}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        ScriptedServer good("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        ScriptedServer other("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nno");
        auto fill = [&](std::string text) {
            for (size_t at; (at = text.find("{G}")) != std::string::npos;) {
                text.replace(at, 3, local(good));
            }
            for (size_t at; (at = text.find("{E}")) != std::string::npos;) {
                text.replace(at, 3, local(other));
            }
            for (size_t at; (at = text.find("{G_}")) != std::string::npos;) {
                text.replace(at, 4, "127.0.0.1_" + std::to_string(good.port()));
            }
            for (size_t at; (at = text.find("{E_}")) != std::string::npos;) {
                text.replace(at, 4, "127.0.0.1_" + std::to_string(other.port()));
            }
            return text;
        };
        TempDir here;
        ProgramResult result = runFetchwick({fill(row.url)}, here.path());
        std::string sentRequest = request(fill(row.target), local(good), "", row.credentials);
        std::string echo = sentRequest;
        if (!row.credentials.empty()) {
            echo = request(fill(row.target), local(good), "",
                           "Authorization: Basic " + std::string(16, '*') + "\n");
        }
        EXPECT_EQ(std::vector<std::string>{onTheWire(sentRequest)}, good.requests());
        EXPECT_TRUE(other.requests().empty());
        EXPECT_EQ(visible(sent(fill(row.shown), echo) + ">HTTP/1.1 200 OK\n>Content-Length: 2\n\n" +
                          progressLine(2, 2) + "\n"),
                  visible(withoutRates(result.out)));
        EXPECT_EQ(kExitSuccess, result.exitCode);
        const std::string file =
            kPosixProgram || row.windowsFile.empty() ? row.file : row.windowsFile;
        EXPECT_EQ("ok", readFile(here.file(fill(file))));
    }
}

TEST_F(Download, SiteCredentialsTravelEncodedAndShowAsAsterisks) {
    struct Row {
        std::string userInfo;
        std::string shown;
        std::string encoded;
        const char* note;
    };
    static const Row rows[] = {
        {"user:secret", "user:******", "dXNlcjpzZWNyZXQ=", "user and password"},
        {"user", "user", "dXNlcjo=", "a user name alone: user and an empty password"},
        {"us%3Ar", "us%3Ar", "dXM6cjo=", "a user name alone whose ':' is an escape"},
        {"us%40r:p:w\xE9", "us%40r:****", "dXNAcjpwOnfp",
         "escapes decoded for the credentials only, a second colon is masked"},
        {"alice:p%2Fw%3F%23%25", "alice:**************", "YWxpY2U6cC93PyMl",
         "a password holding '/', '?', '#' and '%' as escapes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        TempDir here;
        std::string port = std::to_string(server.port());
        ProgramResult result =
            runFetchwick({"http://" + row.userInfo + "@127.0.0.1:" + port + "/x"}, here.path());
        std::string name = "Authorization: Basic ";
        std::string sentRequest = request("/x", local(server), "", name + row.encoded + "\n");
        std::string echo =
            request("/x", local(server), "", name + std::string(row.encoded.size(), '*') + "\n");
        EXPECT_EQ(std::vector<std::string>{onTheWire(sentRequest)}, server.requests());
        EXPECT_EQ(visible(sent("http://" + row.shown + "@127.0.0.1:" + port + "/x", echo) +
                          ">HTTP/1.1 200 OK\n>Content-Length: 2\n\n" + progressLine(2, 2) + "\n"),
                  visible(withoutRates(result.out)));
        EXPECT_EQ(kExitSuccess, result.exitCode);
    }
}

// RFC 9112 asks a sender for CR LF: strict servers answer a bare LF with 400.
// Every line goes out with CR LF, the empty line included, while the console
// shows the request with LF only. {P} stands for the server's port.
TEST_F(Download, RequestLinesEndInCrLfWhileTheEchoShowsLf) {
    struct Row {
        std::vector<std::string> args;
        std::string existing;  // in the file "f" before the run
        std::string response;
        std::string wire;  // the request as the server gets it
        std::string echo;  // the request as the console shows it
        std::string getting;
        const char* note;
    };
    static const Row rows[] = {
        {{"http://user:pw@127.0.0.1:{P}/f"},
         "abc",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3-4/5\r\nContent-Length: "
         "2\r\n\r\nde",
         "GET /f HTTP/1.1\r\nConnection: close\r\nHost: 127.0.0.1:{P}\r\nRange: bytes=3-\r\n"
         "User-agent: Fetchwick/" +
             kVersion + " (OS/2)\r\nAuthorization: Basic dXNlcjpwdw==\r\n\r\n",
         "GET /f HTTP/1.1\nConnection: close\nHost: 127.0.0.1:{P}\nRange: bytes=3-\n"
         "User-agent: Fetchwick/" +
             kVersion + " (OS/2)\nAuthorization: Basic ************\n\n",
         "http://user:**@127.0.0.1:{P}/f",
         "a direct resume with credentials: every kind of line"},
        {{"-p", "http://proxy:pass@127.0.0.1:{P}", "http://site:pw@127.0.0.1:9/f"},
         "",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde",
         "GET http://127.0.0.1:9/f HTTP/1.1\r\nConnection: close\r\nHost: 127.0.0.1:9\r\n"
         "User-agent: Fetchwick/" +
             kVersion +
             " (OS/2)\r\nAuthorization: Basic c2l0ZTpwdw==\r\n"
             "Proxy-Authorization: Basic cHJveHk6cGFzcw==\r\n\r\n",
         "GET http://127.0.0.1:9/f HTTP/1.1\nConnection: close\nHost: 127.0.0.1:9\n"
         "User-agent: Fetchwick/" +
             kVersion +
             " (OS/2)\nAuthorization: Basic ************\n"
             "Proxy-Authorization: Basic ****************\n\n",
         "http://proxy:****@127.0.0.1:{P}",
         "through a proxy, with both credentials lines"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        ScriptedServer server(row.response);
        auto fill = [&](std::string text) {
            for (size_t at; (at = text.find("{P}")) != std::string::npos;) {
                text.replace(at, 3, std::to_string(server.port()));
            }
            return text;
        };
        TempDir here;
        if (!row.existing.empty()) {
            writeFile(here.file("f"), row.existing);
        }
        std::vector<std::string> args;
        for (const std::string& arg : row.args) {
            args.push_back(fill(arg));
        }
        ProgramResult result = runFetchwick(args, here.path());
        EXPECT_EQ(std::vector<std::string>{fill(row.wire)}, server.requests());
        const std::string body = row.response.substr(row.response.find("\r\n\r\n") + 4);
        EXPECT_EQ(visible(sent(fill(row.getting), fill(row.echo)) + echoed(row.response) +
                          progressLine(static_cast<long long>(body.size()),
                                       static_cast<long long>(body.size())) +
                          "\n"),
                  visible(withoutRates(result.out)));
        EXPECT_EQ("", result.err);
        EXPECT_EQ(kExitSuccess, result.exitCode);
        EXPECT_EQ(row.existing + body, readFile(here.file("f")));
    }
}

TEST_F(Download, ThroughAProxy) {
    struct Row {
        std::string proxyUserInfo;  // before "@127.0.0.1:PORT"
        std::string target;         // the URL to fetch
        std::string requestLine;    // its target in the request line
        std::string host;           // the Host line's value
        std::string credentials;    // lines sent after the user agent
        std::string echoCredentials;
        const char* note;
    };
    static const Row rows[] = {
        {"", "http://127.0.0.1:9/dir/file.zip", "http://127.0.0.1:9/dir/file.zip", "127.0.0.1:9",
         "", "", "the full URL, the target's host and port"},
        {"", "http://127.0.0.1:80/f", "http://127.0.0.1/f", "127.0.0.1", "", "",
         "port 80 written out is left out"},
        {"", "http://127.0.0.1:9", "http://127.0.0.1:9", "127.0.0.1:9", "", "",
         "no path: no slash is added"},
        {"", "http://127.0.0.1:/f", "http://127.0.0.1/f", "127.0.0.1", "", "",
         "an empty port is the default one"},
        {"proxy", "http://127.0.0.1/f", "http://127.0.0.1/f", "127.0.0.1",
         "Proxy-Authorization: Basic cHJveHk6\n", "Proxy-Authorization: Basic ********\n",
         "a proxy user name alone goes with an empty password"},
        {"", "127.0.0.1/f", "http://127.0.0.1/f", "127.0.0.1", "", "", "no scheme: http is added"},
        {"", "FTP://127.0.0.1/f", "FTP://127.0.0.1/f", "127.0.0.1", "", "", "the scheme as typed"},
        {"", "http://site:pw@127.0.0.1/f", "http://127.0.0.1/f", "127.0.0.1",
         "Authorization: Basic c2l0ZTpwdw==\n", "Authorization: Basic ************\n",
         "site credentials leave the request line"},
        {"proxy:pass", "http://127.0.0.1/f", "http://127.0.0.1/f", "127.0.0.1",
         "Proxy-Authorization: Basic cHJveHk6cGFzcw==\n",
         "Proxy-Authorization: Basic ****************\n", "proxy credentials go to the proxy"},
        {"proxy:pass", "http://site:pw@127.0.0.1/f", "http://127.0.0.1/f", "127.0.0.1",
         "Authorization: Basic c2l0ZTpwdw==\nProxy-Authorization: Basic cHJveHk6cGFzcw==\n",
         "Authorization: Basic ************\nProxy-Authorization: Basic ****************\n",
         "both, site first"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        ScriptedServer proxy("HTTP/1.1 200 OK\r\n\r\nvia proxy");
        TempDir here;
        std::string at = row.proxyUserInfo.empty() ? "" : row.proxyUserInfo + "@";
        std::string proxyUrl = "http://" + at + local(proxy) + "/ignored/path";
        ProgramResult result = runFetchwick({row.target, "-p", proxyUrl, "-o", "out"}, here.path());
        std::string head = "GET " + row.requestLine +
                           " HTTP/1.1\nConnection: close\nHost: " + row.host + "\n" + kUserAgent;
        EXPECT_EQ(std::vector<std::string>{onTheWire(head + row.credentials + "\n")},
                  proxy.requests());
        std::string shownProxy = proxyUrl;
        if (row.proxyUserInfo.find(':') != std::string::npos) {
            shownProxy = "http://proxy:****@" + local(proxy) + "/ignored/path";
        }
        EXPECT_EQ(
            visible(sent(shownProxy, head + row.echoCredentials + "\n") + ">HTTP/1.1 200 OK\n\n\n"),
            visible(result.out));
        EXPECT_EQ(kExitSuccess, result.exitCode);
        EXPECT_EQ("via proxy", readFile(here.file("out")));
    }
}

// A proxy spoken to over TLS is not built: such a proxy URL is refused before
// anything is looked up or sent, so its credentials never go in the clear.
TEST_F(Download, HttpsProxyIsRefusedBeforeAnythingIsSent) {
    struct Row {
        std::string proxy;  // {P}: the port of a server that must get nothing
        std::string target;
        const char* note;
    };
    static const Row rows[] = {
        {"https://proxy:pass@127.0.0.1:{P}", "http://127.0.0.1:{P}/f", "an http target"},
        {"HTTPS://127.0.0.1:{P}", "https://site:pw@127.0.0.1:{P}/f", "an https target, any case"},
        {"https://no-such-host.invalid", "http://no-such-host.invalid/f", "nothing is looked up"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        ScriptedServer server("HTTP/1.1 200 OK\r\n\r\nx");
        auto fill = [&](std::string text) {
            for (size_t at; (at = text.find("{P}")) != std::string::npos;) {
                text.replace(at, 3, std::to_string(server.port()));
            }
            return text;
        };
        TempDir here;
        ProgramResult result = runFetchwick({"-p", fill(row.proxy), fill(row.target)}, here.path());
        // A build without TLS refuses an https URL first.
        const bool httpsTarget = row.target.rfind("https", 0) == 0;
        EXPECT_EQ(visible(kBanner + (kTlsProgram || !httpsTarget ? kHttpsProxyRefused : kNoTls)),
                  visible(result.out));
        EXPECT_EQ("", result.err);
        EXPECT_EQ(kExitTransferFailed, result.exitCode);
        EXPECT_TRUE(server.requests().empty());
        EXPECT_FALSE(fileExists(here.file("f")));
    }
}

// An https URL through a proxy asks it for a tunnel first: CONNECT with the
// proxy's credentials alone, the target's host not looked up here. A 2xx
// answer read whole starts TLS (which the scripted proxy then fails: only
// the start of its report is compared); any other answer is reported as a
// response that takes no body would be. A program without TLS sends nothing.
TEST_F(Download, TunnelRequestAndTheAnswersToIt) {
    struct Row {
        std::string proxyUserInfo;  // before "@127.0.0.1:PORT"
        std::string target;
        std::string existing;  // in the file "f" before the run
        std::string answer;    // the proxy's bytes
        std::string connect;   // the CONNECT as echoed
        std::string after;     // the console after the answer's echo
        const char* note;
        std::string answerEcho = "";  // when it is not echoed(answer)
    };
    const std::string connect8443 =
        "CONNECT fetchwick.invalid:8443 HTTP/1.1\nHost: fetchwick.invalid:8443\n" + kUserAgent +
        "\n";
    const std::string tlsStarted = "Error: TLS: ";
    const Row rows[] = {
        {"proxy:pass", "https://site:pw@fetchwick.invalid:8443/dir/f", "",
         "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
         "realm=\"p\"\r\nContent-Length: 5\r\n\r\nnope!and more",
         "CONNECT fetchwick.invalid:8443 HTTP/1.1\nHost: fetchwick.invalid:8443\n" + kUserAgent +
             "Proxy-Authorization: Basic cHJveHk6cGFzcw==\n\n",
         "HTTP Error: 407 Proxy Authentication Required\nnope!\n",
         "a 407: its text by its length; the site's credentials stay out"},
        {"", "HTTPS://fetchwick.invalid/f", "",
         "HTTP/1.1 403 Forbidden\r\n\r\ndenied\r\n\r\nnot shown",
         "CONNECT fetchwick.invalid:443 HTTP/1.1\nHost: fetchwick.invalid:443\n" + kUserAgent +
             "\n",
         "HTTP Error: 403 Forbidden\ndenied\n",
         "a 403 without a length: its text to its empty line; port 443 written out"},
        {"", "https://127.0.0.1:8443/f", "abc", "HTTP/1.0 502 Bad Gateway\r\n\r\n",
         "CONNECT 127.0.0.1:8443 HTTP/1.1\nHost: 127.0.0.1:8443\n" + kUserAgent + "\n",
         "HTTP Error: 502 Bad Gateway\nCould not resume transfer\n",
         "a resume: refused, the file kept; the port the URL names"},
        {"", "https://fetchwick.invalid:8443/f", "", "", connect8443, kClosedEarly,
         "no answer at all: a header that never came"},
        {"", "https://fetchwick.invalid:8443/f", "", "HTTP/1.1 200 Connection established\r\n",
         connect8443, kClosedEarly, "a 200 cut off inside its header"},
        {"", "https://fetchwick.invalid:8443/f", "",
         "HTTP/1.1 200 Connection established\r\n\r\n\x16\x03\x01", connect8443,
         "Error: unexpected data after the proxy's answer\n",
         "bytes after the answer: nothing of them goes to TLS"},
        {"", "https://fetchwick.invalid:8443/f", "", "HTTP/1.1 200 Connection established\r\n\r\n",
         connect8443, tlsStarted, "a 200: TLS starts"},
        {"", "https://fetchwick.invalid:8443/f", "",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 299 Whatever\r\nContent-Length: 5\r\n\r\n",
         connect8443, tlsStarted,
         "after an interim answer, any 2xx; its length is no body of the tunnel's",
         ">HTTP/1.1 100 Continue\n>HTTP/1.1 299 Whatever\n>Content-Length: 5\n\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        ScriptedServer proxy(row.answer);
        TempDir here;
        if (!row.existing.empty()) {
            writeFile(here.file("f"), row.existing);
        }
        std::string at = row.proxyUserInfo.empty() ? "" : row.proxyUserInfo + "@";
        ProgramResult result =
            runFetchwick({"-p", "http://" + at + local(proxy), row.target}, here.path());
        EXPECT_EQ("", result.err);
        EXPECT_EQ(kExitTransferFailed, result.exitCode);
        if (row.existing.empty()) {
            EXPECT_FALSE(fileExists(here.file("f")));
        } else {
            EXPECT_EQ(row.existing, readFile(here.file("f")));
        }
        if (!kTlsProgram) {
            EXPECT_EQ(visible(kBanner + kNoTls), visible(result.out));
            EXPECT_TRUE(proxy.requests().empty());
            continue;
        }
        EXPECT_EQ(std::vector<std::string>{onTheWire(row.connect)}, proxy.requests());
        std::string shownProxy = std::string("http://") +
                                 (row.proxyUserInfo.empty() ? "" : "proxy:****@") + local(proxy);
        std::string echo = row.connect;
        const size_t encoded = echo.find("cHJveHk6cGFzcw==");
        if (encoded != std::string::npos) {
            echo.replace(encoded, 16, std::string(16, '*'));
        }
        const std::string expected =
            sent(shownProxy, echo) +
            (row.answerEcho.empty() ? echoed(row.answer) : row.answerEcho) + row.after;
        if (row.after == tlsStarted) {
            EXPECT_TRUE(startsWith(result.out, expected));
            EXPECT_EQ(result.out.size() - 1, result.out.find('\n', expected.size()))
                << "one line of report";
        } else {
            EXPECT_EQ(visible(expected), visible(result.out));
        }
    }
}

// Target hosts that do not resolve here: the proxy resolves them. The proxy
// URL is "http://" + proxy user-info + 127.0.0.1:PORT + proxy tail.
TEST_F(Download, ProxyFormTargetsHostsAndCredentials) {
    struct Row {
        std::string target;  // the URL to fetch
        std::string requestTarget;
        std::string host;  // the Host line's value
        std::string proxyUserInfo;
        std::string shownProxyUserInfo;
        std::string proxyTail;
        std::string credentials;  // lines after the user agent, as sent
        std::string file;
        const char* note;
        std::string windowsFile = "";  // the name a Windows program saves, when it differs
    };
    static const Row rows[] = {
        {"http://fetchwick.invalid/f", "http://fetchwick.invalid/f", "fetchwick.invalid", "", "",
         "", "", "f", "a target that does not resolve is still sent"},
        {"http://a b.invalid/d\xE9/f g", "http://a%20b.invalid/d%E9/f%20g", "a%20b.invalid", "", "",
         "", "", "f g", "the absolute URL and the Host line go out escaped"},
        {"http://h.invalid\r\nX-Injected%3A 1\r\n/f",
         "http://h.invalid%0D%0AX-Injected%3A%201%0D%0A/f",
         "h.invalid%0D%0AX-Injected%3A%201%0D%0A", "", "", "", "", "f",
         "a line break in the target's host adds no header line"},
        {"http://site:p%2Fw@fetchwick.invalid/f#frag@127.0.0.1", "http://fetchwick.invalid/f",
         "fetchwick.invalid", "", "", "", "Authorization: Basic c2l0ZTpwL3c=\n", "f",
         "the target's fragment dropped, its credentials decoded"},
        {"http://fetchwick.invalid/f", "http://fetchwick.invalid/f", "fetchwick.invalid",
         "proxy:p%23w@", "proxy:*****@", "#x@127.0.0.1:1/",
         "Proxy-Authorization: Basic cHJveHk6cCN3\n", "f",
         "the proxy's fragment dropped, its credentials decoded"},
        {"http://fetchwick.invalid?q=1", "http://fetchwick.invalid/?q=1", "fetchwick.invalid", "",
         "", "", "", "fetchwick.invalid?q=1", "a query ends the target's host, which Host names",
         "fetchwick.invalid_q=1"},
        {"http://fetchwick.invalid:8080?q=a@b", "http://fetchwick.invalid:8080/?q=a@b",
         "fetchwick.invalid:8080", "", "", "", "", "fetchwick.invalid:8080?q=a@b",
         "a query ends the target's port; its '@' is no user-info", "fetchwick.invalid_8080_q=a@b"},
        {"http://{x}.invalid/p[1]?{q}|\"", "http://{x}.invalid/p%5B1%5D?%7Bq%7D%7C%22",
         "{x}.invalid", "", "", "", "", "p[1]?{q}|\"",
         "what URIs leave out goes escaped in the target's path and query, not in its host",
         "p[1]_{q}__"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        ScriptedServer proxy("HTTP/1.1 200 OK\r\n\r\nx");
        TempDir here;
        ProgramResult result = runFetchwick(
            {"-p", "http://" + row.proxyUserInfo + local(proxy) + row.proxyTail, row.target},
            here.path());
        std::string head = "GET " + row.requestTarget +
                           " HTTP/1.1\nConnection: close\nHost: " + row.host + "\n" + kUserAgent;
        std::string echo = row.credentials;
        for (size_t at = echo.find("Basic "); at != std::string::npos;
             at = echo.find("Basic ", at)) {
            at += 6;
            for (; echo[at] != '\n'; ++at) {
                echo[at] = '*';
            }
        }
        EXPECT_EQ(std::vector<std::string>{onTheWire(head + row.credentials + "\n")},
                  proxy.requests());
        EXPECT_EQ(
            visible(kBanner + "Getting http://" + row.shownProxyUserInfo + local(proxy) +
                    "\nError resolving host\nOpening connection...open\nSending request:\n\n\n" +
                    head + echo + "\n>HTTP/1.1 200 OK\n\n\n"),
            visible(result.out));
        EXPECT_EQ(kExitSuccess, result.exitCode);
        const std::string file =
            kPosixProgram || row.windowsFile.empty() ? row.file : row.windowsFile;
        EXPECT_EQ("x", readFile(here.file(programFileName(file))));
    }
}

// Header variants, judged by what reaches the file and the console after the
// header echo.
TEST_F(Download, HeaderFields) {
    const std::string chunkedBody = "5\r\nhello\r\n0\r\n\r\n";
    struct Row {
        std::string fields;  // header lines after the status line
        std::string body;
        std::string file;  // "" when no file is left
        std::string afterEcho;
        int exitCode;
        const char* note;
    };
    const Row rows[] = {
        {"content-length: 5\r\n", "hello", "hello", progressLine(5, 5) + "\n", kExitSuccess,
         "name in any case"},
        {"Content-Length:5\r\n", "hello", "hello", progressLine(5, 5) + "\n", kExitSuccess,
         "no space"},
        {"Content-Length: \t  5\r\n", "hello", "hello", progressLine(5, 5) + "\n", kExitSuccess,
         "spaces and tabs"},
        {"Content-Length :5\r\n", "hello", "hello", "\n", kExitSuccess,
         "space before the colon: ignored"},
        {"Content-Length: abc\r\n", "hello", "", kInvalidLength, kExitTransferFailed,
         "letters are no length"},
        {"Content-Length: 18446744073709551621\r\n", repeatBytes(22), "", kInvalidLength,
         kExitTransferFailed, "a length past 2^63 - 1 does not wrap around to 5"},
        {"Content-Length: 5abc\r\n", "hello", "", kInvalidLength, kExitTransferFailed,
         "letters after the digits"},
        {"Content-Length: -5\r\n", "hello", "", kInvalidLength, kExitTransferFailed,
         "a minus sign"},
        {"Content-Length: +5\r\n", "hello", "", kInvalidLength, kExitTransferFailed, "a plus sign"},
        {"Content-Length: 0x10\r\n", "hello", "", kInvalidLength, kExitTransferFailed,
         "hexadecimal"},
        {"Content-Length: 5\r\nContent-Length: 5x\r\n", "hello", "", kInvalidLength,
         kExitTransferFailed, "one invalid item among valid ones"},
        {"Content-Length: 5, ,5\r\n", "hello", "hello", progressLine(5, 5) + "\n", kExitSuccess,
         "empty items are skipped"},
        {"Content-Length: 9\r\nContent-Length: 5\r\n", "hello", "", kConflictingLengths,
         kExitTransferFailed, "lengths that differ are refused, not the last one taken"},
        {"Content-Length: 5, 3\r\n", "hello", "", kConflictingLengths, kExitTransferFailed,
         "so are differing items of one list"},
        {"Content-Length: 5,\r\n", "hello", "hello", progressLine(5, 5) + "\n", kExitSuccess,
         "an empty item is skipped"},
        {"Content-Length: 5\r\nContent-Length: 5, 05\r\n", "hello", "hello",
         progressLine(5, 5) + "\n", kExitSuccess,
         "equal values, as the decimal reading sees them, are fine"},
        {"Content-Length: 3\r\nTransfer-Encoding: chunked\r\nContent-Length: 4\r\n", chunkedBody,
         "hello", "\n", kExitSuccess, "chunked: the lengths are ignored, even when they differ"},
        {"Transfer-Encoding: gzip\r\nContent-Length: 3\r\nContent-Length: 4\r\n", "hello", "",
         kUnsupportedCoding, kExitTransferFailed, "a refused coding is the one report"},
        {"TRANSFER-ENCODING: CHUNKED\r\n", chunkedBody, "hello", "\n", kExitSuccess,
         "chunked in any case"},
        {"Transfer-Encoding:chunked\r\n", chunkedBody, "hello", "\n", kExitSuccess,
         "no space: still chunked, no framing in the file"},
        {"Transfer-Encoding: \t chunked \t\r\n", chunkedBody, "hello", "\n", kExitSuccess,
         "spaces and tabs around the item"},
        {"Transfer-Encoding: identity, chunked\r\n", chunkedBody, "hello", "\n", kExitSuccess,
         "identity before chunked"},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: Chunked\r\n", chunkedBody, "hello", "\n",
         kExitSuccess, "chunked on two lines"},
        {"Transfer-Encoding: ,, chunked ,\r\n", chunkedBody, "hello", "\n", kExitSuccess,
         "empty items are skipped"},
        {"Transfer-Encoding: identity\r\n", chunkedBody, chunkedBody, "\n", kExitSuccess,
         "identity alone is no coding"},
        {"Transfer-Encoding:\r\n", chunkedBody, chunkedBody, "\n", kExitSuccess,
         "an empty list is no coding"},
        {"Transfer-Encoding : chunked\r\n", chunkedBody, chunkedBody, "\n", kExitSuccess,
         "a space before the colon names another field"},
        {"Transfer-Encoding: gzip, chunked\r\n", chunkedBody, "", kUnsupportedCoding,
         kExitTransferFailed, "a coding we cannot undo is refused, not saved raw"},
        {"Transfer-Encoding: chunked, identity\r\n", chunkedBody, "", kUnsupportedCoding,
         kExitTransferFailed, "chunked not last"},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: x-other\r\n", chunkedBody, "",
         kUnsupportedCoding, kExitTransferFailed, "another coding on a second line"},
        {"Transfer-Encoding: gzip\r\nContent-Length: 5\r\n", "hello", "", kUnsupportedCoding,
         kExitTransferFailed, "a length does not make a coding acceptable"},
        {"X-Note: a\r\r\n", "hello", "hello", "\n", kExitSuccess, "CR CR LF ends a line"},
        {"Content-Length: 7\r\nTransfer-Encoding: chunked\r\n", chunkedBody, "hello", "\n",
         kExitSuccess, "chunked with a length: the chunks end it, the length is ignored"},
        {"Transfer-Encoding: chunked\r\nContent-Length: 300\r\n", chunkedBody, "hello", "\n",
         kExitSuccess, "also with the length after the coding"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        std::string header = "HTTP/1.1 200 OK\r\n" + row.fields + "\r\n";
        ScriptedServer server(header + row.body);
        TempDir here;
        ProgramResult result = runFetchwick({server.url("/f")}, here.path());
        std::string prefix = sent(server.url("/f"), request("/f", local(server))) + echoed(header);
        EXPECT_EQ(visible(prefix + row.afterEcho), visible(withoutRates(result.out)));
        EXPECT_EQ(row.exitCode, result.exitCode);
        EXPECT_EQ(row.file, readFile(here.file("f")));
    }
}

// Responses that are not taken: the console after the request echo.
TEST_F(Download, StatusLinesAndErrorReports) {
    struct Row {
        std::string response;
        std::string console;
        const char* note;
    };
    static const Row rows[] = {
        {"HTTP/1.1 404 Not Found\r\nServer: x\r\n\r\nNo such file\r\nsecond line\r\n\r\nhidden",
         ">HTTP/1.1 404 Not Found\n>Server: x\n\nHTTP Error: 404 Not Found\nNo such file\nsecond "
         "line\n",
         "error text to its empty line"},
        {"http/1.0 404 Not Found\r\n\r\n", ">http/1.0 404 Not Found\n\nHTTP Error: 404 Not Found\n",
         "lower-case HTTP"},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\n0123456789hidden\r\n",
         ">HTTP/1.1 404 Not Found\n>Content-Length: 10\n\nHTTP Error: 404 Not Found\n0123456789\n",
         "the error text ends at its length"},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 12\r\n\r\nNo file\r\nabcdef\r\n",
         ">HTTP/1.1 404 Not Found\n>Content-Length: 12\n\nHTTP Error: 404 Not Found\nNo "
         "file\nabc\n",
         "a last line that the length cuts off is shown as a line"},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 99\r\n\r\nab\r\n\r\ncd\r\n",
         ">HTTP/1.1 404 Not Found\n>Content-Length: 99\n\nHTTP Error: 404 Not Found\nab\n",
         "within the length the text still ends at its first empty line"},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcdef\r\n",
         ">HTTP/1.1 404 Not Found\n>Content-Length: 3\n>Content-Length: 4\n\n"
         "HTTP Error: 404 Not Found\nabcdef\n",
         "lengths that differ bound nothing"},
        {"HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"
         "5\r\nhello\r\n0\r\n\r\n",
         ">HTTP/1.1 404 Not Found\n>Transfer-Encoding: chunked\n>Content-Length: 3\n\n"
         "HTTP Error: 404 Not Found\n5\nhello\n0\n",
         "nor does a length beside chunked coding"},
        {"HTTP/1.1  200 OK\r\n\r\nbody", ">HTTP/1.1  200 OK\n\nHTTP Error:  200 OK\nbody\n",
         "two spaces before the code"},
        {"HTTP/1.1 203 Non-Authoritative Information\r\nContent-Length: 4\r\n\r\nbody\r\n",
         ">HTTP/1.1 203 Non-Authoritative Information\n>Content-Length: 4\n\n"
         "HTTP Error: 203 Non-Authoritative Information\nbody\n",
         "a 203 is no silent success"},
        {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-3/9\r\n\r\nbody",
         ">HTTP/1.1 206 Partial Content\n>Content-Range: bytes 0-3/9\n\n"
         "HTTP Error: 206 Partial Content\nbody\n",
         "a 206 that was not asked for"},
        {"HTTP/1.1 299\r\n\r\n", ">HTTP/1.1 299\n\nHTTP Error: 299 \n", "a 2xx without reason"},
        {"HTTP/1.1 101 Switching Protocols\r\n\r\nHTTP/1.1 200 OK\r\n\r\nok",
         ">HTTP/1.1 101 Switching Protocols\n\nHTTP Error: 101 Switching Protocols\n"
         "HTTP/1.1 200 OK\n",
         "101 is no interim response"},
        {"HTTP/1.1 100 Continue\r\nX: 1\r\n\r\nHTTP/1.1 404 Not Found\r\n\r\ngone",
         ">HTTP/1.1 100 Continue\n>X: 1\n>HTTP/1.1 404 Not Found\n\nHTTP Error: 404 Not Found\n"
         "gone\n",
         "the final response after an interim one is judged"},
        {"HTTP/1.1 100 Continue\r\n\r\nhello\r\n\r\n",
         ">HTTP/1.1 100 Continue\n>hello\n\n" + kClosedEarly,
         "the interim status does not stand for a final one without a status line"},
        {"HTTP/1.1 1x0 Odd\r\n\r\nHTTP/1.1 200 OK\r\n\r\nok",
         ">HTTP/1.1 1x0 Odd\n\nHTTP Error: 1x0 Odd\nHTTP/1.1 200 OK\n",
         "an interim code is three digits"},
        {"hello\nworld\n\nrest", ">hello\n>world\n\n" + kClosedEarly,
         "no status line: no answer, a header that never came"},
        {"HTTP\r\n\r\nbody", ">HTTP\n\n" + kClosedEarly, "HTTP alone is no status line"},
        {"HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody",
         ">HTTP/1.1\n>Content-Length: 4\n\n" + kClosedEarly, "nor is a version without a code"},
        {"HTTP/1.1 \r\n\r\nbody", ">HTTP/1.1 \n\n" + kClosedEarly, "nor one with a space after it"},
        {"\r\nHTTP/1.1 200 OK\r\n\r\nok", "\n" + kClosedEarly, "an empty line first"},
        {"HTTP/1.1 500 Oops\r\nX: \x1b[2J\x07\x7f\x9b\xe9\r\n\r\n\x1b]0;title\x07\r\ntab\there\r\n",
         ">HTTP/1.1 500 Oops\n>X: ^[[2J^G^?\x9b\xe9\n\nHTTP Error: 500 "
         "Oops\n^[]0;title^G\ntab\there\n",
         "control bytes in caret notation, bytes from 0x80 as they are"},
        {"HTTP/1.1 404 \x1b[31mNo\x01\r\n\r\n",
         ">HTTP/1.1 404 ^[[31mNo^A\n\nHTTP Error: 404 ^[[31mNo^A\n", "also in the reason"},
        {"HTTP/1.1 404 A\rB\r\n\r\n", ">HTTP/1.1 404 A^MB\n\nHTTP Error: 404 A^MB\n",
         "a carriage return inside a line"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        expectFailedFreshDownload(row.response, row.console);
    }
}

// Responses that HTTP/1.1 frames as a 200 to take: interim responses before
// it, a status line without a reason, header lines that start with HTTP.
TEST_F(Download, StatusLinesOfResponsesThatAreTaken) {
    struct Row {
        std::string response;
        std::string echo;  // the header echo and its empty line
        std::string body;  // what the file gets
        const char* note;
    };
    const std::string okHeader = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";
    const std::string okEcho = ">HTTP/1.1 200 OK\n>Content-Length: 2\n\n";
    const Row rows[] = {
        {"HTTP/1.1 100 Continue\r\n\r\n" + okHeader + "ok", ">HTTP/1.1 100 Continue\n" + okEcho,
         "ok", "100 Continue before the real response"},
        {"HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\nContent-Length: 99\r\n"
         "Transfer-Encoding: gzip\r\n\r\n" +
             okHeader + "ok",
         ">HTTP/1.1 103 Early Hints\n>Link: </s.css>\n>Content-Length: 99\n"
         ">Transfer-Encoding: gzip\n" +
             okEcho,
         "ok", "103 with fields of its own that count for nothing"},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\n\n" + okHeader + "ok",
         ">HTTP/1.1 100 Continue\n>HTTP/1.1 102 Processing\n" + okEcho, "ok",
         "two interim responses"},
        {"HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", ">HTTP/1.1 200\n>Content-Length: 2\n\n",
         "ok", "no reason phrase"},
        {"HTTP/1.1 200 OK\r\nHTTP-Version: x\r\nContent-Length: 2\r\n\r\nok",
         ">HTTP/1.1 200 OK\n>HTTP-Version: x\n>Content-Length: 2\n\n", "ok",
         "a header named HTTP-something is only a header"},
        {"HTTP/1.1 200 OK\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nok",
         ">HTTP/1.1 200 OK\n>HTTP/1.1 404 Not Found\n>Content-Length: 2\n\n", "ok",
         "only the first line is the status line"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        ScriptedServer server(row.response);
        TempDir here;
        ProgramResult result = runFetchwick({server.url("/f")}, here.path());
        EXPECT_EQ(visible(sent(server.url("/f"), request("/f", local(server))) + row.echo +
                          progressLine(2, 2) + "\n"),
                  visible(withoutRates(result.out)));
        EXPECT_EQ(kExitSuccess, result.exitCode);
        EXPECT_EQ(std::vector<std::string>{onTheWire(request("/f", local(server)))},
                  server.requests());
        EXPECT_EQ(row.body, readFile(here.file("f")));
    }
}

TEST_F(Download, HeaderCutOffIsIncomplete) {
    struct Row {
        std::string response;
        std::string afterEcho;
        const char* note;
    };
    static const Row rows[] = {
        {"", "\n" + kClosedEarly, "closed before any line: no HTTP error of no code"},
        {"HTT", ">HTT\n\n" + kClosedEarly, "cut before a status line"},
        {"HTTP/1.1 200 OK\r\n", ">HTTP/1.1 200 OK\n\n\n" + kClosedEarly,
         "after the status of a 200"},
        {"HTTP/1.1 200 OK\r\nContent-Le", ">HTTP/1.1 200 OK\n>Content-Le\n\n\n" + kClosedEarly,
         "inside a field"},
        {"HTTP/1.1 404 Not Found\r\n",
         ">HTTP/1.1 404 Not Found\n\n" + kClosedEarly + "HTTP Error: 404 Not Found\n",
         "after the status of a 404"},
        {"HTTP/1.1 100 Continue\r\n\r\n",
         ">HTTP/1.1 100 Continue\n\n" + kClosedEarly + "HTTP Error: 100 Continue\n",
         "after an interim response"},
        {"HTTP/1.1 103 Early Hints\r\nLink: </s.css>",
         ">HTTP/1.1 103 Early Hints\n>Link: </s.css>\n\n" + kClosedEarly +
             "HTTP Error: 103 Early Hints\n",
         "inside an interim response"},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n",
         ">HTTP/1.1 100 Continue\n>HTTP/1.1 200 OK\n\n\n" + kClosedEarly,
         "inside the final response after an interim one"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        expectFailedFreshDownload(row.response, row.afterEcho);
    }
}

TEST_F(Download, BodyLengthsAndProgress) {
    struct Row {
        size_t sent;
        std::string length;  // Content-Length value, "" for none
        std::string afterEcho;
        int exitCode;
        size_t written;  // the first bytes of what was sent that the file gets
        const char* note;
    };
    const Row rows[] = {
        {256, "256", progressLine(256, 256) + "\n", kExitSuccess, 256, "exactly one print"},
        {600, "", progressLine(256) + progressLine(512) + "\n", kExitSuccess, 600,
         "no length: counts only"},
        {600, "0", "\n", kExitSuccess, 0, "a length of 0: an empty body, nothing after it read"},
        {255, "", "\n", kExitSuccess, 255, "under 256 bytes without a length: no print"},
        {600, "300", progressLine(256, 300) + progressLine(300, 300) + "\n", kExitSuccess, 300,
         "more than announced: the bytes after the length are not written"},
        {257, "256", progressLine(256, 256) + "\n", kExitSuccess, 256,
         "one byte more than announced"},
        {600, "1000", progressLine(256, 1000) + progressLine(512, 1000) + "\n" + kClosedEarly,
         kExitTransferFailed, 600, "cut short"},
        {0, "10", "\n" + kClosedEarly, kExitTransferFailed, 0, "nothing of an announced body"},
        {409700, "409700", progressLines(409700, 409700), kExitSuccess, 409700,
         "several hundred KiB: every point, over many receives"},
        {300000, "", progressLines(300000, 0), kExitSuccess, 300000,
         "several hundred KiB without a length: every point, the last one before the end"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        std::string header = "HTTP/1.1 200 OK\r\n";
        if (!row.length.empty()) {
            header += "Content-Length: " + row.length + "\r\n";
        }
        header += "\r\n";
        std::string body = repeatBytes(row.sent);
        ScriptedServer server(header + body);
        TempDir here;
        ProgramResult result = runFetchwick({server.url("/f")}, here.path());
        EXPECT_EQ(visible(sent(server.url("/f"), request("/f", local(server))) + echoed(header) +
                          row.afterEcho),
                  visible(withoutRates(result.out)));
        EXPECT_EQ(row.exitCode, result.exitCode);
        EXPECT_EQ(body.substr(0, row.written), readFile(here.file("f")));
    }
}

TEST_F(Download, ChunkedBodies) {
    const std::string a26 = repeatBytes(26);
    struct Row {
        std::vector<std::string> pieces;  // the body, sent with pauses between
        std::string file;
        bool complete;
        const char* note;
    };
    const Row rows[] = {
        {{"5\r\nhello\r\n0\r\n\r\n"}, "hello", true, "one chunk"},
        {{"1A;name=value\r\n" + a26 + "\r\n0\r\n\r\n"}, a26, true, "an extension ends the size"},
        {{"1a\r\n" + a26 + "\r\n0\r\n"}, a26, true, "lower-case digits, no trailer line"},
        {{"3\r\nab", "c\r\n", "2\r", "\nde\r\n0", "\r\n\r\n"}, "abcde", true, "split across sends"},
        {{"3\nabc\n0\n\n"}, "abc", true, "bare line feeds"},
        {{"5\r\nhello\r\n0"}, "hello", true, "the last chunk at the very end"},
        {{"5\r\nhello\r\n"}, "hello", false, "cut off before the last chunk"},
        {{"5\r\nhel"}, "hel", false, "cut off inside a chunk"},
        {{"5\r\nhello"}, "hello", false, "cut off right after a chunk's data"},
        {{"5\r\nhelloXY\r\n0\r\n\r\n"},
         "hello",
         false,
         "more data than the size: the body ends as a cut one"},
        {{"5\r\nabc\r\n0\r\n\r\n"},
         "abc\r\n",
         false,
         "less data than the size: the line after it is not empty"},
        {{" 5\r\nhello\r\n0\r\n\r\n"}, "", false, "a leading space reads 0 but is no last chunk"},
        {{"x\r\nhello\r\n0\r\n\r\n"}, "", false, "no digit at all"},
        {{"\r\nhello"}, "", false, "an empty size line"},
        {{"0x10\r\n0123456789abcdef\r\n"}, "", false, "0x10 is no size"},
        {{"0x5\r\nhello\r\n0\r\n\r\n"}, "", false, "nor is 0x5"},
        {{"5 \t;ext\r\nhello\r\n0 \r\n\r\n"},
         "hello",
         true,
         "spaces and tabs after the digits, an extension after them"},
        {{"5\r\nhello\r\n5 x\r\nworld\r\n0\r\n\r\n"},
         "hello",
         false,
         "text after the digits and spaces"},
        {{"FFFFFFFFFFFFFFFF\r\nab"}, "", false, "a negative size"},
        {{"10000000000000004\r\nGarb\r\n0\r\n\r\n"},
         "",
         false,
         "a size past 63 bits does not wrap around to 4"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        std::string header = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        Script script;
        script.pieces.push_back(Piece{header + row.pieces[0]});
        for (size_t i = 1; i < row.pieces.size(); ++i) {
            script.pieces.push_back(Piece{row.pieces[i], 30});
        }
        ScriptedServer server({script});
        TempDir here;
        ProgramResult result = runFetchwick({server.url("/f")}, here.path());
        EXPECT_EQ(visible(sent(server.url("/f"), request("/f", local(server))) + echoed(header) +
                          "\n" + (row.complete ? "" : kClosedEarly)),
                  visible(withoutRates(result.out)));
        EXPECT_EQ(row.complete ? kExitSuccess : kExitTransferFailed, result.exitCode);
        if (row.file.empty() && !row.complete) {
            EXPECT_FALSE(fileExists(here.file("f")));
        } else {
            EXPECT_EQ(row.file, readFile(here.file("f")));
        }
    }
}

TEST_F(Download, ChunkedBodyOfManyChunksCountsEveryByte) {
    std::string body;
    std::string expected;
    for (int i = 1; i <= 40; ++i) {
        std::string data = repeatBytes(static_cast<size_t>(i * 7));
        char size[16];
        snprintf(size, sizeof size, "%x\r\n", i * 7);
        body += size + data + "\r\n";
        expected += data;
    }
    body += "0\r\n\r\n";
    std::string header = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    ScriptedServer server(header + body);
    ProgramResult result = fetch({server.url("/f")});
    std::string prints;
    for (size_t n = 256; n <= expected.size(); n += 256) {
        prints += progressLine(static_cast<long long>(n));
    }
    expectConsole(
        sent(server.url("/f"), request("/f", local(server))) + echoed(header) + prints + "\n",
        result);
    EXPECT_EQ(kExitSuccess, result.exitCode);
    EXPECT_EQ(expected, readFile(dir.file("f")));
}

// Chunks whose ends fall between the progress points and across receives:
// every point is printed through a pipe, and the bytes arrive in order.
TEST_F(Download, LargeChunkedBodyShowsEveryPoint) {
    constexpr size_t kTotal = 300007;
    const std::string expected = repeatBytes(kTotal);
    const std::string body = inChunks(expected, 8000);
    const std::string header = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    ScriptedServer server(header + body);
    ProgramResult result = fetch({server.url("/f")});
    expectConsole(sent(server.url("/f"), request("/f", local(server))) + echoed(header) +
                      progressLines(kTotal, 0),
                  result);
    EXPECT_EQ(kExitSuccess, result.exitCode);
    EXPECT_TRUE(sameBytes(expected, readFile(dir.file("f"))));
}

// What the program has printed is out while it waits for the network: the
// progress line of the bytes that came shows while the server pauses (the
// pause outlasts the wait, and ends when the test is done).
TEST_F(Download, ProgressIsOutWhileTheServerPauses) {
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
    Script script;
    script.pieces = {Piece{header + repeatBytes(600)}, Piece{repeatBytes(400), 60000}};
    ScriptedServer server({script});
    RunningFetchwick run({server.url("/f")}, dir.path());
    EXPECT_TRUE(run.waitForOutput("Progress: 512/1000 bytes 51.20%", 0, 30000))
        << visible(run.out());
    EXPECT_TRUE(startsWith(run.out(), sent(server.url("/f"), request("/f", local(server))) +
                                          echoed(header) + "Progress: 256/1000 bytes 25.60%"));
}

// The progress prints of a console ("Progress: " up to "\t\t\r"), and the
// console without them.
std::vector<std::string> progressPrints(const std::string& console, std::string* rest) {
    std::vector<std::string> prints;
    rest->clear();
    size_t from = 0;
    for (size_t start; (start = console.find("Progress: ", from)) != std::string::npos;) {
        const size_t end = console.find("\t\t\r", start);
        if (end == std::string::npos) {
            break;
        }
        rest->append(console, from, start - from);
        prints.push_back(console.substr(start, end + 3 - start));
        from = end + 3;
    }
    rest->append(console, from, std::string::npos);
    return prints;
}

// On a terminal the progress line is drawn about ten times a second at most:
// its prints are some of the points, in order, the announced length's among
// them, and the last is the last point's, so the screen ends as it does with
// every point drawn. Everything else on the console, and the file, are as
// through a pipe.
TEST_F(Download, TerminalDrawsFewerProgressLinesAndEndsOnTheLast) {
    SKIP_UNLESS_POSIX_PROGRAM("a pseudo-terminal for its console");
    struct Row {
        size_t size;
        bool announced;  // a Content-Length (not with chunked)
        bool chunked;    // in chunks of 8000 bytes
        const char* note;
    };
    const Row rows[] = {
        {409700, true, false, "the length's 100.00% line is the last"},
        {300000, false, false, "no length: the last point before the end of the data"},
        {300000, false, true, "chunked"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        const std::string content = repeatBytes(row.size);
        std::string header = "HTTP/1.1 200 OK\r\n";
        std::string body = content;
        if (row.chunked) {
            header += "Transfer-Encoding: chunked\r\n";
            body = inChunks(content, 8000);
        }
        if (row.announced) {
            header += "Content-Length: " + std::to_string(row.size) + "\r\n";
        }
        header += "\r\n";
        ScriptedServer server({Script{{Piece{header + body}}}, Script{{Piece{header + body}}}});
        TempDir piped;
        const ProgramResult throughPipe = runFetchwick({server.url("/f")}, piped.path());
        TempDir shown;
        ChildSetup terminal;
        terminal.outTerminal = true;
        const ProgramResult onTerminal = runFetchwick({server.url("/f")}, shown.path(), terminal);

        std::string pipeRest;
        std::string terminalRest;
        const std::vector<std::string> points =
            progressPrints(withoutRates(throughPipe.out), &pipeRest);
        const std::vector<std::string> drawn =
            progressPrints(withoutRates(onTerminal.out), &terminalRest);
        const long long announced = row.announced ? static_cast<long long>(row.size) : 0;
        EXPECT_EQ(visible(sent(server.url("/f"), request("/f", local(server))) + echoed(header) +
                          progressLines(static_cast<long long>(row.size), announced)),
                  visible(withoutRates(throughPipe.out)));
        EXPECT_EQ(visible(pipeRest), visible(terminalRest));
        ASSERT_FALSE(drawn.empty());
        EXPECT_LT(drawn.size(), points.size());
        EXPECT_EQ(visible(points.back()), visible(drawn.back()));
        if (row.announced) {
            EXPECT_NE(std::find(drawn.begin(), drawn.end(), progressLine(announced, announced)),
                      drawn.end());
        }
        // In order, each one of the points.
        auto next = points.begin();
        for (const std::string& print : drawn) {
            next = std::find(next, points.end(), print);
            ASSERT_NE(next, points.end()) << visible(print);
            ++next;
        }
        EXPECT_EQ(kExitSuccess, onTerminal.exitCode);
        EXPECT_EQ("", onTerminal.err);
        EXPECT_TRUE(sameBytes(content, readFile(shown.file("f"))));
    }
}

TEST_F(Download, ResumeReports) {
    const std::string earlier = "0123456789";
    struct Row {
        std::string response;
        std::string afterEcho;
        std::string file;
        int exitCode;
        const char* note;
    };
    const Row rows[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew", "Could not resume transfer\n", earlier,
         kExitTransferFailed, "the server ignored the range"},
        {"HTTP/1.0 206 Partial\r\nContent-Range: bytes 10-12/13\r\n\r\nabc",
         progressLine(3, 3) + "\nServer does not support HTTP 1.1\n", earlier + "abc", kExitSuccess,
         "an old server's 206 is taken"},
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-2/13\r\n\r\nabc",
         "Could not resume transfer\n", earlier, kExitTransferFailed, "a 206 for another range"},
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-9/11\r\nContent-Length: 0\r\n\r\n",
         kResumeRefused, earlier, kExitTransferFailed,
         "a range from the file's end of another total asks nothing more"},
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes */9\r\nContent-Length: 0\r\n\r\n",
         kResumeRefused, earlier, kExitTransferFailed, "nor does bytes */N of another total"},
        {"HTTP/1.1 206 Partial\r\ncontent-range:bytes 10-12/13\r\n\r\nabc",
         progressLine(3, 3) + "\n", earlier + "abc", kExitSuccess,
         "Content-Range in any case, no space"},
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-12/13\r\n"
         "Content-Range: bytes 9-12/13\r\n\r\nabc",
         "Could not resume transfer\n", earlier, kExitTransferFailed,
         "the last Content-Range counts"},
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 0010-12/13\r\n\r\nabc",
         progressLine(3, 3) + "\n", earlier + "abc", kExitSuccess, "leading zeros"},
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes */13\r\n\r\nabc",
         "Could not resume transfer\n", earlier, kExitTransferFailed, "no position"},
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-12/13\r\n\r\nabcXYZ",
         progressLine(3, 3) + "\n", earlier + "abc", kExitSuccess,
         "without a length the range's bytes are the body, not what follows them"},
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-19/20\r\n\r\nabc", "\n" + kClosedEarly,
         earlier + "abc", kExitTransferFailed, "a body short of its range is cut"},
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-12/13\r\nContent-Length: 0\r\n\r\nabcXYZ",
         kResumeRefused, earlier, kExitTransferFailed,
         "a length of 0 is an empty body, not the range"},
        // A 206 that disagrees with itself continues nothing.
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-9/13\r\n\r\nabc", kResumeRefused, earlier,
         kExitTransferFailed, "a range that ends before it starts"},
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-8/9\r\nContent-Length: -1\r\n\r\n",
         kResumeRefused, earlier, kExitTransferFailed,
         "a file longer than the server's, as civetweb answers it"},
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-13/13\r\n\r\nabcd", kResumeRefused,
         earlier, kExitTransferFailed, "a range that ends at its total"},
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-19/20\r\nContent-Length: 5\r\n\r\n"
         "abcde",
         kResumeRefused, earlier, kExitTransferFailed, "a length shorter than the range"},
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-12/13\r\nContent-Length: 5\r\n\r\n"
         "abcde",
         kResumeRefused, earlier, kExitTransferFailed, "a length longer than the range"},
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-12/13\r\nContent-Length: 3x\r\n\r\n"
         "abc",
         kInvalidLength + kResumeRefused, earlier, kExitTransferFailed,
         "a length that is no number"},
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-12/*\r\n\r\nabc",
         progressLine(3, 3) + "\n", earlier + "abc", kExitSuccess, "an unknown total"},
        // A range that stops short of the file's end is kept, and incomplete.
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-12/20\r\n\r\nabc",
         progressLine(3, 3) + "\n" + kClosedEarly, earlier + "abc", kExitTransferFailed,
         "a range short of its total"},
        // A chunked 206 is as long as its range.
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-12/13\r\nTransfer-Encoding: chunked\r\n"
         "\r\n2\r\nab\r\n0\r\n\r\n",
         "\n" + kClosedEarly, earlier + "ab", kExitTransferFailed,
         "chunks that end short of the range"},
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-12/13\r\nTransfer-Encoding: chunked\r\n"
         "\r\n2\r\nab\r\n1\r\nc\r\n",
         progressLine(3, 3) + "\n", earlier + "abc", kExitSuccess,
         "the range's bytes without the last chunk, as squid closes it"},
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-12/13\r\nTransfer-Encoding: chunked\r\n"
         "\r\n5\r\nabcde\r\n0\r\n\r\n",
         progressLine(3, 3) + "\n", earlier + "abc", kExitSuccess,
         "a chunk past the range is cut there"},
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-12/13\r\nContent-Length: 3\r\n"
         "Content-Length: 2\r\n\r\nabc",
         kConflictingLengths + "Could not resume transfer\n", earlier, kExitTransferFailed,
         "lengths that differ refuse the range, then the resume report"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", kAlreadyComplete, earlier,
         kExitSuccess, "a 200 of the file's size: the file is already complete"},
        {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nother data", kAlreadyComplete, earlier,
         kExitSuccess, "also from an old server, and nothing of the body is read"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 10\r\n\r\n"
         "a\r\n0123456789\r\n0\r\n\r\n",
         "Could not resume transfer\n", earlier, kExitTransferFailed, "not with chunked coding"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Length: 11\r\n\r\n0123456789",
         "Could not resume transfer\n", earlier, kExitTransferFailed,
         "nor with lengths that differ"},
        {"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */11\r\nContent-Length: 8\r\n"
         "\r\nNo rangeMORE\r\n",
         "HTTP Error: 416 Range Not Satisfiable\nNo range\nCould not resume transfer\n", earlier,
         kExitTransferFailed, "a refusal's text ends at its length"},
        {"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */11\r\nContent-Length: 0\r\n"
         "\r\nNo range\r\n",
         "HTTP Error: 416 Range Not Satisfiable\nCould not resume transfer\n", earlier,
         kExitTransferFailed, "a length of 0: no text"},
        {"HTTP/1.1 203 Non-Authoritative Information\r\n\r\nabc", "Could not resume transfer\n",
         earlier, kExitTransferFailed, "another 2xx: the resume reports as they were"},
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-12/13\r\nTransfer-Encoding: gzip\r\n"
         "\r\nabc",
         kUnsupportedCoding + "Could not resume transfer\n", earlier, kExitTransferFailed,
         "a coding we cannot undo, then the resume report"},
        {"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */10\r\n"
         "Content-Length: 8\r\n\r\nNo range\r\n",
         kAlreadyComplete, earlier, kExitSuccess, "the file is already complete: a success"},
        {"HTTP/1.0 416 Whole\r\ncontent-range: \t BYTES */0010 \t\r\n\r\n", kAlreadyComplete,
         earlier, kExitSuccess, "white space, letter case and zeros, and no version report"},
        {"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */11\r\n\r\nNo range\r\n",
         "HTTP Error: 416 Range Not Satisfiable\nNo range\nCould not resume transfer\n", earlier,
         kExitTransferFailed, "a 416 for another length is refused"},
        {"HTTP/1.1 200 OK\r\nContent-Range: bytes */10\r\n\r\nabc", "Could not resume transfer\n",
         earlier, kExitTransferFailed, "*/N on another status"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir here;
        writeFile(here.file("f"), earlier);
        ScriptedServer server(row.response);
        ProgramResult result = runFetchwick({server.url("/f")}, here.path());
        EXPECT_EQ(
            visible(sent(server.url("/f"), request("/f", local(server), "Range: bytes=10-\n")) +
                    echoed(row.response) + row.afterEcho),
            visible(withoutRates(result.out)));
        EXPECT_EQ(row.exitCode, result.exitCode);
        EXPECT_EQ(row.file, readFile(here.file("f")));
    }
}

// A 416 that tells no length: one request for the file's last byte decides
// whether the file is whole.
TEST_F(Download, ResumeRefusedWithoutALengthAsksForTheLastByte) {
    const std::string earlier = "0123456789";
    const std::string refusal = "HTTP Error: 416 Range Not Satisfiable\n" + kResumeRefused;
    const std::string lastByte = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 9-9/10\r\n";
    struct Row {
        std::string first;   // the answer to "bytes=10-"
        std::string second;  // the answer to "bytes=9-"
        std::string afterEcho;
        int exitCode;
        const char* note;
    };
    const Row rows[] = {
        {"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 8\r\n\r\nNo range",
         lastByte + "Content-Length: 1\r\n\r\n9", kAlreadyComplete, kExitSuccess,
         "the same last byte: the file is complete"},
        {"HTTP/1.1 416 Range Not Satisfiable\r\n\r\n",
         lastByte + "Transfer-Encoding: chunked\r\n\r\n1\r\n9\r\n0\r\n\r\n", kAlreadyComplete,
         kExitSuccess, "chunked, as a proxy may send it"},
        {"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */10x\r\n\r\n",
         lastByte + "\r\n9", kAlreadyComplete, kExitSuccess, "a 416 whose length cannot be read"},
        {"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes 0-9/10\r\n\r\n",
         lastByte + "\r\n9", kAlreadyComplete, kExitSuccess, "a 416 with a range, not */N"},
        {"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 8\r\n\r\nNo range",
         lastByte + "Content-Length: 1\r\n\r\nX", refusal, kExitTransferFailed,
         "another last byte: refused, the 416's text not shown"},
        {"HTTP/1.1 416 Range Not Satisfiable\r\n\r\n",
         "HTTP/1.1 416 Range Not Satisfiable\r\n\r\nNo range\r\n", refusal, kExitTransferFailed,
         "a file longer than the server's: the last byte is refused too"},
        {"HTTP/1.1 416 Range Not Satisfiable\r\n\r\n",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 9-9/11\r\n\r\n9", refusal,
         kExitTransferFailed, "the byte of a longer resource"},
        {"HTTP/1.1 416 Range Not Satisfiable\r\n\r\n", lastByte + "Content-Length: 2\r\n\r\n9",
         refusal, kExitTransferFailed, "a length that is not the byte's"},
        {"HTTP/1.1 416 Range Not Satisfiable\r\n\r\n", lastByte + "\r\n", refusal,
         kExitTransferFailed, "no byte at all"},
        {"HTTP/1.1 416 Range Not Satisfiable\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", refusal, kExitTransferFailed,
         "a 200 to the second request"},
        {"HTTP/1.0 416 Range Not Satisfiable\r\n\r\n", "HTTP/1.0 416 Range Not Satisfiable\r\n\r\n",
         "HTTP Error: 416 Range Not Satisfiable\nServer does not support HTTP 1.1\n" +
             kResumeRefused,
         kExitTransferFailed, "the reports of an old server's 416"},
        // A 206 from the end of a complete file: its range continues nothing,
        // and its total is the file's or none.
        {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-9/10\r\nContent-Length: "
         "0\r\n\r\n",
         lastByte + "Content-Length: 1\r\n\r\n9", kAlreadyComplete, kExitSuccess,
         "bytes N-(N-1)/N, as webfsd and civetweb answer"},
        {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes */10\r\nContent-Length: 0\r\n\r\n",
         lastByte + "Content-Length: 1\r\n\r\n9", kAlreadyComplete, kExitSuccess,
         "bytes */N, as mighttpd2 answers"},
        {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-9/10\r\nContent-Length: "
         "0\r\n\r\n",
         lastByte + "Content-Length: 1\r\n\r\nX", kResumeRefused, kExitTransferFailed,
         "another last byte: the resume is refused"},
        {"HTTP/1.1 206 Partial\r\n\r\nabc", "HTTP/1.1 416 Range Not Satisfiable\r\n\r\n",
         kResumeRefused, kExitTransferFailed, "a 206 without a range, its body not taken"},
        {"HTTP/1.0 206 Partial Content\r\nContent-Range: bytes */10\r\n\r\n",
         "HTTP/1.0 200 OK\r\n\r\n0123456789", "Server does not support HTTP 1.1\n" + kResumeRefused,
         kExitTransferFailed, "the reports of an old server's 206"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir here;
        writeFile(here.file("f"), earlier);
        ScriptedServer server({Script{{Piece{row.first}}}, Script{{Piece{row.second}}}});
        ProgramResult result = runFetchwick({server.url("/f")}, here.path());
        const std::string again = request("/f", local(server), "Range: bytes=9-\n");
        EXPECT_EQ(
            visible(sent(server.url("/f"), request("/f", local(server), "Range: bytes=10-\n")) +
                    echoed(row.first) + "Opening connection...open\nSending request:\n\n\n" +
                    again + echoed(row.second) + row.afterEcho),
            visible(withoutRates(result.out)));
        EXPECT_EQ(row.exitCode, result.exitCode);
        EXPECT_EQ(earlier, readFile(here.file("f")));
        EXPECT_EQ(
            (std::vector<std::string>{onTheWire(request("/f", local(server), "Range: bytes=10-\n")),
                                      onTheWire(again)}),
            server.requests());
    }
}

// The validator of the file's first answer is kept with the file, and a
// resume sends it as If-Range: an answer of another version never continues
// the file, which stays exactly as it was.
TEST_F(Download, ValidatorKeptAndSentAsIfRange) {
    const std::string why = noValidatorsIn(dir.path());
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string earlier = "0123456789";
    const std::string changed = "Error: the file on the server changed since the download began\n";
    const std::string monday = "Mon, 07 Nov 1994 08:49:37 GMT";
    const std::string lastByte = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 9-9/10\r\n";
    struct Row {
        const char* note;
        const char* kept;  // null: no file before the run
        std::vector<std::string> answers;
        std::string afterEcho;
        std::string file;
        int exitCode;
        std::string keptAfter;
        bool foreign = false;  // the kept text is none of ours: never sent
    };
    const Row rows[] = {
        // What a run keeps.
        {"a fresh download keeps a strong tag",
         nullptr,
         {"HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: 3\r\n\r\nabc"},
         progressLine(3, 3) + "\n",
         "abc",
         kExitSuccess,
         "\"v1\""},
        {"a download cut part-way has kept it before its first byte",
         nullptr,
         {"HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: 10\r\n\r\nabc"},
         "\n" + kClosedEarly,
         "abc",
         kExitTransferFailed,
         "\"v1\""},
        {"a weak tag and a date of the answer's own second are none",
         nullptr,
         {"HTTP/1.1 200 OK\r\nETag: W/\"v1\"\r\nLast-Modified: " + monday + "\r\nDate: " + monday +
          "\r\nContent-Length: 3\r\n\r\nabc"},
         progressLine(3, 3) + "\n",
         "abc",
         kExitSuccess,
         ""},
        {"a date a second before the answer's is kept",
         nullptr,
         {"HTTP/1.1 200 OK\r\nLast-Modified: " + monday +
          "\r\nDate: Mon, 07 Nov 1994 08:49:38 GMT\r\nContent-Length: 3\r\n\r\nabc"},
         progressLine(3, 3) + "\n",
         "abc",
         kExitSuccess,
         monday},
        {"a resume of a file without one keeps the 206's, and sends no If-Range",
         "",
         {"HTTP/1.1 206 Partial\r\nETag: \"v1\"\r\nContent-Range: bytes 10-12/13\r\n\r\nabc"},
         progressLine(3, 3) + "\n",
         earlier + "abc",
         kExitSuccess,
         "\"v1\""},
        {"a kept text that is no validator goes in no request, and gives way",
         "\"v1\"\r\nX-Injected: 1",
         {"HTTP/1.1 206 Partial\r\nETag: \"v2\"\r\nContent-Range: bytes 10-12/13\r\n\r\nabc"},
         progressLine(3, 3) + "\n",
         earlier + "abc",
         kExitSuccess,
         "\"v2\"",
         true},
        // A resume with one.
        {"a 206 of the kept tag continues the file",
         "\"v1\"",
         {"HTTP/1.1 206 Partial\r\nETag: \"v1\"\r\nContent-Range: bytes 10-12/13\r\n\r\nabc"},
         progressLine(3, 3) + "\n",
         earlier + "abc",
         kExitSuccess,
         "\"v1\""},
        {"a 206 of the kept date that brings a tag keeps the date",
         "Mon, 07 Nov 1994 08:49:37 GMT",
         {"HTTP/1.1 206 Partial\r\nETag: \"v1\"\r\nLast-Modified: " + monday +
          "\r\nContent-Range: bytes 10-12/13\r\n\r\nabc"},
         progressLine(3, 3) + "\n",
         earlier + "abc",
         kExitSuccess,
         monday},
        {"a 206 of another tag is refused",
         "\"v1\"",
         {"HTTP/1.1 206 Partial\r\nETag: \"v2\"\r\nContent-Range: bytes 10-12/13\r\n\r\nabc"},
         kResumeRefused,
         earlier,
         kExitTransferFailed,
         "\"v1\""},
        {"a 200 to If-Range: the file changed, and stays as it was",
         "\"v1\"",
         {"HTTP/1.1 200 OK\r\nETag: \"v2\"\r\nContent-Length: 13\r\n\r\nABCDEFGHIJKLM"},
         changed,
         earlier,
         kExitTransferFailed,
         "\"v1\""},
        // The complete file run again.
        {"a 416 of the file's size: complete",
         "\"v1\"",
         {"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */10\r\n\r\n"},
         kAlreadyComplete,
         earlier,
         kExitSuccess,
         "\"v1\""},
        {"a 200 of the same size with another tag: changed",
         "\"v1\"",
         {"HTTP/1.1 200 OK\r\nETag: \"v2\"\r\nContent-Length: 10\r\n\r\nABCDEFGHIJ"},
         changed,
         earlier,
         kExitTransferFailed,
         "\"v1\""},
        {"a 416 without a length, the last byte of the kept tag: complete",
         "\"v1\"",
         {"HTTP/1.1 416 Range Not Satisfiable\r\n\r\n",
          lastByte + "ETag: \"v1\"\r\nContent-Length: 1\r\n\r\n9"},
         kAlreadyComplete,
         earlier,
         kExitSuccess,
         "\"v1\""},
        {"a 416 without a length, then a 200 to the last byte's If-Range: changed",
         "\"v1\"",
         {"HTTP/1.1 416 Range Not Satisfiable\r\n\r\n",
          "HTTP/1.1 200 OK\r\nETag: \"v2\"\r\nContent-Length: 10\r\n\r\nABCDEFGHIJ"},
         changed,
         earlier,
         kExitTransferFailed,
         "\"v1\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir here;
        const std::string file = here.file("f");
        if (row.kept != nullptr) {
            writeFile(file, earlier);
            setValidator(file, row.kept);
        }
        std::vector<Script> scripts;
        for (const std::string& answer : row.answers) {
            scripts.push_back(Script{{Piece{answer}}});
        }
        ScriptedServer server(scripts);
        ProgramResult result = runFetchwick({server.url("/f")}, here.path());
        const std::string ifRange = row.kept != nullptr && *row.kept != '\0' && !row.foreign
                                        ? "If-Range: " + std::string(row.kept) + "\n"
                                        : "";
        std::vector<std::string> requests = {request(
            "/f", local(server), row.kept != nullptr ? "Range: bytes=10-\n" + ifRange : "")};
        std::string console = sent(server.url("/f"), requests[0]) + echoed(row.answers[0]);
        if (row.answers.size() > 1) {
            requests.push_back(request("/f", local(server), "Range: bytes=9-\n" + ifRange));
            console += "Opening connection...open\nSending request:\n\n\n" + requests[1] +
                       echoed(row.answers[1]);
        }
        EXPECT_EQ(visible(console + row.afterEcho), visible(withoutRates(result.out)));
        EXPECT_EQ(row.exitCode, result.exitCode);
        EXPECT_EQ(row.file, readFile(file));
        EXPECT_EQ(row.keptAfter, validatorOf(file));
        std::vector<std::string> wire;
        for (const std::string& echo : requests) {
            wire.push_back(onTheWire(echo));
        }
        EXPECT_EQ(wire, server.requests());
    }
}

// A present length of 0 is an empty body: nothing after the header is waited
// for, on a connection the server keeps open.
TEST_F(Download, LengthZeroEndsTheBodyAndTheErrorText) {
    struct Row {
        std::string header;
        std::string afterEcho;
        int exitCode;
        bool fileLeft;
        const char* note;
    };
    const Row rows[] = {
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "HTTP Error: 404 Not Found\n",
         kExitTransferFailed, false, "a 404's error text"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "\n", kExitSuccess, true, "a 200's body"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir here;
        Script script;
        script.pieces = {Piece{row.header}, Piece{"late text\r\n", 1000}};
        ScriptedServer server({script});
        ProgramResult result = runFetchwick({server.url("/f")}, here.path());
        EXPECT_EQ(visible(sent(server.url("/f"), request("/f", local(server))) +
                          echoed(row.header) + row.afterEcho),
                  visible(result.out));
        EXPECT_EQ(row.exitCode, result.exitCode);
        EXPECT_EQ(row.fileLeft, fileExists(here.file("f")));
        EXPECT_EQ("", readFile(here.file("f")));
    }
}

// A header has an end: past 1 MiB, lines or interim answers, the run stops
// reading, echoing and waiting.
TEST_F(Download, HeaderPastOneMebibyteEndsTheRun) {
    const std::string line = "X: " + std::string(995, 'a') + "\r\n";  // 1000 bytes
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";      // 25 bytes
    struct Row {
        std::string start;
        std::string repeated;
        size_t echoedCopies;  // the copies that end within 1 MiB of the start
        bool resume;
        const char* note;
    };
    const Row rows[] = {
        {"HTTP/1.1 200 OK\r\n", line, (1048576 - 17) / 1000, false, "endless header lines"},
        {"", interim, 1048576 / 25, false, "endless interim answers"},
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-12/13\r\n", line,
         (1048576 - 22 - 34) / 1000, true, "a resume keeps its file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir here;
        if (row.resume) {
            writeFile(here.file("f"), "0123456789");
        }
        std::string response = row.start;
        for (int i = 0; i < 1100000 / static_cast<int>(row.repeated.size()); ++i) {
            response += row.repeated;
        }
        response += "\r\nabc";
        ScriptedServer server(response);
        ProgramResult result = runFetchwick({server.url("/f")}, here.path());
        std::string shown = echoed(row.start + "\r\n");
        shown.pop_back();
        const std::string copy = echoed(row.repeated);
        for (size_t i = 0; i < row.echoedCopies; ++i) {
            shown += copy.substr(0, copy.size() - 1);
        }
        const std::string expected =
            sent(server.url("/f"),
                 request("/f", local(server), row.resume ? "Range: bytes=10-\n" : "")) +
            shown + "\nError: response header too long\n";
        EXPECT_TRUE(expected == result.out)
            << "sizes " << expected.size() << " and " << result.out.size() << ", the end: "
            << visible(result.out.substr(result.out.size() > 300 ? result.out.size() - 300 : 0));
        EXPECT_EQ(kExitTransferFailed, result.exitCode);
        EXPECT_EQ(row.resume, fileExists(here.file("f")));
        EXPECT_EQ(row.resume ? "0123456789" : "", readFile(here.file("f")));
    }
}

TEST_F(Download, ResetMidBodyIsReportedOnce) {
    std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
    // The pause lets the bytes be read before the reset arrives.
    Script script{{Piece{header + repeatBytes(300)}, Piece{"", 200}}, Script::Ending::Reset};
    ScriptedServer server({script});
    ProgramResult result = fetch({server.url("/f")});
    expectConsole(sent(server.url("/f"), request("/f", local(server))) + echoed(header) +
                      progressLine(256, 100000) + "\n\n",
                  result);
    EXPECT_EQ(0u, result.err.find("\nError receiving data: ")) << visible(result.err);
    EXPECT_EQ(kExitTransferFailed, result.exitCode);
    EXPECT_EQ(repeatBytes(300), readFile(dir.file("f")));
}

// A body with a Content-Length ends there: what the server does after the
// last byte (more bytes, a close, a reset, nothing for a while) changes
// nothing of the run.
TEST_F(Download, BodyEndsAtItsLengthWhateverTheServerDoesAfterIt) {
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 300\r\n\r\n";
    const std::string body = repeatBytes(300);
    struct Row {
        Script script;
        const char* note;
        // A Windows stack may drop received bytes that are not read yet when
        // a reset arrives, so a reset at once can take the body with it.
        bool posixStackOnly = false;
    };
    const Row rows[] = {
        {Script{{Piece{header + body}}, Script::Ending::Reset}, "a reset right after the body",
         true},
        {Script{{Piece{header + body}, Piece{"", 300}}, Script::Ending::Reset},
         "a reset after a pause"},
        {Script{{Piece{header + body}, Piece{"garbage after the body", 300}},
                Script::Ending::Reset},
         "more bytes, then a reset"},
        {Script{{Piece{header}, Piece{body + std::string("\0\xFF", 2), 100}},
                Script::Ending::Close},
         "bytes after the body in its last piece"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        if (row.posixStackOnly && !kPosixProgram) {
            std::cout << "row skipped, a reset may discard unread bytes on the program's system: "
                      << row.note << "\n";
            continue;
        }
        ScriptedServer server({row.script});
        TempDir here;
        ProgramResult result = runFetchwick({server.url("/f")}, here.path());
        EXPECT_EQ(visible(sent(server.url("/f"), request("/f", local(server))) + echoed(header) +
                          progressLine(256, 300) + progressLine(300, 300) + "\n"),
                  visible(withoutRates(result.out)));
        EXPECT_EQ("", result.err);
        EXPECT_EQ(kExitSuccess, result.exitCode);
        EXPECT_EQ(body, readFile(here.file("f")));
    }
}

// A reset before the first byte of a response, as soon as the request is
// read or a while after: reported once, the same on every system (the
// system words its description), and no file left behind.
TEST_F(Download, ResetBeforeAnyResponseLine) {
    const Script scripts[] = {
        Script{{}, Script::Ending::Reset},
        Script{{Piece{"", 100}}, Script::Ending::Reset},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.pieces.empty() ? "at once" : "after a pause");
        ScriptedServer server({script});
        TempDir here;
        ProgramResult result = runFetchwick({server.url("/f")}, here.path());
        EXPECT_EQ(visible(sent(server.url("/f"), request("/f", local(server))) + "\n\n"),
                  visible(result.out));
        EXPECT_EQ(0u, result.err.find("\nError receiving data: ")) << visible(result.err);
        EXPECT_EQ(2, std::count(result.err.begin(), result.err.end(), '\n')) << visible(result.err);
        EXPECT_EQ(kExitTransferFailed, result.exitCode);
        EXPECT_FALSE(fileExists(here.file("f")));
    }
}

// The console never writes into the output file: a standard stream that is
// that file goes to the null device from the moment the file is open, with
// what it holds by then (the banner); the other stream goes on. A run that
// does not complete the file is followed by a plain run that does.
TEST_F(Download, ConsoleThatIsTheOutputFileGoesNowhere) {
    const std::string body = repeatBytes(1000);
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
    const Script rest{
        {Piece{"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 300-999/1000\r\n"
               "Content-Length: 700\r\n\r\n" +
               body.substr(300)}}};
    // The pause lets the bytes be read before the reset arrives.
    const Script reset{{Piece{header + body.substr(0, 300)}, Piece{"", 200}},
                       Script::Ending::Reset};
    struct Row {
        std::vector<std::string> options;  // after the URL .../f.bin
        StreamFile out;
        StreamFile err;
        bool partial;       // f.bin holds the first 300 bytes before the run
        bool cut;           // the server resets after 300 bytes of the body
        std::string file;   // the file the body goes to; "" for the pipe
        bool posixProgram;  // -o /dev/stdout needs the device
        const char* note;
    };
    const Row rows[] = {
        {{}, {"f.bin"}, {}, false, false, "f.bin", false, "> f.bin, the name from the URL"},
        {{}, {"f.bin", true}, {}, true, false, "f.bin", false, ">> f.bin on a partial file"},
        {{}, {"f.bin"}, {}, false, true, "f.bin", false, "> f.bin, a reset mid-body"},
        {{}, {}, {"f.bin"}, false, true, "f.bin", false, "2> f.bin, a reset mid-body"},
        {{"-o", "/dev/stdout"},
         {"g.bin"},
         {},
         false,
         false,
         "g.bin",
         true,
         "-o /dev/stdout > g.bin"},
        {{"-o", "/dev/stdout"}, {}, {}, false, false, "", true, "-o /dev/stdout into a pipe"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        if (row.posixProgram && !kPosixProgram) {
            std::cout << "row skipped, the program's system has no /dev/stdout: " << row.note
                      << "\n";
            continue;
        }
        TempDir here;
        if (row.partial) {
            writeFile(here.file("f.bin"), body.substr(0, 300));
        }
        ScriptedServer server({row.partial ? rest
                               : row.cut   ? reset
                                           : Script{{Piece{header + body}}},
                               rest});
        std::vector<std::string> args = {server.url("/f.bin")};
        args.insert(args.end(), row.options.begin(), row.options.end());
        ChildSetup setup;
        setup.outFile = row.out;
        setup.errFile = row.err;
        ProgramResult result = runFetchwick(args, here.path(), setup);
        const std::string range = row.partial ? "Range: bytes=300-\n" : "";
        const std::string console =
            sent(server.url("/f.bin"), request("/f.bin", local(server), range));
        if (row.file.empty()) {
            EXPECT_TRUE(sameBytes(body, result.out));
        } else if (row.out.path.empty()) {
            EXPECT_EQ(visible(console + echoed(header) + progressLine(256, 1000) + "\n\n"),
                      visible(withoutRates(result.out)));
        } else {
            EXPECT_EQ("", result.out);
        }
        if (row.cut && !row.err.path.empty()) {
            EXPECT_EQ("", result.err);
        } else if (row.cut) {
            EXPECT_EQ(0u, result.err.find("\nError receiving data: ")) << visible(result.err);
        } else {
            EXPECT_EQ("", result.err);
        }
        EXPECT_EQ(row.cut ? kExitTransferFailed : kExitSuccess, result.exitCode);
        if (row.file.empty()) {
            EXPECT_FALSE(fileExists(here.file("f.bin")));
            continue;
        }
        EXPECT_TRUE(sameBytes(body.substr(0, row.cut ? 300 : 1000), readFile(here.file(row.file))));
        if (row.cut) {
            SCOPED_TRACE("the run that completes the file");
            result = runFetchwick({server.url("/f.bin")}, here.path());
            EXPECT_EQ(kExitSuccess, result.exitCode);
            EXPECT_TRUE(sameBytes(body, readFile(here.file(row.file))));
        }
    }
}

// A symbolic link named by -o is no fresh file of ours: a run that gets no
// body leaves the link and its empty target. The link is a POSIX one, made
// here; Wine shows it to a Windows program as a plain file.
TEST_F(Download, SymbolicLinkGivenAsOutputStaysWithItsTarget) {
    int refusedPort;
    {
        ScriptedServer closed(std::vector<Script>{});
        refusedPort = closed.port();
    }
    ScriptedServer server("HTTP/1.1 404 Not Found\r\n\r\n");
    const std::string urls[] = {server.url("/f"),
                                "http://127.0.0.1:" + std::to_string(refusedPort) + "/f"};
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        TempDir here;
        writeFile(here.file("target"), "");
        ASSERT_EQ(0, symlink("target", here.file("link").c_str()));
        ProgramResult result = runFetchwick({url, "-o", "link"}, here.path());
        EXPECT_EQ(kExitTransferFailed, result.exitCode);
        char target[16] = {};
        EXPECT_EQ(6, readlink(here.file("link").c_str(), target, sizeof target - 1));
        EXPECT_STREQ("target", target);
        EXPECT_EQ(0, fileSize(here.file("target")));
    }
}

TEST_F(Download, ConnectionRefusedRemovesTheFreshFile) {
    int port;
    {
        ScriptedServer closed(std::vector<Script>{});
        port = closed.port();
    }
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/f";
    ProgramResult result = fetch({url});
    EXPECT_EQ(visible(kBanner + "Getting " + url + "\nOpening connection...\n\n"),
              visible(result.out));
    EXPECT_EQ(0u, result.err.find("\nError connecting socket: ")) << visible(result.err);
    EXPECT_EQ(kExitTransferFailed, result.exitCode);
    EXPECT_FALSE(fileExists(dir.file("f")));
}

TEST_F(Download, EveryByteValueAndLargeBodiesArriveExactly) {
    std::string allBytes;
    for (int i = 0; i < 256; ++i) {
        allBytes += static_cast<char>(i);
    }
    std::mt19937 random(20261222);
    std::string large(3 * 1024 * 1024 + 17, '\0');
    for (char& ch : large) {
        ch = static_cast<char>(random());
    }
    for (const std::string* body : {&allBytes, &large}) {
        SCOPED_TRACE(body->size());
        std::string header =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body->size()) + "\r\n\r\n";
        ScriptedServer server(header + *body);
        TempDir here;
        ProgramResult result = runFetchwick({server.url("/f")}, here.path());
        EXPECT_EQ(kExitSuccess, result.exitCode);
        EXPECT_TRUE(readFile(here.file("f")) == *body);
    }
}

}  // namespace
