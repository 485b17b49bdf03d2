// Running the real fetchwick binary, and other programs, from a test, and
// reading what it left: its console, its files. Every child is stopped by the
// PID it was started with.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console.h"

// Whether the fetchwick under test runs on a POSIX system; the build says
// (FETCHWICK_PROGRAM_POSIX). A test that needs a POSIX-only facility of the
// program's system (a device node, RLIMIT, signals, a lock held by another
// process) begins with SKIP_UNLESS_POSIX_PROGRAM("what it needs"): elsewhere
// it is skipped, and the skip message gives that reason.
constexpr bool kPosixProgram = FETCHWICK_PROGRAM_POSIX != 0;
#define SKIP_UNLESS_POSIX_PROGRAM(reason)                                                          \
    do {                                                                                           \
        if (!kPosixProgram) {                                                                      \
            GTEST_SKIP() << "the program under test does not run on POSIX; this needs " << reason; \
        }                                                                                          \
    } while (false)

// Whether the fetchwick under test speaks TLS; the build says
// (FETCHWICK_PROGRAM_TLS). An https case expects the download where it does
// and the refusal of a build without TLS ("Error: https is not supported by
// this build") where it does not.
constexpr bool kTlsProgram = FETCHWICK_PROGRAM_TLS != 0;

// Whether the system of the fetchwick under test has a converter of
// international host names (FETCHWICK_PROGRAM_IDNA). Where it has none, a
// name outside ASCII is refused ("Error: international host names cannot be
// converted on this system") before anything is looked up.
constexpr bool kIdnaProgram = FETCHWICK_PROGRAM_IDNA != 0;

// A fresh temporary directory, removed with everything in it when destroyed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct ProgramResult {
    int exitCode = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;    // stdout, as bytes
    std::string err;    // stderr, as bytes
};

// A standard stream of the program sent to a file instead of a pipe, opened
// as a shell opens it for `> path` or, with append, `>> path`; a relative
// path is taken in the program's work directory. An empty path keeps the
// pipe.
struct StreamFile {
    std::string path;
    bool append = false;
};

// What a child gets besides the standard descriptors and its directory. It
// starts with SIGXFSZ at its default action, as a user's shell leaves it.
struct ChildSetup {
    // Standard descriptors (0, 1, 2) the child starts with closed, as a shell
    // leaves them after `<&-`, `>&-` or `2>&-`.
    std::vector<int> closed;
    // RLIMIT_FSIZE in bytes, set by the test itself; -1 for no limit.
    long long fileSizeLimit = -1;
    // A bash command that runs first; that shell then starts the program by
    // exec: "ulimit -f 100" gives `( ulimit -f 100 && exec fetchwick ARGS )`,
    // a limit of 100 KiB. Empty: the program is started directly.
    std::string shellFirst;
    // For runFetchwick and RunningFetchwick: stdout and stderr into files.
    StreamFile outFile;
    StreamFile errFile;
    // For runFetchwick and RunningFetchwick, in place of outFile: stdout on
    // a pseudo-terminal of the test's own, read as the pipe is. The terminal
    // passes the bytes on as written (no LF becomes CR LF).
    bool outTerminal = false;
    // "NAME=value" entries put into the child's environment, each in place
    // of the test's own entry of that name ("SSL_CERT_FILE=...", say). The
    // child never gets the test's own proxy variables (http_proxy,
    // https_proxy, all_proxy, no_proxy, in any letter case): only those set
    // here.
    std::vector<std::string> environment;
};

// One child process: argv[0] is the program's path; stdin is /dev/null,
// stdout and stderr go to the descriptors out and err (which stay the
// caller's to close), then the descriptors setup.closed are closed; it starts
// in workDir when that is not empty. No other file descriptor of the test
// process is handed on. Throws std::runtime_error when it cannot start.
// Destroying it stops it as stop() does.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, int out, int err,
                 const std::string& workDir = "", const ChildSetup& setup = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // True while the child has not ended; reaps it when it has.
    bool running();
    // Waits for the child to end and reaps it. Returns its end as
    // ProgramResult::exitCode has it; a second call returns the same.
    int wait();
    // SIGTERM, up to kStopGraceMs for it to end, then SIGKILL; reaps the
    // child. Returns as wait().
    int stop();
    // SIGKILL at once (unless it already ended), then reaps; returns as wait().
    int kill();
    // Sends signal to the child unless it has ended; does not wait.
    void signal(int signal);

private:
    int reap(int options);

    pid_t pid_ = -1;
    bool reaped_ = false;
    int end_ = -1;
};

// build/fetchwick started with args in workDir, stdin /dev/null, its stdout
// and stderr read through pipes while a wait below runs (a descriptor that
// setup closes or sends to a file reads as empty). Destroying it kills the
// program as kill() does.
class RunningFetchwick {
public:
    RunningFetchwick(const std::vector<std::string>& args, const std::string& workDir,
                     const ChildSetup& setup = {});
    ~RunningFetchwick();
    RunningFetchwick(const RunningFetchwick&) = delete;
    RunningFetchwick& operator=(const RunningFetchwick&) = delete;

    // The output read so far.
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    // True once the program has closed its stdout and stderr, as it does when
    // it ends.
    bool outputEnded() const { return pipes_[0] < 0 && pipes_[1] < 0; }

    // Reads the output as it comes until done() holds (asked after every read
    // and at least every kPollMs) and settleMs after that, until the output
    // ends, or until deadlineMs in all. Returns whether done() held.
    bool waitFor(const std::function<bool()>& done, int settleMs, int deadlineMs);
    // waitFor() until stdout holds `awaited`.
    bool waitForOutput(const std::string& awaited, int settleMs, int deadlineMs);
    // Ends the program with SIGKILL unless it has ended by itself, and reaps
    // it. A program whose output has ended is on its way out: it is waited
    // for, not killed. Returns true when the signal was sent.
    bool kill();
    // Sends signal to the program unless it has ended; finish() collects it.
    void signal(int signal) { process_->signal(signal); }
    // Reads the output to its end, waits for the program and returns all of
    // it with the exit code (128 + the signal when one ended it).
    ProgramResult finish();

private:
    // How long the constructor waits for a Windows program's first output.
    static constexpr int kStartDeadlineMs = 20000;

    // Starts the program with its output pipes.
    void start(const std::vector<std::string>& args, const std::string& workDir,
               const ChildSetup& setup);
    // One poll of the pipes still open, for up to timeoutMs (-1: no limit),
    // and one read from each that is ready.
    void readOutput(int timeoutMs);

    std::unique_ptr<ChildProcess> process_;
    int pipes_[2] = {-1, -1};  // stdout, stderr; -1 once at their end
    std::string out_;
    std::string err_;
};

// An argument as the program under test is to receive it: the same bytes for
// a POSIX program; for a Windows one, whose arguments are text, bytes
// 0xA0-0xFF go as the Latin-1 characters that its ANSI code page turns back
// into those bytes (runFetchwick passes every argument through this).
std::string programArgument(const std::string& arg);
// The name on disk of a file the program under test names `name` (an output
// file given by a URL or -o): the same bytes on POSIX; for a Windows program
// under Wine, those characters in UTF-8.
std::string programFileName(const std::string& name);

// Runs build/fetchwick with args in workDir, stdin /dev/null, and waits for it.
ProgramResult runFetchwick(const std::vector<std::string>& args, const std::string& workDir,
                           const ChildSetup& setup = {});

// Console text with the optional " N cps" part of each progress line taken
// out, so a transcript does not depend on how many seconds the run took.
std::string withoutRates(const std::string& console);

// The progress print for `received` bytes of `announced` (0: no length),
// without the rate part that withoutRates() takes out.
std::string progressLine(long long received, long long announced = 0);
// Every progress print of a body of `received` bytes whose announced length is
// `announced` (0: none), in order, as fetchwick writes them without a rate,
// followed by the empty line that ends the body.
std::string progressLines(long long received, long long announced);
// The line that reports a failed write to the output file `name`.
std::string writeError(const std::string& name);
// The request bytes a server gets for the request the console echoed as
// `echo`: the same lines, each ended by CR LF. Every LF of an echo ends a
// line (the request escapes one in the URL).
std::string onTheWire(const std::string& echo);

std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
// The size in bytes of the file at path, -1 when there is none.
long long fileSize(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// Success when actual equals expected. Otherwise the message names the sizes
// and the first offset where they differ, with the bytes around it made
// visible, so that a failure on megabytes stays readable.
::testing::AssertionResult sameBytes(const std::string& expected, const std::string& actual);
// Success when text begins with prefix; shown as sameBytes shows a difference.
::testing::AssertionResult startsWith(const std::string& text, const std::string& prefix);
