// Interrupted downloads, resumed the way a user would: run fetchwick again
// after each failure until it succeeds. Against a server that cuts most
// connections at a random point, and against nginx with fetchwick itself
// killed in the middle of a transfer. Whatever happened, the file must end
// byte-identical, and a run that did not get the whole file must not claim
// success.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "cutting_server.h"
#include "fixed_texts.h"
#include "program.h"
#include "real_peer.h"

namespace {

constexpr int kTrials = 40;
constexpr unsigned long long kFirstSeed = 1000;
// A trial that needs more runs than this has stopped making progress.
constexpr int kMostRuns = 60;
constexpr size_t kFileSize = 2 * 1024 * 1024 + 123;
constexpr size_t kSlowFileSize = 3 * 1024 * 1024;
constexpr unsigned long long kSlowFileSeed = 21;
// Killed once the file holds this much: well inside the transfer, which the
// rate limit stretches over seconds.
constexpr long long kKillAfterBytes = 256 * 1024;
constexpr int kGrowTimeoutMs = 30000;
constexpr int kExitTransferIncomplete = kExitTransferFailed;
constexpr size_t kConsoleTailBytes = 600;  // of a failed run's console, in the failure message

std::string describe(const CuttingServer::Connection& connection) {
    static const char* const kCuts[] = {"answered whole", "cut in the header", "cut in the body"};
    return std::string(kCuts[static_cast<int>(connection.cut)]) +
           (connection.reset ? " with a reset" : "") + " after " +
           std::to_string(connection.cutOffset) + " of " +
           std::to_string(connection.responseLength) + " bytes; request:\n" +
           visible(connection.request);
}

TEST(InterruptedDownload, RunAgainUntilDoneEndsByteIdentical) {
    int runs = 0;
    int headerCuts = 0;
    int bodyCuts = 0;
    int resets = 0;
    int mostRuns = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        const unsigned long long seed = kFirstSeed + static_cast<unsigned long long>(trial);
        SCOPED_TRACE("seed " + std::to_string(seed));
        CuttingServer server(seed, kFileSize);
        TempDir work;
        const std::string name = work.file("file.bin");
        bool done = false;
        int run = 0;
        while (!done && run < kMostRuns) {
            ++run;
            SCOPED_TRACE("run " + std::to_string(run));
            const long long before = fileExists(name) ? fileSize(name) : 0;
            ProgramResult result = runFetchwick({server.url("/file.bin")}, work.path());
            std::vector<CuttingServer::Connection> connections = server.connections();
            ASSERT_EQ(static_cast<size_t>(run), connections.size()) << visible(result.out);
            const CuttingServer::Connection& connection = connections.back();
            const std::string context =
                describe(connection) + "\nconsole tail:\n" +
                visible(result.out.substr(result.out.size() -
                                          std::min(result.out.size(), kConsoleTailBytes))) +
                "\nstderr: " + visible(result.err);
            // A fresh run asks for everything, a resume for what the file lacks.
            ASSERT_EQ(before == 0 ? -1 : before, connection.rangeStart) << context;

            std::string now = readFile(name);
            // A fresh file that got nothing is removed; what stays is always
            // a beginning of the original.
            ASSERT_FALSE(fileExists(name) && now.empty()) << context;
            ASSERT_TRUE(startsWith(server.content(), now)) << context;
            if (connection.cut == CuttingServer::Cut::None) {
                ASSERT_EQ(kExitSuccess, result.exitCode) << context;
                ASSERT_TRUE(sameBytes(server.content(), now)) << context;
                done = true;
            } else {
                ASSERT_EQ(kExitTransferIncomplete, result.exitCode) << context;
                ASSERT_LT(now.size(), server.content().size()) << context;
                ++(connection.cut == CuttingServer::Cut::MidHeader ? headerCuts : bodyCuts);
                resets += connection.reset ? 1 : 0;
            }
        }
        ASSERT_TRUE(done) << "no whole answer in " << kMostRuns << " runs";
        runs += run;
        mostRuns = std::max(mostRuns, run);
    }
    printf(
        "%d trials, each byte-identical at the end: %d runs; %d cut in the header and %d in "
        "the body, %d of those with a reset; at most %d runs in one trial\n",
        kTrials, runs, headerCuts, bodyCuts, resets, mostRuns);
}

TEST(InterruptedDownload, KilledMidTransferResumesByteIdentical) {
    Nginx nginx;
    std::string content = randomBytes(kSlowFileSize, kSlowFileSeed);
    writeFile(nginx.docRoot() + "/slow.bin", content);
    TempDir work;
    const std::string name = work.file("slow.bin");
    {
        RunningFetchwick killed({nginx.url("/slow/slow.bin")}, work.path());
        bool grown =
            killed.waitFor([&] { return fileSize(name) >= kKillAfterBytes; }, 0, kGrowTimeoutMs);
        ASSERT_TRUE(grown) << visible(killed.out().substr(0, 2000))
                           << "\nstderr: " << visible(killed.err());
        killed.kill();
        EXPECT_EQ(128 + SIGKILL, killed.finish().exitCode);
    }
    // What the stdio buffer held at the kill is lost: the file is a beginning
    // of the original, short of its end.
    std::string partial = readFile(name);
    ASSERT_LT(partial.size(), content.size());
    ASSERT_TRUE(startsWith(content, partial));

    ProgramResult result = runFetchwick({nginx.url("/slow.bin")}, work.path());
    EXPECT_NE(std::string::npos,
              result.out.find("\nRange: bytes=" + std::to_string(partial.size()) + "-\n"));
    EXPECT_NE(std::string::npos, result.out.find("\n>HTTP/1.1 206 Partial Content\n"));
    EXPECT_EQ("", result.err);
    EXPECT_EQ(kExitSuccess, result.exitCode);
    EXPECT_TRUE(sameBytes(content, readFile(name)));
}

}  // namespace
