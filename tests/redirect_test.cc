// Redirects followed with -L, against the scripted loopback servers: the
// hops on the console, the requests each server got, the file left behind
// and the exit code; the credentials that go to each origin; the refusals.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fixed_texts.h"
#include "program.h"
#include "real_peer.h"
#include "scripted_server.h"
#include "served_file.h"
#include "stock_servers.h"
#include "tls_peer.h"

namespace {

const std::string kBody = "the file's bytes";
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n";
const std::string kCredentials = "Authorization: Basic dTpwdw==\n";
const std::string kShownCredentials = "Authorization: Basic ********\n";

std::string redirect(const std::string& status, const std::string& location) {
    return "HTTP/1.1 " + status + "\r\nLocation: " + location +
           "\r\nContent-Length: 5\r\n\r\nMoved";
}

// The ">" echo of a header block up to its empty line, and the empty line.
std::string echoed(const std::string& response) {
    std::string shown;
    size_t from = 0;
    for (size_t end; (end = response.find("\r\n", from)) != from; from = end + 2) {
        shown += ">" + response.substr(from, end - from) + "\n";
    }
    // Control bytes show in caret notation; the rows hold only this one.
    for (size_t at; (at = shown.find('\x01')) != std::string::npos;) {
        shown.replace(at, 1, "^A");
    }
    return shown + "\n";
}

std::string local(const ScriptedServer& server) {
    return "127.0.0.1:" + std::to_string(server.port());
}

// The echo of a GET of target with the Host line host, a Range line when
// range is not empty and the credentials' line.
std::string request(const std::string& target, const std::string& host,
                    const std::string& range = "", const std::string& credentials = "") {
    return "GET " + target + " HTTP/1.1\nConnection: close\nHost: " + host + "\n" + range +
           kUserAgent + credentials + "\n";
}

// One connection of a run: its "Getting" line's URL, the request echoed and
// the header of the answer.
struct Hop {
    std::string getting;
    std::string echo;
    std::string answer;
};

// The console of a run: the banner, then each hop after the first with the
// line that names it.
std::string console(const std::vector<Hop>& hops) {
    std::string text = kBanner;
    for (size_t i = 0; i < hops.size(); ++i) {
        if (i > 0) {
            text += "Redirected to " + hops[i].getting + "\n";
        }
        text += "Getting " + hops[i].getting +
                "\nOpening connection...open\nSending request:\n\n\n" + hops[i].echo +
                echoed(hops[i].answer);
    }
    return text;
}

std::string wire(const std::string& echo) {
    return onTheWire(echo);
}

class Redirects : public ::testing::Test {
protected:
    ProgramResult fetch(const std::vector<std::string>& args, const ChildSetup& setup = {}) {
        return runFetchwick(args, dir.path(), setup);
    }
    void expectConsole(const std::string& expected, const ProgramResult& result) {
        EXPECT_EQ(visible(expected), visible(withoutRates(result.out)));
    }

    TempDir dir;
};

// Every status that redirects, and the forms of a Location, relative ones
// read against the URL asked for.
TEST_F(Redirects, EveryRedirectStatusAndFormOfLocationIsFollowed) {
    struct Row {
        std::string status;
        std::string location;  // {S} is the server's 127.0.0.1:port
        std::string target;    // the second request's
        const char* note;
    };
    const Row rows[] = {
        {"301 Moved Permanently", "/b/c.bin", "/b/c.bin", "301, a path"},
        {"302 Found", "http://{S}/c.bin", "/c.bin", "302, absolute"},
        {"303 See Other", "c.bin", "/a/c.bin", "303, relative"},
        {"307 Temporary Redirect", "../c.bin?x=1", "/c.bin?x=1", "307, up a level with a query"},
        {"308 Permanent Redirect", "./d/./e/../c.bin", "/a/d/c.bin", "308, dot segments"},
        {"302 Found", "?v=2#part", "/a/f.bin?v=2", "a query alone, the fragment dropped"},
        {"302 Found", "//{S}/c.bin", "/c.bin", "scheme-relative"},
        {"302 Found", "  /a b/\x01\xE9.bin  ", "/a%20b/%01%E9.bin",
         "white space around it trimmed, the bytes escaped in the request"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir here;
        // {S} names a second server; any other Location this one.
        ScriptedServer second(kOk + kBody);
        std::string location = row.location;
        const size_t at = location.find("{S}");
        const bool elsewhere = at != std::string::npos;
        if (elsewhere) {
            location.replace(at, 3, local(second));
        }
        std::vector<Script> scripts{Script{{Piece{redirect(row.status, location)}}}};
        if (!elsewhere) {
            scripts.push_back(Script{{Piece{kOk + kBody}}});
        }
        ScriptedServer first(scripts);
        const ProgramResult result = runFetchwick({first.url("/a/f.bin"), "-L"}, here.path());
        const std::string nextHost = local(elsewhere ? second : first);
        // The hop line shows the Location's bytes as read, control bytes in
        // caret notation; the request escapes them.
        const std::string shownTarget =
            row.target.find('%') != std::string::npos ? "/a b/^A\xE9.bin" : row.target;
        const Hop hop1{first.url("/a/f.bin"), request("/a/f.bin", local(first)),
                       redirect(row.status, location)};
        const Hop hop2{"http://" + nextHost + shownTarget, request(row.target, nextHost), kOk};
        EXPECT_EQ(visible(console({hop1, hop2}) + progressLines(16, 16)),
                  visible(withoutRates(result.out)));
        EXPECT_EQ(kExitSuccess, result.exitCode);
        std::vector<std::string> wanted{wire(hop1.echo)};
        if (!elsewhere) {
            wanted.push_back(wire(hop2.echo));
        }
        EXPECT_EQ(wanted, first.requests());
        EXPECT_EQ(
            elsewhere ? std::vector<std::string>{wire(hop2.echo)} : std::vector<std::string>{},
            second.requests());
        // Named from the typed URL, holding the final answer's body alone.
        EXPECT_EQ(kBody, readFile(here.file("f.bin")));
    }
}

// A chain of redirects on one server: script i answers the i-th request.
std::vector<Script> chain(const std::vector<std::string>& answers) {
    std::vector<Script> scripts;
    for (const std::string& answer : answers) {
        scripts.push_back(Script{{Piece{answer}}});
    }
    return scripts;
}

// A redirect that is not followed ends the run with its one line, after the
// hops before it, as a refused connection would: exit 1, a fresh file
// removed, a partial one kept as it was; a resume sends its Range on every
// hop.
TEST_F(Redirects, RefusedRedirectsEndTheRunWithOneLine) {
    const std::string tooMany = "Error: too many redirects\n";
    std::vector<std::string> twentyOne;
    for (int i = 1; i <= 21; ++i) {
        twentyOne.push_back(redirect("302 Found", "/" + std::to_string(i)));
    }
    struct Row {
        std::vector<std::string> answers;
        std::string line;
        const char* note;
    };
    const Row rows[] = {
        {{redirect("302 Found", "http://u:pw@127.0.0.1:1/f")},
         "Error: redirect to a URL with user-info refused\n",
         "a Location with user-info"},
        {{redirect("302 Found", "//u@127.0.0.1:1/f")},
         "Error: redirect to a URL with user-info refused\n",
         "scheme-relative, a user alone"},
        {{redirect("301 Moved Permanently", "ftp://127.0.0.1/f")},
         "Error: redirect to an unsupported scheme refused\n",
         "ftp"},
        {{redirect("302 Found", "file:///etc/passwd")},
         "Error: redirect to an unsupported scheme refused\n",
         "file"},
        {{redirect("302 Found", "http://127.0.0.1:70000/f")},
         "Error: invalid port in URL\n",
         "a port that is none"},
        {{redirect("302 Found", "http:///f")}, "Error: invalid URL\n", "no host"},
        {{redirect("302 Found", "/f")}, tooMany, "to itself"},
        {{redirect("302 Found", "/g"), redirect("307 Temporary Redirect", "f#again")},
         tooMany,
         "a loop of two"},
        {twentyOne, tooMany, "the 21st"},
    };
    for (const bool resume : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.note) + (resume ? ", resumed" : ""));
            TempDir here;
            if (resume) {
                writeFile(here.file("f"), "0123456789");
            }
            ScriptedServer server(chain(row.answers));
            const ProgramResult result = runFetchwick({server.url("/f"), "-L"}, here.path());
            const std::vector<std::string> requests = server.requests();
            ASSERT_EQ(row.answers.size(), requests.size());
            for (const std::string& sent : requests) {
                EXPECT_EQ(resume, sent.find("\r\nRange: bytes=10-\r\n") != std::string::npos)
                    << visible(sent);
            }
            const std::string last = row.answers.back();
            EXPECT_EQ(visible(echoed(last) + row.line),
                      visible(result.out.substr(result.out.rfind(">HTTP/1.1"))));
            EXPECT_EQ("", result.err);
            EXPECT_EQ(kExitTransferFailed, result.exitCode);
            EXPECT_EQ(resume, fileExists(here.file("f")));
            if (resume) {
                EXPECT_EQ("0123456789", readFile(here.file("f")));
            }
        }
    }
}

TEST_F(Redirects, TwentyRedirectsAreFollowed) {
    std::vector<std::string> answers;
    for (int i = 1; i <= 20; ++i) {
        answers.push_back(redirect("302 Found", "/" + std::to_string(i)));
    }
    answers.push_back(kOk + kBody);
    ScriptedServer server(chain(answers));
    const ProgramResult result = fetch({server.url("/f"), "-L"});
    EXPECT_EQ(kExitSuccess, result.exitCode);
    EXPECT_EQ(21u, server.requests().size());
    EXPECT_NE(std::string::npos, result.out.find("Redirected to " + server.url("/20") + "\n"));
    EXPECT_EQ(kBody, readFile(dir.file("f")));
}

// The rules of a resume hold for the final answer, and its last-byte check
// asks the URL the redirects led to.
TEST_F(Redirects, ResumeSendsItsRangeOnEveryHop) {
    const std::string range = "Range: bytes=10-\n";
    struct Row {
        std::string final;       // the answer to the redirected request
        std::string check;       // the answer to the last-byte check, if one is asked
        std::string afterFinal;  // the console after the final answer's header
        std::string file;
        int exitCode;
        const char* note;
    };
    const Row rows[] = {
        {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-15/16\r\n"
         "Content-Length: 6\r\n\r\nabcdef",
         "", progressLines(6, 6), "0123456789abcdef", kExitSuccess, "the rest appended"},
        {"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */10\r\n\r\n", "",
         "Nothing to resume: the file is already complete\n", "0123456789", kExitSuccess,
         "already complete"},
        {"HTTP/1.1 416 Range Not Satisfiable\r\n\r\n",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 9-9/10\r\n"
         "Content-Length: 1\r\n\r\n9",
         "Nothing to resume: the file is already complete\n", "0123456789", kExitSuccess,
         "the last byte asked of the final URL"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n0123456789abcdef", "",
         "Could not resume transfer\n", "0123456789", kExitTransferFailed,
         "a 200 refuses the resume"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir here;
        writeFile(here.file("f"), "0123456789");
        ScriptedServer target(row.check.empty() ? chain({row.final})
                                                : chain({row.final, row.check}));
        ScriptedServer first(redirect("302 Found", target.url("/g")));
        const ProgramResult result = runFetchwick({first.url("/f"), "-L"}, here.path());
        const Hop hop1{first.url("/f"), request("/f", local(first), range),
                       redirect("302 Found", target.url("/g"))};
        const Hop hop2{target.url("/g"), request("/g", local(target), range), row.final};
        std::string expected = console({hop1, hop2});
        std::vector<std::string> wanted{wire(hop2.echo)};
        if (!row.check.empty()) {
            const std::string again = request("/g", local(target), "Range: bytes=9-\n");
            expected +=
                "Opening connection...open\nSending request:\n\n\n" + again + echoed(row.check);
            wanted.push_back(wire(again));
        }
        EXPECT_EQ(visible(expected + row.afterFinal), visible(withoutRates(result.out)));
        EXPECT_EQ(row.exitCode, result.exitCode);
        EXPECT_EQ(std::vector<std::string>{wire(hop1.echo)}, first.requests());
        EXPECT_EQ(wanted, target.requests());
        EXPECT_EQ(row.file, readFile(here.file("f")));
    }
}

// answer with {A} and {B} replaced by the ports of the two servers.
std::string withPorts(std::string answer, int a, int b) {
    for (const auto& [name, port] : {std::pair<std::string, int>{"{A}", a}, {"{B}", b}}) {
        for (size_t at; (at = answer.find(name)) != std::string::npos;) {
            answer.replace(at, name.size(), std::to_string(port));
        }
    }
    return answer;
}

// Whether a request carries the site's credentials, and the proxy's.
bool carriesSiteCredentials(const std::string& request) {
    return request.find("\r\nAuthorization: Basic dTpwdw==\r\n") != std::string::npos;
}
bool carriesProxyCredentials(const std::string& request) {
    return request.find("\r\nProxy-Authorization: Basic cHU6cHA=\r\n") != std::string::npos;
}

// The site's credentials go to the typed URL's scheme, host and port only;
// a redirect back there takes them again.
TEST_F(Redirects, CredentialsGoOnlyToTheTypedOrigin) {
    struct Row {
        std::vector<std::string> typedAnswers;  // of the typed URL's server A, in order
        std::vector<std::string> otherAnswers;  // of server B, on another port
        std::vector<bool> typedGetThem;         // whether each request to A carries them
        size_t otherRequests;                   // requests to B, which never get them
        const char* note;
    };
    const std::string ok = kOk + kBody;
    const Row rows[] = {
        {{redirect("302 Found", "/b"), ok}, {}, {true, true}, 0, "the same origin"},
        {{redirect("302 Found", "HTTP://127.0.0.1:{A}/b"), ok},
         {},
         {true, true},
         0,
         "the same origin, written otherwise"},
        {{redirect("302 Found", "http://127.0.0.1:{B}/x")}, {ok}, {true}, 1, "another port"},
        {{redirect("302 Found", "http://127.0.0.1:{B}/x"), ok},
         {redirect("301 Moved Permanently", "http://127.0.0.1:{A}/c")},
         {true, true},
         1,
         "another port, then back to the typed origin"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir here;
        // A's port is known before B's answers are written.
        int portA;
        {
            ScriptedServer probe(std::vector<Script>{});
            portA = probe.port();
        }
        std::vector<std::string> otherAnswers;
        for (const std::string& answer : row.otherAnswers) {
            otherAnswers.push_back(withPorts(answer, portA, 0));
        }
        ScriptedServer other(chain(otherAnswers));
        std::vector<std::string> typedAnswers;
        for (const std::string& answer : row.typedAnswers) {
            typedAnswers.push_back(withPorts(answer, portA, other.port()));
        }
        ScriptedServer typed(chain(typedAnswers), Loopback::kIpv4, portA);
        const ProgramResult result = runFetchwick(
            {"http://u:pw@127.0.0.1:" + std::to_string(portA) + "/f", "-L"}, here.path());
        EXPECT_EQ(kExitSuccess, result.exitCode);
        EXPECT_EQ(kBody, readFile(here.file("f")));
        std::vector<bool> got;
        for (const std::string& request : typed.requests()) {
            got.push_back(carriesSiteCredentials(request));
        }
        EXPECT_EQ(row.typedGetThem, got);
        const std::vector<std::string> otherRequests = other.requests();
        EXPECT_EQ(row.otherRequests, otherRequests.size());
        for (const std::string& request : otherRequests) {
            EXPECT_EQ(std::string::npos, request.find("Authorization")) << visible(request);
        }
    }
}

// Through a proxy, the proxy's credentials go with every hop, the site's
// only with the hops to the typed origin.
TEST_F(Redirects, ThroughAProxyTheProxyKeepsItsCredentials) {
    const std::string ok = kOk + kBody;
    ScriptedServer proxy(chain({redirect("302 Found", "http://127.0.0.1:2/g"),
                                redirect("302 Found", "http://127.0.0.1:1/h"), ok}));
    const ProgramResult result = fetch({"http://u:pw@127.0.0.1:1/f", "-L", "-p",
                                        "http://pu:pp@127.0.0.1:" + std::to_string(proxy.port())});
    EXPECT_EQ(kExitSuccess, result.exitCode);
    EXPECT_EQ(kBody, readFile(dir.file("f")));
    const std::vector<std::string> requests = proxy.requests();
    ASSERT_EQ(3u, requests.size());
    const char* const targets[] = {"GET http://127.0.0.1:1/f ", "GET http://127.0.0.1:2/g ",
                                   "GET http://127.0.0.1:1/h "};
    const bool siteCredentials[] = {true, false, true};
    for (size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(targets[i]);
        EXPECT_TRUE(startsWith(requests[i], targets[i]));
        EXPECT_EQ(siteCredentials[i], carriesSiteCredentials(requests[i]));
        EXPECT_TRUE(carriesProxyCredentials(requests[i]));
    }
    EXPECT_NE(
        std::string::npos,
        result.out.find("Redirected to http://127.0.0.1:2/g\nGetting http://pu:**@127.0.0.1:" +
                        std::to_string(proxy.port()) + "\n"));
}

// Each hop takes the proxy that the environment names for its own URL, or
// none: no_proxy lists 127.0.0.1, not localhost.
TEST_F(Redirects, EachHopTakesTheEnvironmentsProxyForItsUrl) {
    const std::string ok = kOk + kBody;
    for (const bool proxiedFirst : {true, false}) {
        SCOPED_TRACE(proxiedFirst ? "through the proxy, then direct" : "direct, then through it");
        TempDir here;
        ScriptedServer site(chain(proxiedFirst ? std::vector<std::string>{ok}
                                               : std::vector<std::string>{redirect(
                                                     "302 Found", "http://localhost:1/g")}));
        ScriptedServer proxy(
            chain(proxiedFirst ? std::vector<std::string>{redirect("302 Found", site.url("/g"))}
                               : std::vector<std::string>{ok}));
        const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
        ChildSetup setup;
        setup.environment = {"http_proxy=" + proxyUrl, "no_proxy=127.0.0.1"};
        const std::string typed = proxiedFirst ? "http://localhost:1/f" : site.url("/f");
        const ProgramResult result = runFetchwick({typed, "-L"}, here.path(), setup);
        EXPECT_EQ(kExitSuccess, result.exitCode) << visible(result.out);
        EXPECT_EQ(kBody, readFile(here.file("f")));
        const std::string proxyLine = "Proxy from http_proxy: " + proxyUrl + "\n";
        const std::string hop =
            proxiedFirst
                ? "Redirected to " + site.url("/g") + "\nGetting " + site.url("/g") + "\n"
                : "Redirected to http://localhost:1/g\n" + proxyLine + "Getting " + proxyUrl + "\n";
        EXPECT_NE(std::string::npos, result.out.find(hop)) << visible(result.out);
        EXPECT_EQ(proxiedFirst, startsWith(result.out, kBanner + proxyLine));
        const std::vector<std::string> toProxy = proxy.requests();
        const std::vector<std::string> toSite = site.requests();
        ASSERT_EQ(1u, toProxy.size());
        ASSERT_EQ(1u, toSite.size());
        EXPECT_TRUE(startsWith(
            toProxy[0], proxiedFirst ? "GET http://localhost:1/f " : "GET http://localhost:1/g "));
        EXPECT_TRUE(startsWith(toSite[0], proxiedFirst ? "GET /g " : "GET /f "));
    }
}

// Without -L a redirect is an HTTP error as any other status; a hop that
// fails ends as the first connection would, with exit 1.
TEST_F(Redirects, WithoutFollowingAndFailedHops) {
    int closedPort;
    {
        ScriptedServer closed(std::vector<Script>{});
        closedPort = closed.port();
    }
    const std::string refusedUrl = "http://127.0.0.1:" + std::to_string(closedPort) + "/g";
    struct Row {
        std::string location;
        bool follow;
        std::string afterEcho;  // the console after the redirect's header
        bool errorText;         // something on standard error
        const char* note;
    };
    const Row rows[] = {
        {"/g", false, "HTTP Error: 302 Found\nMoved\n", false, "no -L"},
        {refusedUrl, true,
         "Redirected to " + refusedUrl + "\nGetting " + refusedUrl + "\nOpening connection...\n\n",
         true, "a connection refused"},
        {"http://fetchwick.invalid/g", true,
         "Redirected to http://fetchwick.invalid/g\nError resolving host\n", false,
         "a host that no name server knows"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir here;
        ScriptedServer server(redirect("302 Found", row.location));
        std::vector<std::string> args{server.url("/f")};
        if (row.follow) {
            args.push_back("-L");
        }
        const ProgramResult result = runFetchwick(args, here.path());
        const Hop hop{server.url("/f"), request("/f", local(server)),
                      redirect("302 Found", row.location)};
        EXPECT_EQ(visible(console({hop}) + row.afterEcho), visible(result.out));
        EXPECT_EQ(row.errorText, !result.err.empty()) << visible(result.err);
        EXPECT_EQ(kExitTransferFailed, result.exitCode);
        EXPECT_FALSE(fileExists(here.file("f")));
    }
}

// A hop whose TLS is refused ends as a first connection's would, exit 1;
// a build without TLS refuses the hop to https before it connects.
TEST_F(Redirects, HopToHttpsWhoseCertificateIsRefused) {
    TlsServer expired("expired", kOk + kBody);
    ScriptedServer server(redirect("302 Found", expired.url("/g")));
    const ProgramResult result =
        runFetchwick({server.url("/f"), "-L"}, dir.path(), trustingTestCa());
    const Hop hop{server.url("/f"), request("/f", local(server)),
                  redirect("302 Found", expired.url("/g"))};
    const std::string failure =
        kTlsProgram ? "Getting " + expired.url("/g") +
                          "\nOpening connection...open\nError: TLS: certificate has expired\n"
                    : "Error: https is not supported by this build\n";
    EXPECT_EQ(visible(console({hop}) + "Redirected to " + expired.url("/g") + "\n" + failure),
              visible(result.out));
    EXPECT_EQ(kExitTransferFailed, result.exitCode);
    EXPECT_FALSE(fileExists(dir.file("f")));
    EXPECT_EQ("", expired.requests());
}

// An https URL never goes on in the clear: a redirect to http is refused
// before anything is sent there.
TEST_F(Redirects, HttpsNeverContinuesInTheClear) {
    ScriptedServer plain(kOk + kBody);
    TlsServer tls("good", redirect("302 Found", plain.url("/f")));
    const ProgramResult result = runFetchwick({tls.url("/f"), "-L"}, dir.path(), trustingTestCa());
    if (!kTlsProgram) {
        EXPECT_EQ(visible(kBanner + "Error: https is not supported by this build\n"),
                  visible(result.out));
        return;
    }
    const Hop hop{tls.url("/f"), request("/f", "127.0.0.1:" + std::to_string(tls.port())),
                  redirect("302 Found", plain.url("/f"))};
    EXPECT_EQ(visible(console({hop}) + "Error: redirect from https to http refused\n"),
              visible(result.out));
    EXPECT_EQ(kExitTransferFailed, result.exitCode);
    EXPECT_FALSE(fileExists(dir.file("f")));
    EXPECT_TRUE(plain.requests().empty());
}

size_t count(const std::string& text, const std::string& part) {
    size_t found = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) {
        ++found;
    }
    return found;
}

// nginx's `return 302` and Apache's `Redirect`, to a second nginx (or,
// through a proxy's tunnels, which open to one port, to themselves): a fresh
// download, a resume and a re-run on the complete file, directly and through
// squid and tinyproxy.
TEST(RedirectPeers, StockRedirectsFreshResumedAndComplete) {
    enum class Via { kDirect, kSquid, kTinyproxy };
    struct Row {
        bool apache;  // the redirecting server: Apache, else nginx
        bool tls;
        Via via;
        const char* note;
    };
    const Row rows[] = {
        {false, false, Via::kDirect, "nginx to a second nginx"},
        {true, false, Via::kDirect, "Apache to nginx"},
        {false, true, Via::kDirect, "nginx to a second nginx over https"},
        {true, true, Via::kDirect, "Apache to nginx over https"},
        {false, false, Via::kSquid, "nginx to a second nginx through squid"},
        {true, false, Via::kTinyproxy, "Apache to nginx through tinyproxy"},
        {false, true, Via::kSquid, "nginx to itself through squid's tunnels"},
        {true, true, Via::kTinyproxy, "Apache to itself through tinyproxy's tunnels"},
    };
    const std::string user = "hopuser";
    const std::string proxyPassword = "H0p-Secret";
    const std::string content = randomBytes(200000, 47);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        if (row.tls && !kTlsProgram) {
            continue;
        }
        const std::string cert = row.tls ? "good" : "";
        const bool itself = row.tls && row.via != Via::kDirect;
        std::unique_ptr<Nginx> target = itself ? nullptr : std::make_unique<Nginx>(cert);
        const std::string movedTo = itself ? "/" : target->url("/");
        std::unique_ptr<Nginx> nginx;
        std::unique_ptr<Apache> apache;
        if (row.apache) {
            apache = std::make_unique<Apache>(cert, 0, movedTo);
        } else {
            nginx = std::make_unique<Nginx>(cert, false, movedTo);
        }
        const int port = row.apache ? apache->port() : nginx->port();
        const std::string origin =
            std::string(row.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
        writeFile(
            (itself ? (row.apache ? apache->docRoot() : nginx->docRoot()) : target->docRoot()) +
                "/f.bin",
            content);
        const std::string next = itself ? origin + "/f.bin" : target->url("/f.bin");
        std::unique_ptr<Squid> squid;
        std::unique_ptr<Tinyproxy> tinyproxy;
        std::vector<std::string> args{origin + "/moved/f.bin", "-L"};
        if (row.via != Via::kDirect) {
            const int connectPort = row.tls ? port : 0;
            int proxyPort;
            if (row.via == Via::kSquid) {
                squid = std::make_unique<Squid>(user, proxyPassword, connectPort);
                proxyPort = squid->port();
            } else {
                tinyproxy = std::make_unique<Tinyproxy>(user, proxyPassword, connectPort);
                proxyPort = tinyproxy->port();
            }
            args.push_back("-p");
            args.push_back("http://" + user + ":" + proxyPassword +
                           "@127.0.0.1:" + std::to_string(proxyPort));
        }
        for (const long long existing : {0LL, 70001LL, 200000LL}) {
            SCOPED_TRACE("the file holds " + std::to_string(existing) + " bytes");
            TempDir here;
            const std::string range = startFile(here.file("f.bin"), content, existing);
            const ProgramResult result = runFetchwick(args, here.path(), trustingTestCa());
            EXPECT_EQ(kExitSuccess, result.exitCode) << visible(result.out + result.err);
            EXPECT_TRUE(sameBytes(content, readFile(here.file("f.bin"))));
            EXPECT_EQ(1u, count(result.out, "\nRedirected to " + next + "\n"));
            // Apache's 416 tells no length: the last byte is asked of the
            // URL the redirect led to, through a tunnel of its own.
            const bool lastByte = existing == 200000 && itself && row.apache;
            EXPECT_EQ(lastByte ? 3u : 2u, count(result.out, "\nGET "));
            if (existing != 0) {
                EXPECT_EQ(2u, count(result.out, "\n" + range));
            }
            EXPECT_EQ(lastByte ? 1u : 0u, count(result.out, "\nRange: bytes=199999-\n"));
            EXPECT_EQ(existing == 200000 ? 1u : 0u,
                      count(result.out, "\nNothing to resume: the file is already complete\n"));
        }
    }
}

}  // namespace
