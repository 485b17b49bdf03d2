// -r tries through the real binary against the scripted server: which
// failures get another attempt, the line and the wait before each, the exit
// code of the last attempt, and a download cut three times that ends
// byte-identical. The program is told not to spend its waits
// (FETCHWICK_TEST_NO_WAIT): the lines say what each wait was.
#include <gtest/gtest.h>
#include <unistd.h>

#include "fixed_texts.h"
#include "loopback.h"
#include "program.h"
#include "scripted_server.h"

namespace {

const std::string kConnectionClosed = "Error: connection closed before completion\n";

// Used for every run in this test: without it the row with a wait of 600 s would really sit that
// wait out. The retry lines are still printed, and they are what the tests compare.
ChildSetup noWaits() {
    ChildSetup setup;
    setup.environment = {"FETCHWICK_TEST_NO_WAIT=1"};
    return setup;
}

// The ">" echo of a header block and the empty line after it.
std::string echoed(const std::string& header) {
    std::string shown;
    size_t from = 0;
    // Each turn takes the text up to the next CR LF and steps over those two characters. The loop
    // stops at an empty line, so a body is not echoed, and also when no CR LF is left, so a header
    // cut short still gives its finished lines: "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n" becomes
    // two ">" lines and the empty line.
    for (size_t end; (end = header.find("\r\n", from)) != std::string::npos; from = end + 2) {
        if (end == from) {
            break;
        }
        shown += ">" + header.substr(from, end - from) + "\n";
    }
    return shown + "\n";
}

// The console of one attempt on url, from "Getting" to the header echo.
std::string attemptStart(const ScriptedServer& server, const std::string& extraLines) {
    // The path is fixed to /f, so the tests look for a local file named "f". extraLines goes
    // between Host and the user agent and must bring its own line end; an empty string adds
    // nothing.
    return "Getting " + server.url("/f") +
           "\nOpening connection...open\nSending request:\n\n\nGET /f HTTP/1.1\nConnection: "
           "close\nHost: 127.0.0.1:" +
           std::to_string(server.port()) + "\n" + extraLines + kUserAgent + "\n";
}

// `attempt` is the number of the attempt about to start, not of the one that failed, and `of` is
// the -r value plus one. With -r 2 the first failure therefore prints "attempt 2 of 3".
std::string retrying(int wait, int attempt, int of) {
    return "Retrying in " + std::to_string(wait) + " s (attempt " + std::to_string(attempt) +
           " of " + std::to_string(of) + ")\n";
}

// The search goes on one character after each hit, so overlapping occurrences count separately.
size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Runs the program once per table row and compares its whole standard output with a text built
// from the row, so a missing, extra or reordered line fails as surely as a wrong wait.
TEST(Retries, WhatIsRetriedTheWaitsAndTheLastAttemptsExitCode) {
    // Left without the empty line that ends a header, so that a row can add a Retry-After line
    // first; each row supplies the rest. `ok` is a finished header, and only the body is added to
    // it.
    const std::string busy = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n";
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n";
    const std::string error503 = "HTTP Error: 503 Service Unavailable\n";
    struct Attempt {
        std::string answer;
        std::string afterEcho;  // the console after the answer's header echo
        std::string range;      // the request's Range line, "" for none
    };
    struct Row {
        const char* note;
        // Handed to -r as text. It counts the attempts after the first, so "2" allows three and
        // "0" just one. A row with fewer attempts than that expects the run to give up or succeed
        // early.
        const char* tries;
        std::vector<Attempt> attempts;
        std::vector<std::string> between;  // the line after each attempt but the last's
        std::string last;                  // the line after the last attempt, if any
        std::string file;
        int exitCode;
    };
    // Without Retry-After the wait doubles from 1 s: 1, 2, 4, 8. A Retry-After date is measured
    // from the answer's own Date, 08:49:37 to 08:50:07 being 30 s, so the machine's clock does not
    // matter. The limit is inclusive: 600 s is waited, 601 s ends the run. In the cut body, 3 of 6
    // bytes arrive, so the next attempt asks from offset 3 and its progress counts only the 3
    // bytes still due. The cut header leaves nothing to resume, hence no Range in the attempt
    // after it.
    const Row rows[] = {
        {"Retry-After in seconds, then the file",
         "2",
         {{busy + "Retry-After: 7\r\n\r\n", error503, ""},
          {ok + "abc", progressLine(3, 3) + "\n", ""}},
         {retrying(7, 2, 3)},
         "",
         "abc",
         kExitSuccess},
        {"no Retry-After: 1 s, then 2 s, then 4 s; every retried status",
         "4",
         {{"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n",
           "HTTP Error: 500 Internal Server Error\n", ""},
          {"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n", "HTTP Error: 502 Bad Gateway\n",
           ""},
          {"HTTP/1.1 504 Gateway Timeout\r\nContent-Length: 0\r\n\r\n",
           "HTTP Error: 504 Gateway Timeout\n", ""},
          {"HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\n\r\n",
           "HTTP Error: 408 Request Timeout\n", ""},
          {ok + "abc", progressLine(3, 3) + "\n", ""}},
         {retrying(1, 2, 5), retrying(2, 3, 5), retrying(4, 4, 5), retrying(8, 5, 5)},
         "",
         "abc",
         kExitSuccess},
        {"a Retry-After date, from the answer's Date",
         "1",
         {{"HTTP/1.1 429 Too Many Requests\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
           "Retry-After: Sun, 06 Nov 1994 08:50:07 GMT\r\nContent-Length: 0\r\n\r\n",
           "HTTP Error: 429 Too Many Requests\n", ""},
          {ok + "abc", progressLine(3, 3) + "\n", ""}},
         {retrying(30, 2, 2)},
         "",
         "abc",
         kExitSuccess},
        {"tries spent: the last attempt's exit code",
         "2",
         {{busy + "\r\n", error503, ""},
          {busy + "\r\n", error503, ""},
          {busy + "\r\n", error503, ""}},
         {retrying(1, 2, 3), retrying(2, 3, 3)},
         "",
         "",
         kExitTransferFailed},
        {"a wait past 600 s ends the run",
         "3",
         {{busy + "Retry-After: 601\r\n\r\n", error503, ""}},
         {},
         "Not retrying: the server asks to wait 601 s, more than 600 s\n",
         "",
         kExitTransferFailed},
        {"600 s is waited",
         "1",
         {{busy + "Retry-After: 600\r\n\r\n", error503, ""},
          {ok + "abc", progressLine(3, 3) + "\n", ""}},
         {retrying(600, 2, 2)},
         "",
         "abc",
         kExitSuccess},
        {"a 404 is never retried",
         "3",
         {{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "HTTP Error: 404 Not Found\n",
           ""}},
         {},
         "",
         "",
         kExitTransferFailed},
        {"a body cut short: the next attempt resumes it",
         "1",
         {{"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabc", "\n" + kConnectionClosed, ""},
          {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3-5/6\r\n\r\ndef",
           progressLine(3, 3) + "\n", "Range: bytes=3-\n"}},
         {retrying(1, 2, 2)},
         "",
         "abcdef",
         kExitSuccess},
        {"a header cut short",
         "1",
         {{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", "\n" + kConnectionClosed, ""},
          {ok + "abc", progressLine(3, 3) + "\n", ""}},
         {retrying(1, 2, 2)},
         "",
         "abc",
         kExitSuccess},
        {"without -r a failure worth retrying ends the run",
         "0",
         {{busy + "\r\n", error503, ""}},
         {},
         "",
         "",
         kExitTransferFailed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        // A fresh folder and server for each row: a file "f" left by an earlier row would turn the
        // next first request into a resume.
        TempDir here;
        std::vector<Script> scripts;
        for (const Attempt& attempt : row.attempts) {
            // The script keeps the default ending, Close. Closing after fewer bytes than the
            // header announced is what makes an answer count as cut short.
            scripts.push_back(Script{{Piece{attempt.answer}}});
        }
        ScriptedServer server(scripts);
        ProgramResult result =
            runFetchwick({server.url("/f"), "-r", row.tries}, here.path(), noWaits());
        // Added once, outside the loop, because a retry must not print the banner again.
        std::string console = kBanner;
        for (size_t i = 0; i < row.attempts.size(); ++i) {
            const Attempt& attempt = row.attempts[i];
            // The last attempt has no entry in `between`, so the index is checked before it is
            // used; what follows that attempt comes from row.last.
            console += attemptStart(server, attempt.range) + echoed(attempt.answer) +
                       attempt.afterEcho + (i < row.between.size() ? row.between[i] : "");
        }
        EXPECT_EQ(visible(console + row.last), visible(withoutRates(result.out)));
        EXPECT_EQ(row.exitCode, result.exitCode);
        EXPECT_EQ(row.file, readFile(here.file("f")));
        // One request is recorded per connection, so this shows that each scripted attempt really
        // reached the server.
        EXPECT_EQ(row.attempts.size(), server.requests().size());
    }
}

// What is never retried, beside a status: the resume refused, the file
// changed on the server. One request each, whatever -r allows.
TEST(Retries, ARefusedResumeIsNeverRetried) {
    TempDir here;
    // Ten bytes already on disk make the first request a resume from offset 10.
    writeFile(here.file("f"), "0123456789");
    // A second answer is scripted although one request is expected: a wrong retry would then be
    // served and counted, and fail the check on the number of requests.
    ScriptedServer server({Script{{Piece{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew"}}},
                           Script{{Piece{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew"}}}});
    ProgramResult result = runFetchwick({server.url("/f"), "-r", "5"}, here.path(), noWaits());
    EXPECT_EQ(visible(kBanner + attemptStart(server, "Range: bytes=10-\n") +
                      ">HTTP/1.1 200 OK\n>Content-Length: 3\n\nCould not resume transfer\n"),
              visible(result.out));
    EXPECT_EQ(kExitTransferFailed, result.exitCode);
    EXPECT_EQ(1u, server.requests().size());
    // The 200 carried "new" as its body; it must neither replace the old bytes nor be appended to
    // them.
    EXPECT_EQ("0123456789", readFile(here.file("f")));
}

TEST(Retries, ARefusedConnectionIsRetriedAndEndsAsTheLastAttempt) {
    int port = 0;
    const int refusing = bindLoopback(Loopback::kIpv4, &port, false, 0);
    ASSERT_GE(refusing, 0);
    TempDir here;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/f";
    ProgramResult result = runFetchwick({url, "-r", "2"}, here.path(), noWaits());
    // The socket is held until the run is over, so that no other process can take the port and
    // answer one of the attempts.
    close(refusing);
    // Three failures: the first attempt and the two that -r 2 adds.
    EXPECT_EQ(3u, countOf(result.err, "Error connecting socket: Connection refused"))
        << visible(result.err);
    // Each failure is reported on standard error.
    const std::string attempt = "Getting " + url + "\nOpening connection...\n\n";
    EXPECT_EQ(
        visible(kBanner + attempt + retrying(1, 2, 3) + attempt + retrying(2, 3, 3) + attempt),
        visible(result.out));
    EXPECT_EQ(kExitTransferFailed, result.exitCode);
    EXPECT_FALSE(fileExists(here.file("f")));
}

// A download cut three times, each attempt resuming what the file holds,
// its validator sent from the second on; it ends byte-identical.
TEST(Retries, DownloadCutThreeTimesEndsByteIdentical) {
    const std::string tag = "ETag: \"v1\"\r\n";
    // An empty answer means that a validator can be kept with files in such a folder, and only
    // then is If-Range expected. The temporary folder lives until the end of this statement, long
    // enough for the call.
    const std::string why = noValidatorsIn(TempDir().path());
    const std::string ifRange = why.empty() ? "If-Range: \"v1\"\n" : "";
    const std::string content = "0123456789ABCDEFGHIJ";
    std::vector<Script> scripts;
    // Each of the four answers carries five of the twenty bytes, so the file holds 5, 10 and 15
    // bytes after the cuts, and -r 3 allows exactly the attempts needed.
    scripts.push_back(
        Script{{Piece{"HTTP/1.1 200 OK\r\n" + tag + "Content-Length: 20\r\n\r\n01234"}}});
    // This cut is a reset instead of an orderly close. The next request must still start at 10, so
    // the five bytes received before the reset have to be in the file.
    scripts.push_back(Script{{Piece{"HTTP/1.1 206 Partial Content\r\n" + tag +
                                    "Content-Range: bytes 5-19/20\r\n\r\n56789"}},
                             Script::Ending::Reset});
    scripts.push_back(Script{{Piece{"HTTP/1.1 206 Partial Content\r\n" + tag +
                                    "Content-Range: bytes 10-19/20\r\n\r\nABCDE"}}});
    scripts.push_back(Script{{Piece{"HTTP/1.1 206 Partial Content\r\n" + tag +
                                    "Content-Range: bytes 15-19/20\r\n\r\nFGHIJ"}}});
    ScriptedServer server(scripts);
    TempDir here;
    ProgramResult result = runFetchwick({server.url("/f"), "-r", "3"}, here.path(), noWaits());
    EXPECT_EQ(kExitSuccess, result.exitCode) << visible(result.out);
    EXPECT_EQ(content, readFile(here.file("f")));
    const std::vector<std::string> requests = server.requests();
    // Stops the test here on a wrong count, since the loop below checks one resume for each later
    // request.
    ASSERT_EQ(4u, requests.size());
    // Starts at 1 because the first request had no file to resume. Request i must ask from 5 * i,
    // that is 5, 10 and 15, with If-Range directly after the Range line where validators can be
    // kept.
    for (size_t i = 1; i < requests.size(); ++i) {
        EXPECT_NE(std::string::npos,
                  requests[i].find("Range: bytes=" + std::to_string(5 * i) + "-\r\n" +
                                   (ifRange.empty() ? "" : "If-Range: \"v1\"\r\n")))
            << requests[i];
    }
    // One banner, and the three waits that doubled.
    EXPECT_EQ(0u, result.out.find(kBanner));
    // The banner is at position 0, so a search from position 1 finds only a second one.
    EXPECT_EQ(std::string::npos, result.out.find(kBanner, 1));
    // The waits go on doubling although every attempt brought new bytes: progress does not set the
    // wait back to 1 s.
    for (const std::string& line : {retrying(1, 2, 4), retrying(2, 3, 4), retrying(4, 4, 4)}) {
        EXPECT_NE(std::string::npos, result.out.find(line)) << line;
    }
}

}  // namespace
