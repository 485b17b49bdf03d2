// The output file and the run's process against what only POSIX systems
// offer: a file-size limit and /dev/full for failed writes, closed standard
// descriptors, device nodes, FIFOs and symbolic links as the output, a BSD
// flock held by another process, a file truncated by another process while
// the run holds it, a file's mode and owner, standard output buffered by
// stdbuf, a terminal (a pty) as the output, and SIGINT, SIGTERM and SIGHUP. Every test
// that needs such a facility is in this file (the posix_only_tests
// executable), so that a port whose program cannot meet them leaves it out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "fixed_texts.h"
#include "loopback.h"
#include "program.h"
#include "real_peer.h"
#include "scripted_server.h"

namespace {

constexpr long long kKiB = 1024;
constexpr long long kFileSize = 300000;
constexpr long long kSlowFileSize = 3 * 1024 * kKiB;
constexpr unsigned long long kFileSeed = 41;
// Signalled once the file holds this much: well inside the transfer, which
// the rate limit stretches over seconds.
constexpr long long kSignalAfterBytes = 256 * kKiB;
constexpr int kGrowTimeoutMs = 30000;
constexpr int kLockTimeoutMs = 10000;
constexpr int kPollMs = 10;

// A plain run of path into dir that completes the file to content.
void expectCompletes(const Nginx& nginx, const std::string& path, const std::string& dir,
                     const std::string& name, const std::string& content) {
    SCOPED_TRACE("the run that completes the file");
    const long long existing = std::max(0LL, fileSize(name));
    const std::string resume = existing > 0 ? resumeLines(name, existing) : "";
    ProgramResult result = runFetchwick({nginx.url(path)}, dir);
    const long long rest = static_cast<long long>(content.size()) - existing;
    EXPECT_EQ(visible(progressLines(rest, rest)), visible(afterEcho(nginx, result, path, resume)));
    EXPECT_EQ("", result.err);
    EXPECT_EQ(kExitSuccess, result.exitCode);
    EXPECT_TRUE(sameBytes(content, readFile(name)));
}

// The program writes its file in 64 KiB blocks, and the announced length at
// once; a limit stops it in the write of the block (or the end) it falls in,
// and the last progress print is the one before that write. SIGXFSZ is at its
// default action, as every shell leaves it: the program must not die of it.
TEST(FileSizeLimit, FailedWriteKeepsAPrefixAndRunWithoutLimitCompletes) {
    struct Row {
        long long limit;
        long long existing;   // bytes of the file before the run
        long long lastPrint;  // the count of the last progress print
        bool throughShell;    // set by `ulimit -f` (KiB) in bash, else by the test
        const char* note;
    };
    static const Row rows[] = {
        {100 * kKiB, 0, 128 * kKiB - 256, false, "a short write inside the second block"},
        {128 * kKiB, 0, 192 * kKiB - 256, false,
         "the limit at a block's end: the next write puts nothing"},
        {kFileSize - 1, 0, 299776, false, "one byte short: no 100% for the last block"},
        {100 * kKiB, 50000, 64 * kKiB - 256, false, "a resume, the first block short"},
        {100 * kKiB, 0, 128 * kKiB - 256, true, "ulimit -f 100 in a shell"},
        {100 * kKiB, 50000, 64 * kKiB - 256, true, "ulimit -f 100 in a shell, a resume"},
    };
    Nginx nginx;
    std::string content = randomBytes(kFileSize, kFileSeed);
    writeFile(nginx.docRoot() + "/file.bin", content);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir here;
        const std::string name = here.file("file.bin");
        const std::string range = startFile(name, content, row.existing);
        ChildSetup limited;
        if (row.throughShell) {
            limited.shellFirst = "ulimit -f " + std::to_string(row.limit / kKiB);
        } else {
            limited.fileSizeLimit = row.limit;
        }
        ProgramResult result = runFetchwick({nginx.url("/file.bin")}, here.path(), limited);
        EXPECT_EQ(visible(progressLines(row.lastPrint, kFileSize - row.existing) +
                          writeError("file.bin")),
                  visible(afterEcho(nginx, result, "/file.bin", range)));
        EXPECT_EQ("", result.err);
        EXPECT_EQ(kExitFileFailed, result.exitCode);
        EXPECT_TRUE(sameBytes(content.substr(0, row.limit), readFile(name)));
        expectCompletes(nginx, "/file.bin", here.path(), name, content);
    }
}

TEST(FileSizeLimit, ExactlyTheBodyIsAComplete) {
    Nginx nginx;
    std::string content = randomBytes(kFileSize, kFileSeed);
    writeFile(nginx.docRoot() + "/file.bin", content);
    TempDir here;
    ChildSetup limited;
    limited.fileSizeLimit = kFileSize;
    ProgramResult result = runFetchwick({nginx.url("/file.bin")}, here.path(), limited);
    EXPECT_EQ(visible(progressLines(kFileSize, kFileSize)),
              visible(afterEcho(nginx, result, "/file.bin", "")));
    EXPECT_EQ(kExitSuccess, result.exitCode);
    EXPECT_TRUE(sameBytes(content, readFile(here.file("file.bin"))));
}

// /dev/full refuses every write. The console is compared whole: the failure
// is reported after the empty line that ends the body, in place of any
// short-transfer message, and 3 wins over the 1 of a short body.
TEST(DevFull, EveryBodyFailsWithExitThree) {
    struct Row {
        std::string response;
        std::string console;  // after the request echo
        const char* note;
    };
    const std::string e = writeError("/dev/full");
    const std::string abc = std::string(1000, 'x');
    const Row rows[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'x'),
         ">HTTP/1.1 200 OK\n>Content-Length: 100\n\n\n" + e, "100 bytes as announced"},
        {"HTTP/1.1 200 OK\r\n\r\n" + abc, ">HTTP/1.1 200 OK\n\n" + progressLines(1000, 0) + e,
         "no length: the last block fails"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + abc,
         ">HTTP/1.1 200 OK\n>Content-Length: 5000\n\n" + progressLines(1000, 5000) + e,
         "short of the length as well"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + abc + "\r\n0\r\n\r\n",
         ">HTTP/1.1 200 OK\n>Transfer-Encoding: chunked\n\n" + progressLines(1000, 0) + e,
         "chunked"},
    };
    struct stat before;
    if (stat("/dev/full", &before) != 0 || !S_ISCHR(before.st_mode)) {
        GTEST_SKIP() << "no /dev/full here";
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir here;
        ScriptedServer server(row.response);
        ProgramResult result = runFetchwick({server.url("/f"), "-o", "/dev/full"}, here.path());
        const std::string sent = kBanner + "Getting " + server.url("/f") +
                                 "\nOpening connection...open\nSending request:\n\n\nGET /f "
                                 "HTTP/1.1\nConnection: close\nHost: 127.0.0.1:" +
                                 std::to_string(server.port()) + "\n" + kUserAgent + "\n";
        EXPECT_EQ(visible(sent + row.console), visible(withoutRates(result.out)));
        EXPECT_EQ("", result.err);
        EXPECT_EQ(kExitFileFailed, result.exitCode);
        struct stat after;
        ASSERT_EQ(0, stat("/dev/full", &after));
        EXPECT_TRUE(S_ISCHR(after.st_mode));
        EXPECT_EQ(before.st_rdev, after.st_rdev);
    }
}

// A FIFO whose reader leaves after the first bytes refuses the rest: the run
// stops and reports it as any failed write, rather than dying of SIGPIPE.
TEST(FifoOutput, ReaderThatLeavesFailsTheRunWithExitThree) {
    TempDir here;
    const std::string fifo = here.file("out");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0666));
    // Opened before the program starts, so that its open does not wait; the
    // reader then blocks on reads.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_LE(0, reader);
    ASSERT_EQ(0, fcntl(reader, F_SETFL, 0));
    const std::string body = randomBytes(kFileSize, kFileSeed);
    ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kFileSize) +
                          "\r\n\r\n" + body);
    std::string taken;
    std::thread reading([&] {
        // Until the first bytes arrive, a read finds no writer and ends at once.
        char buffer[1000];
        for (int waited = 0; taken.empty() && waited < kGrowTimeoutMs; waited += kPollMs) {
            const ssize_t got = read(reader, buffer, sizeof buffer);
            if (got > 0) {
                taken.assign(buffer, static_cast<size_t>(got));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            }
        }
        close(reader);
    });
    ProgramResult result = runFetchwick({server.url("/f"), "-o", "out"}, here.path());
    reading.join();
    const std::string tail = "\n" + writeError("out");
    ASSERT_LE(tail.size(), result.out.size()) << visible(result.out);
    EXPECT_EQ(visible(tail), visible(result.out.substr(result.out.size() - tail.size())));
    EXPECT_EQ("", result.err);
    EXPECT_EQ(kExitFileFailed, result.exitCode);
    EXPECT_FALSE(taken.empty());
    EXPECT_EQ(body.substr(0, taken.size()), taken);
    struct stat after;
    ASSERT_EQ(0, lstat(fifo.c_str(), &after));
    EXPECT_TRUE(S_ISFIFO(after.st_mode));
}

// Started with a standard descriptor closed, the program must not open its
// file (or a socket) on it: console text would go into the download.
TEST(ClosedStandardDescriptor, NothingOfTheConsoleReachesTheFile) {
    struct Row {
        int closed;
        long long existing;  // bytes of the file before the run
        const char* note;
    };
    static const Row rows[] = {
        {1, 0, ">&-, fresh"},         {1, 200000, ">&-, resumed"}, {2, 0, "2>&-, fresh"},
        {2, 200000, "2>&-, resumed"}, {0, 0, "<&-, fresh"},        {0, 200000, "<&-, resumed"},
    };
    Nginx nginx;
    std::string content = randomBytes(kFileSize, kFileSeed);
    writeFile(nginx.docRoot() + "/file.bin", content);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir here;
        const std::string name = here.file("file.bin");
        const std::string range = startFile(name, content, row.existing);
        ChildSetup setup;
        setup.closed = {row.closed};
        ProgramResult result = runFetchwick({nginx.url("/file.bin")}, here.path(), setup);
        EXPECT_EQ(kExitSuccess, result.exitCode);
        EXPECT_TRUE(sameBytes(content, readFile(name)));
        EXPECT_EQ("", result.err);
        if (row.closed != 1) {
            const long long rest = kFileSize - row.existing;
            EXPECT_EQ(visible(progressLines(rest, rest)),
                      visible(afterEcho(nginx, result, "/file.bin", range)));
        } else {
            EXPECT_EQ("", result.out);
        }
    }
}

// With standard error closed, a socket error's description must not land in
// the file either; the run after it completes the file.
TEST(ClosedStandardDescriptor, SocketErrorTextStaysOutOfTheFile) {
    const std::string body = std::string(600, 'a') + std::string(400, 'b');
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
    // The pause lets the bytes be read before the reset arrives.
    Script reset{{Piece{header + body.substr(0, 300)}, Piece{"", 200}}, Script::Ending::Reset};
    Script rest{
        {Piece{"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 300-999/1000\r\n"
               "Content-Length: 700\r\n\r\n" +
               body.substr(300)}}};
    ScriptedServer server({reset, rest});
    TempDir here;
    ChildSetup setup;
    setup.closed = {2};
    ProgramResult result = runFetchwick({server.url("/f")}, here.path(), setup);
    const size_t echo = result.out.find("\n>HTTP");
    ASSERT_NE(std::string::npos, echo) << visible(result.out);
    EXPECT_EQ(
        visible(">HTTP/1.1 200 OK\n>Content-Length: 1000\n\n" + progressLine(256, 1000) + "\n\n"),
        visible(withoutRates(result.out.substr(echo + 1))));
    EXPECT_EQ(kExitTransferFailed, result.exitCode);
    EXPECT_TRUE(sameBytes(body.substr(0, 300), readFile(here.file("f"))));

    result = runFetchwick({server.url("/f")}, here.path(), setup);
    EXPECT_EQ(kExitSuccess, result.exitCode);
    EXPECT_TRUE(sameBytes(body, readFile(here.file("f"))));
}

// What a node is: its kind, its identity, and for a device or a link what it
// stands for.
struct NodeState {
    mode_t kind = 0;
    ino_t inode = 0;
    dev_t device = 0;
    std::string linkTarget;
};

NodeState nodeState(const std::string& path) {
    NodeState state;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        return state;
    }
    state.kind = info.st_mode & S_IFMT;
    state.inode = info.st_ino;
    state.device = info.st_rdev;
    if (S_ISLNK(info.st_mode)) {
        char target[256];
        ssize_t length = readlink(path.c_str(), target, sizeof target);
        state.linkTarget.assign(target, length > 0 ? static_cast<size_t>(length) : 0);
    }
    return state;
}

// A fresh output file that got no body byte is removed, but only a regular
// file of our own: never a device, a FIFO or a symbolic link.
TEST(OutputThatIsNotARegularFile, IsLeftAsItWas) {
    struct Node {
        const char* note;
        std::function<int(const std::string& dir)> make;  // makes dir/out; 0 when done
    };
    static const Node nodes[] = {
        {"a character device (the null device's numbers)",
         [](const std::string& dir) {
             return mknod((dir + "/out").c_str(), S_IFCHR | 0666, makedev(1, 3));
         }},
        {"a FIFO", [](const std::string& dir) { return mkfifo((dir + "/out").c_str(), 0666); }},
        {"a symbolic link to an empty file",
         [](const std::string& dir) {
             writeFile(dir + "/target", "");
             return symlink("target", (dir + "/out").c_str());
         }},
        {"a dangling symbolic link",
         [](const std::string& dir) { return symlink("nowhere", (dir + "/out").c_str()); }},
    };
    Nginx nginx;
    writeFile(nginx.docRoot() + "/empty", "");
    struct Response {
        std::string url;
        int exitCode;
        const char* note;
    };
    const Response responses[] = {
        {"http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/out", kExitTransferFailed,
         "a refused connection"},
        {nginx.url("/missing"), kExitTransferFailed, "a 404"},
        {nginx.url("/empty"), kExitSuccess, "an empty 200"},
    };
    for (const Node& node : nodes) {
        SCOPED_TRACE(node.note);
        for (const Response& response : responses) {
            SCOPED_TRACE(response.note);
            TempDir here;
            const std::string out = here.file("out");
            if (node.make(here.path()) != 0) {
                ASSERT_EQ(EPERM, errno) << strerror(errno);
                printf("skipped: %s cannot be made here (mknod needs root)\n", node.note);
                continue;
            }
            const NodeState before = nodeState(out);
            // A reader, so that opening the FIFO for writing does not block.
            int reader = S_ISFIFO(before.kind) ? open(out.c_str(), O_RDONLY | O_NONBLOCK) : -1;
            ProgramResult result = runFetchwick({response.url, "-o", out}, here.path());
            if (reader >= 0) {
                close(reader);
            }
            EXPECT_EQ(response.exitCode, result.exitCode) << visible(result.out);
            const NodeState after = nodeState(out);
            EXPECT_EQ(before.kind, after.kind);
            EXPECT_EQ(before.inode, after.inode);
            EXPECT_EQ(before.device, after.device);
            EXPECT_EQ(before.linkTarget, after.linkTarget);
            if (before.linkTarget == "target") {
                EXPECT_TRUE(fileExists(here.file("target")));
            }
        }
    }
}

// True when another open file holds a flock on path: ours cannot be had.
bool lockedElsewhere(const std::string& path) {
    int probe = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (probe < 0) {
        return false;
    }
    bool held = flock(probe, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(probe);
    return held;
}

// Another process holds the lock, the way a run still going would: the run
// is refused without a request, leaving the file exactly as it was, and once
// the other process ends a plain run completes the file.
TEST(OneRunPerFile, LockHeldByAnotherProcessRefusesTheRun) {
    struct Row {
        long long existing;  // bytes of the file the other process holds
        bool stdoutIsFile;   // the refused run's standard output is `>> file.bin`
        const char* note;
    };
    static const Row rows[] = {
        {0, false, "an empty file: it is not removed"},
        {kFileSize / 2, false, "a partial file: nothing is appended"},
        {kFileSize / 2, true, "a partial file as standard output: the refusal goes nowhere"},
    };
    Nginx nginx;
    std::string content = randomBytes(kFileSize, kFileSeed);
    writeFile(nginx.docRoot() + "/file.bin", content);
    size_t logged = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir here;
        const std::string name = here.file("file.bin");
        writeFile(name, content.substr(0, row.existing));
        struct stat before;
        ASSERT_EQ(0, stat(name.c_str(), &before));
        {
            int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
            std::vector<std::string> holderArgs = {LOCK_HOLDER_BINARY, name};
            if (*LOCK_HOLDER_LAUNCHER != '\0') {
                holderArgs.insert(holderArgs.begin(), LOCK_HOLDER_LAUNCHER);
            }
            ChildProcess holder(holderArgs, devNull, devNull);
            close(devNull);
            int waited = 0;
            for (; waited < kLockTimeoutMs && !lockedElsewhere(name); waited += kPollMs) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            }
            ASSERT_LT(waited, kLockTimeoutMs) << "the helper did not take the lock";

            ChildSetup setup;
            if (row.stdoutIsFile) {
                setup.outFile = {"file.bin", true};
            }
            ProgramResult result = runFetchwick({nginx.url("/file.bin")}, here.path(), setup);
            EXPECT_EQ(visible(row.stdoutIsFile
                                  ? ""
                                  : kBanner + "Error: another download is using file file.bin\n"),
                      visible(result.out));
            EXPECT_EQ("", result.err);
            EXPECT_EQ(kExitFileFailed, result.exitCode);
            struct stat after;
            ASSERT_EQ(0, stat(name.c_str(), &after));
            EXPECT_EQ(before.st_ino, after.st_ino);
            EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
            EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
            EXPECT_TRUE(sameBytes(content.substr(0, row.existing), readFile(name)));
            EXPECT_EQ("", nginx.accessLog().substr(logged)) << "the refused run sent a request";
            holder.stop();
        }
        expectCompletes(nginx, "/file.bin", here.path(), name, content);
        logged = nginx.accessLog().size();
    }
}

// Interrupted the way a user or a service manager does it, in the middle of
// the transfer: the file keeps a prefix, and a plain run completes it.
TEST(Interrupted, BySignalThenRunAgainEndsByteIdentical) {
    static const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    Nginx nginx;
    std::string content = randomBytes(kSlowFileSize, kFileSeed);
    writeFile(nginx.docRoot() + "/slow.bin", content);
    for (int sent : signals) {
        SCOPED_TRACE(strsignal(sent));
        TempDir here;
        const std::string name = here.file("slow.bin");
        {
            RunningFetchwick run({nginx.url("/slow/slow.bin")}, here.path());
            bool grown =
                run.waitFor([&] { return fileSize(name) >= kSignalAfterBytes; }, 0, kGrowTimeoutMs);
            ASSERT_TRUE(grown) << visible(run.out().substr(0, 2000));
            run.signal(sent);
            EXPECT_EQ(128 + sent, run.finish().exitCode);
        }
        std::string partial = readFile(name);
        ASSERT_LT(partial.size(), content.size());
        ASSERT_TRUE(startsWith(content, partial));
        expectCompletes(nginx, "/slow.bin", here.path(), name, content);
    }
}

// Why stdbuf cannot set the program's buffering here, or "" when it can: it
// preloads a library of its own word size into a program that the system's
// loader starts, so neither one under an emulator nor one of the other word
// size (the 32-bit build) takes it.
std::string stdbufCannotReach() {
    if (*FETCHWICK_LAUNCHER != '\0') {
        return "the program runs under an emulator";
    }
    // Byte 4 of an ELF header: 1 for 32-bit, 2 for 64-bit.
    const std::string program = readFile(FETCHWICK_BINARY).substr(0, 5);
    const std::string stdbuf = readFile("/usr/bin/stdbuf").substr(0, 5);
    if (stdbuf.size() < 5) {
        return "there is no /usr/bin/stdbuf";
    }
    if (program.size() < 5 || program[4] != stdbuf[4]) {
        return "the program's word size is not stdbuf's";
    }
    return "";
}

// stdbuf sets standard output's buffering from a preloaded library. A
// sanitizer runtime wants to be the first library loaded; the row lets the
// preloaded one go first, as a user's sanitized build under stdbuf must.
std::string underStdbuf(const std::string& mode) {
    return "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"; "
           "set -- stdbuf " +
           mode + " \"$@\"";
}

// With standard output unbuffered or line-buffered by the caller and sent to
// the very file the run saves, the banner must not land there first: the
// run would take it for a partial file and resume after it.
TEST(StandardOutputBuffering, BannerNeverLandsInTheOutputFileWhateverTheCallerSet) {
    if (!stdbufCannotReach().empty()) {
        GTEST_SKIP() << "stdbuf cannot reach the program: " << stdbufCannotReach();
    }
    static const char* const modes[] = {"-o0", "-oL", "-o4096", ""};
    for (const char* mode : modes) {
        SCOPED_TRACE(*mode != '\0' ? std::string("stdbuf ") + mode : "as the shell leaves it");
        ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
        TempDir here;
        ChildSetup setup;
        if (*mode != '\0') {
            setup.shellFirst = underStdbuf(mode);
        }
        setup.outFile = {"f", false};
        ProgramResult result = runFetchwick({server.url("/f")}, here.path(), setup);
        EXPECT_EQ("", result.err);
        EXPECT_EQ(kExitSuccess, result.exitCode);
        EXPECT_TRUE(sameBytes("hello", readFile(here.file("f"))));
        ASSERT_EQ(1u, server.requests().size());
        EXPECT_EQ(std::string::npos, server.requests()[0].find("Range:"))
            << visible(server.requests()[0]);
    }
}

// Once the output file is open, standard output has the caller's buffering
// again: the request echo shows while the run still waits for an answer
// that does not come (a listener that never accepts).
TEST(StandardOutputBuffering, CallersBufferingIsBackOnceTheFileIsOpen) {
    if (!stdbufCannotReach().empty()) {
        GTEST_SKIP() << "stdbuf cannot reach the program: " << stdbufCannotReach();
    }
    static const char* const modes[] = {"-o0", "-oL"};
    for (const char* mode : modes) {
        SCOPED_TRACE(std::string("stdbuf ") + mode);
        int port = 0;
        const int listener = listenOnLoopback(&port);
        TempDir here;
        ChildSetup setup;
        setup.shellFirst = underStdbuf(mode);
        const std::string echoEnd = kUserAgent + "\n";
        {
            RunningFetchwick run({"http://127.0.0.1:" + std::to_string(port) + "/f"}, here.path(),
                                 setup);
            EXPECT_TRUE(run.waitForOutput(echoEnd, 0, kLockTimeoutMs)) << visible(run.out());
            EXPECT_FALSE(run.outputEnded());
            run.kill();
        }
        close(listener);
    }
}

// The shell of a second run started with `> file.bin` truncates the file
// before that run is refused by the lock; the first run then appends the
// rest at the new end. Its file is not what it says it wrote: exit 3, and
// the file stays as it is. (On Windows the share mode refuses the truncating
// open itself.)
TEST(ChangedFile, TruncatedByAnotherShellDuringTheDownloadFailsWithThree) {
    // The program writes its file in 64 KiB blocks: the first block is on
    // disk once the server has sent it.
    constexpr size_t kFirstPart = 64 * 1024;
    const std::string body = randomBytes(kFileSize, kFileSeed);
    int port = 0;
    const int listener = listenOnLoopback(&port);
    std::atomic<bool> stopping{false};
    TempDir here;
    const std::string name = here.file("file.bin");
    RunningFetchwick run({"http://127.0.0.1:" + std::to_string(port) + "/file.bin"}, here.path());
    ASSERT_TRUE(waitForSocket(listener, POLLIN, stopping, kGrowTimeoutMs));
    const int client = accept(listener, nullptr, nullptr);
    ASSERT_LE(0, client);
    receiveRequestHeader(client, stopping, kGrowTimeoutMs);
    const std::string header =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kFileSize) + "\r\n\r\n";
    sendAllBytes(client, header.data(), header.size(), stopping, kGrowTimeoutMs);
    sendAllBytes(client, body.data(), kFirstPart, stopping, kGrowTimeoutMs);
    EXPECT_TRUE(run.waitFor([&] { return fileSize(name) == static_cast<long long>(kFirstPart); }, 0,
                            kGrowTimeoutMs));

    ChildSetup truncating;
    truncating.outFile = {"file.bin", false};
    ProgramResult second = runFetchwick({"http://127.0.0.1:1/file.bin"}, here.path(), truncating);
    EXPECT_EQ(kExitFileFailed, second.exitCode);
    EXPECT_EQ(0, fileSize(name));

    sendAllBytes(client, body.data() + kFirstPart, body.size() - kFirstPart, stopping,
                 kGrowTimeoutMs);
    close(client);
    close(listener);
    ProgramResult result = run.finish();
    const std::string out = withoutRates(result.out);
    const std::string tail =
        progressLine(kFileSize, kFileSize) + "\nError: the file changed during the download\n";
    ASSERT_LE(tail.size(), out.size()) << visible(out);
    EXPECT_EQ(visible(tail), visible(out.substr(out.size() - tail.size())));
    EXPECT_EQ("", result.err);
    EXPECT_EQ(kExitFileFailed, result.exitCode);
    EXPECT_TRUE(sameBytes(body.substr(kFirstPart), readFile(name)));
}

// An empty file that was there before a run that got nothing is not the
// run's to remove: it stays the same file, with its mode and, where the test
// may give it another owner (as root), its owner.
TEST(EmptyFileThatWasThere, KeepsItsInodeModeAndOwner) {
    ScriptedServer server("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    TempDir here;
    const std::string name = here.file("f");
    writeFile(name, "");
    ASSERT_EQ(0, chmod(name.c_str(), 0604));
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(0, chown(name.c_str(), 65534, 65534));
    }
    struct stat before;
    ASSERT_EQ(0, stat(name.c_str(), &before));
    ProgramResult result = runFetchwick({server.url("/f")}, here.path());
    EXPECT_EQ(kExitTransferFailed, result.exitCode);
    struct stat after;
    ASSERT_EQ(0, stat(name.c_str(), &after)) << "the file was removed";
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(0604u, after.st_mode & 07777);
    EXPECT_EQ(before.st_uid, after.st_uid);
    EXPECT_EQ(before.st_gid, after.st_gid);
    EXPECT_EQ(0, after.st_size);
    if (!root) {
        printf("not root: the owner is the test's own\n");
    }
}

// A pseudo-terminal: the master end the test reads, the slave end the
// program gets as standard output and error.
class Terminal {
public:
    Terminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            return;
        }
        const char* name = ptsname(master_);
        slave_ = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    }
    ~Terminal() {
        for (int fd : {master_, slave_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool open_() const { return master_ >= 0 && slave_ >= 0; }
    int slave() const { return slave_; }
    // Closes the test's slave end, so that the master reads the end once the
    // program has let go of it too.
    void closeSlave() {
        close(slave_);
        slave_ = -1;
    }
    // What the terminal showed, its CR LF line ends as LF, up to the end
    // (EIO once no slave end is open) or deadlineMs.
    std::string readAll(int deadlineMs) {
        std::string shown;
        for (int waited = 0; waited < deadlineMs; waited += kPollMs) {
            pollfd ready = {master_, POLLIN, 0};
            if (poll(&ready, 1, kPollMs) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = read(master_, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            shown.append(buffer, static_cast<size_t>(got));
        }
        shown.erase(std::remove(shown.begin(), shown.end(), '\r'), shown.end());
        return shown;
    }

private:
    int master_ = -1;
    int slave_ = -1;
};

// `-o /dev/stdout` on a terminal saves to the terminal and keeps it the
// console: a refused connection still shows its reason there.
TEST(TerminalAsOutput, KeepsTheConsoleAndItsErrors) {
    Terminal terminal;
    if (!terminal.open_()) {
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    int refusedPort;
    {
        ScriptedServer closed(std::vector<Script>{});
        refusedPort = closed.port();
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(refusedPort) + "/f";
    std::vector<std::string> argv;
    if (*FETCHWICK_LAUNCHER != '\0') {
        argv.push_back(FETCHWICK_LAUNCHER);
    }
    argv.insert(argv.end(), {FETCHWICK_BINARY, url, "-o", "/dev/stdout"});
    TempDir here;
    ChildProcess program(argv, terminal.slave(), terminal.slave(), here.path());
    terminal.closeSlave();
    const std::string shown = terminal.readAll(kGrowTimeoutMs);
    EXPECT_EQ(kExitTransferFailed, program.wait());
    EXPECT_EQ(visible(kBanner + "Getting " + url + "\nOpening connection...\n" +
                      "\nError connecting socket: " + strerror(ECONNREFUSED) + "\n\n"),
              visible(shown));
}

}  // namespace
