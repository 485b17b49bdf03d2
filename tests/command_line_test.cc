// The command line, run through the real binary.
#include <gtest/gtest.h>

#include "fixed_texts.h"
#include "program.h"
#include "scripted_server.h"

namespace {

const std::string kUsage =
    "Usage: fetchwick URL [-p proxy_url] [-o output_file] [-t seconds]"
    " [-r tries] [-L]"
    "\n";
const std::string kHelp =
    kUsage +
    "  -p proxy_url    fetch through the HTTP proxy at proxy_url\n"
    "  -o output_file  save as output_file (default: the last part of the URL)\n"
    "  -t seconds      give up after that long without a byte (300; 0: no limit)\n"
    "  -r tries        try a failure that may pass up to that many times more (0)\n"
    "  -L              follow redirects, at most 20\n"
    "  -h, --help      print this help\n"
    "  --version       print the version\n";

TEST(CommandLine, WithoutUrlPrintsUsageAndExitsOne) {
    struct Row {
        std::vector<std::string> args;
        const char* note;
    };
    static const Row rows[] = {
        {{}, "no arguments at all"},
        {{"-o", "name"}, "only an output name"},
        {{"-O", "name"}, "option words ignore case"},
        {{"-P", "http://127.0.0.1/", "-o", "x"}, "only options, upper-case proxy"},
        {{""}, "an empty URL"},
        {{"http://127.0.0.1/", ""}, "the last URL wins, even an empty one"},
        {{"-p", "-o", "-o", "\xE9"}, "an option takes the next word as its value"},
        {{"-t", "5"}, "only a time limit"},
        {{"-L"}, "only -L"},
        {{"-p", "-L", "-l"}, "-p takes a -L as its value; -l is -L"},
        {{"http://127.0.0.1/", "-t", "abc"}, "a time limit that is no number"},
        {{"-t", "", "http://127.0.0.1/"}, "an empty time limit"},
        {{"http://127.0.0.1/", "-t", "-1"}, "a negative time limit"},
        {{"http://127.0.0.1/", "-T", "+5"}, "a sign before the digits, upper-case -T"},
        {{"http://127.0.0.1/", "-t", "5s"}, "a unit after the digits"},
        {{"http://127.0.0.1/", "-t", "5", "-t", "1.5"}, "the last value counts"},
        {{"http://127.0.0.1/", "-r", "x"}, "a count of tries that is no number"},
        {{"http://127.0.0.1/", "-R", "-1"}, "a negative count, upper-case -R"},
        {{"-r", "", "http://127.0.0.1/"}, "an empty count"},
        {{"http://127.0.0.1/", "-r", "3", "-r", "2x"}, "the last count counts"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir dir;
        ProgramResult result = runFetchwick(row.args, dir.path());
        EXPECT_EQ(visible(kBanner + kUsage), visible(result.out));
        EXPECT_EQ("", result.err);
        EXPECT_EQ(kExitTransferFailed, result.exitCode);
    }
}

// Help and version only where they are the whole command line; elsewhere the
// word is a URL like any other.
TEST(CommandLine, HelpAndVersionAloneExitZero) {
    struct Row {
        std::vector<std::string> args;
        std::string out;
        const char* note;
    };
    // The expected text is the whole output: help follows the banner, while --version adds nothing
    // to it.
    const Row rows[] = {
        {{"--help"}, kBanner + kHelp, "--help"},
        {{"-h"}, kBanner + kHelp, "-h"},
        {{"-H"}, kBanner + kHelp, "option words ignore case"},
        {{"--version"}, kBanner, "--version: the banner alone"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir dir;
        ProgramResult result = runFetchwick(row.args, dir.path());
        EXPECT_EQ(visible(row.out), visible(result.out));
        EXPECT_EQ("", result.err);
        EXPECT_EQ(kExitSuccess, result.exitCode);
    }
}

// A host in brackets without its ']', in the URL or in the proxy's, is no URL:
// refused before anything is looked up, opened or sent.
TEST(CommandLine, UnclosedBracketIsNoUrlAndExitsTwo) {
    struct Row {
        std::vector<std::string> args;
        const char* note;
    };
    // The two proxy rows each have only one bad address, the proxy's in the first and the target's
    // in the second, so each of the two is shown to be checked by itself.
    static const Row rows[] = {
        {{"http://[::1/file.zip"}, "no ']'"},
        {{"http://u:p@[::1:8080/file.zip"}, "user-info, then no ']'"},
        {{"http://[::1]8080/file.zip"}, "no ':' after the ']'"},
        {{"-p", "http://[::1", "http://127.0.0.1/file.zip"}, "the proxy's"},
        {{"-p", "http://127.0.0.1:1", "http://[::1/file.zip"}, "the target's, through a proxy"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir dir;
        // file.zip is the name the program would save under by default. Its old content must
        // survive, which shows that a refused URL does not cost the user an existing file.
        writeFile(dir.file("file.zip"), "kept");
        ProgramResult result = runFetchwick(row.args, dir.path());
        EXPECT_EQ(visible(kBanner + "Error: invalid URL\n"), visible(result.out));
        EXPECT_EQ("", result.err);
        // A malformed URL shares its exit status with a host that cannot be resolved; only the
        // message tells them apart.
        EXPECT_EQ(kExitHostUnresolved, result.exitCode);
        EXPECT_EQ("kept", readFile(dir.file("file.zip")));
    }
}

TEST(CommandLine, UnresolvableHostExitsTwoAndTouchesNoFile) {
    struct Row {
        std::vector<std::string> args;
        const char* note;
    };
    // The .invalid domain is reserved and never resolves, so these rows need no particular
    // network. In the -P row the target is a numeric address, so the error can only come from the
    // proxy's name. A lone -o or -t has no word after it to take, so it becomes the last URL and
    // is looked up as a host.
    static const Row rows[] = {
        {{"http://fetchwick.invalid/file.zip"}, "direct"},
        {{"http://127.0.0.1/file.zip", "-o"}, "a lone -o at the end is taken as the URL"},
        {{"http://127.0.0.1/file.zip", "http://second.invalid/file.zip"},
         "the second URL is fetched"},
        {{"-P", "http://proxy.invalid:8080", "http://127.0.0.1/file.zip"}, "the proxy is resolved"},
        {{"http://127.0.0.1/file.zip", "-t"}, "a lone -t at the end is taken as the URL"},
        {{"--version", "--help"}, "help and version words with others are URLs"},
        {{"http://[not-an-address]/file.zip"}, "brackets around no IPv6 address"},
        {{"http://[127.0.0.1]/file.zip"}, "brackets around an IPv4 address"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir dir;
        // The name lookup has to fail before the output file is opened, or this content would be
        // lost.
        writeFile(dir.file("file.zip"), "kept");
        ProgramResult result = runFetchwick(row.args, dir.path());
        EXPECT_EQ(visible(kBanner + "Error resolving host\n"), visible(result.out));
        EXPECT_EQ(kExitHostUnresolved, result.exitCode);
        EXPECT_EQ("kept", readFile(dir.file("file.zip")));
    }
}

// A port is digits up to 65535: anything else ends the run before a name is
// looked up or a byte sent. {P} is the port of a server that would answer,
// which a port 65536 or 2^32 above it would reach in 16 or 32 bits.
TEST(CommandLine, PortThatIsNoneExitsTwoBeforeAnythingIsResolvedOrSent) {
    struct Row {
        std::vector<std::string> args;
        const char* note;
    };
    // The port is known only once a server is listening, so the rows carry marks that the loop
    // below fills in for each run.
    static const Row rows[] = {
        {{"http://127.0.0.1:{P+2^16}/file.zip"}, "above 65535"},
        {{"http://u:pw@127.0.0.1:{P+2^32}/file.zip"}, "2^32 above, with credentials"},
        {{"http://fetchwick.invalid:99999/file.zip"}, "no name is looked up"},
        {{"http://127.0.0.1:{P}x/file.zip"}, "text after the digits"},
        {{"http://127.0.0.1:+{P}/file.zip"}, "a sign"},
        {{"http://127.0.0.1: {P}/file.zip"}, "a space"},
        {{"http://127.0.0.1:-1/file.zip"}, "negative"},
        {{"http://127.0.0.1:{P}:{P}/file.zip"}, "a second colon"},
        {{"-p", "http://127.0.0.1:{P}", "http://127.0.0.1:{P+2^16}/file.zip"},
         "the fetched URL's port, through a proxy that would answer"},
        {{"-p", "http://proxy.invalid:8080x", "http://127.0.0.1/file.zip"}, "the proxy's port"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        // A complete, valid answer: if a bad port were cut down to the real one, the download
        // would succeed and replace "kept" with "no".
        ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nno");
        // Wide enough for the sum with 2^32. With port 40000 the marks become 105536 and
        // 4295007296; the low 16 bits of the first and the low 32 bits of the second are 40000
        // again.
        const long long port = server.port();
        std::vector<std::string> args;
        // Taken by value, since the marks are replaced in place and the rows are constant.
        for (std::string arg : row.args) {
            // The order of the marks does not matter: "{P}" is not found inside "{P+2^16}", where
            // a '+' follows the P.
            const std::pair<std::string, long long> marks[] = {
                {"{P+2^16}", port + 65536}, {"{P+2^32}", port + (1LL << 32)}, {"{P}", port}};
            for (const auto& mark : marks) {
                // Repeats until the mark is gone, as the row with a second colon has it twice. It
                // ends because the digits put in contain no brace.
                for (size_t at; (at = arg.find(mark.first)) != std::string::npos;) {
                    arg.replace(at, mark.first.size(), std::to_string(mark.second));
                }
            }
            args.push_back(arg);
        }
        TempDir dir;
        writeFile(dir.file("file.zip"), "kept");
        ProgramResult result = runFetchwick(args, dir.path());
        EXPECT_EQ(visible(kBanner + "Error: invalid port in URL\n"), visible(result.out));
        EXPECT_EQ("", result.err);
        EXPECT_EQ(kExitHostUnresolved, result.exitCode);
        EXPECT_EQ("kept", readFile(dir.file("file.zip")));
        // The error text alone would not show that nothing was sent; the server's own record does.
        EXPECT_TRUE(server.requests().empty());
    }
}

// A host name outside ASCII that has no IDNA form ends the run with one line
// and exit 2 before anything is looked up or sent, the proxy's as the
// fetched URL's; so does any such name where the system has no converter.
// {P} is the port of a server that would answer.
TEST(CommandLine, HostWithoutAnIdnaFormExitsTwoBeforeAnythingIsResolvedOrSent) {
    std::string longLabel;
    for (int i = 0; i < 60; ++i) {
        longLabel += "\xC3\xBC";
    }
    // A label that starts as an A-label does but holds a letter outside
    // ASCII, as the program reads its command line: in UTF-8 on POSIX, in
    // the ANSI code page (1252) on Windows.
    const std::string fakeALabel = kPosixProgram ? "xn--b\xC3\xBC" : "xn--b\xFC";
    struct Row {
        std::vector<std::string> args;
        bool posixOnly;  // not shown by the program under Wine
        const char* note;
    };
    const Row rows[] = {
        {{"http://" + longLabel + ".example:{P}/file.zip"},
         false,
         "a label longer than 63 bytes in its ASCII form"},
        {{"http://" + fakeALabel + ".example:{P}/file.zip"},
         false,
         "a label with the A-label prefix that is none"},
        {{"http://\xEF\xBF\xBD.example:{P}/file.zip"},
         true,
         "a character no name may hold (IdnToAscii of Wine takes U+00A0)"},
        {{"http://h\xE9.example:{P}/file.zip"},
         true,
         "bytes that are no UTF-8 (Windows reads them in its code page)"},
        {{"-p", "http://127.0.0.1:{P}", "http://" + longLabel + ".example/file.zip"},
         false,
         "the fetched URL's, through a proxy that would answer"},
        {{"-p", "http://u:pw@" + fakeALabel + ".example:8080", "http://127.0.0.1:{P}/file.zip"},
         false,
         "the proxy's"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        if (row.posixOnly && !kPosixProgram) {
            continue;
        }
        ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nno");
        std::vector<std::string> args;
        for (std::string arg : row.args) {
            for (size_t at; (at = arg.find("{P}")) != std::string::npos;) {
                arg.replace(at, 3, std::to_string(server.port()));
            }
            args.push_back(arg);
        }
        TempDir dir;
        writeFile(dir.file("file.zip"), "kept");
        ProgramResult result = runFetchwick(args, dir.path());
        EXPECT_EQ(
            visible(kBanner + (kIdnaProgram ? "Error: the host name is no valid international "
                                              "domain name\n"
                                            : "Error: international host names cannot be converted "
                                              "on this system\n")),
            visible(result.out));
        EXPECT_EQ("", result.err);
        EXPECT_EQ(kExitHostUnresolved, result.exitCode);
        EXPECT_EQ("kept", readFile(dir.file("file.zip")));
        EXPECT_TRUE(server.requests().empty());
    }
}

}  // namespace
