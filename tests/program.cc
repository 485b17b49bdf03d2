#include "program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <thread>

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fetchwick-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

namespace {

constexpr int kPollMs = 10;
constexpr int kStopGraceMs = 5000;
constexpr int kHighestDescriptor = 1024;  // closed one by one where close_range is missing
constexpr size_t kReadBufferSize = 4096;
// The program that starts the fetchwick under test, with the binary's path as
// its first argument (an emulator: qemu for another processor, Wine for a
// Windows build); empty when the binary runs by itself. The build sets it.
const std::string kLauncher = FETCHWICK_LAUNCHER;

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void closeAll(std::initializer_list<int> fds) {
    for (int fd : fds) {
        close(fd);
    }
}

// Whether the "NAME=value" entry sets a variable that chooses the program's
// proxy: one of these names in any letter case (a Windows program reads
// them without letter case). A proxy of the machine that runs the tests
// must not change what they see; a row that wants one sets it in
// ChildSetup::environment.
bool isProxyVariable(const char* entry) {
    static const char* const kNames[] = {"http_proxy=", "https_proxy=", "all_proxy=", "no_proxy="};
    for (const char* name : kNames) {
        if (strncasecmp(entry, name, strlen(name)) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

// A Windows program gets its arguments as text, not bytes: Wine hands it the
// characters that the bytes spell in the locale's encoding (UTF-8;
// scripts/cross-test.sh sets the locale), and the C runtime gives them to
// main in the ANSI code page, 1252. So a byte 0xA0-0xFF of an argument goes as
// the Latin-1 character of that number, which code page 1252 turns back into
// the same byte; bytes 0x80-0x9F have no such way through.
std::string programArgument(const std::string& arg) {
    if (kPosixProgram) {
        return arg;
    }
    std::string text;
    for (unsigned char ch : arg) {
        if (ch < 0x80) {
            text += static_cast<char>(ch);
        } else {
            text += static_cast<char>(0xC0 | (ch >> 6));
            text += static_cast<char>(0x80 | (ch & 0x3F));
        }
    }
    return text;
}

std::string programFileName(const std::string& name) {
    // Wine stores the program's file names in UTF-8, the locale's encoding.
    return programArgument(name);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, int out, int err,
                           const std::string& workDir, const ChildSetup& setup) {
    // Everything the child needs is made before fork: after it, in a test
    // process that may run threads, the child only calls async-signal-safe
    // functions.
    std::vector<std::string> copies(argv);
    std::vector<char*> pointers;
    for (std::string& arg : copies) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    // The test's environment without its proxy variables, each entry of
    // setup.environment in place of the one before it of the same name.
    std::vector<std::string> entries;
    auto put = [&entries](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        for (std::string& held : entries) {
            if (held.compare(0, name.size(), name) == 0) {
                held = entry;
                return;
            }
        }
        entries.push_back(entry);
    };
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!isProxyVariable(*entry)) {
            entries.push_back(*entry);
        }
    }
    for (const std::string& entry : setup.environment) {
        put(entry);
    }
    std::vector<char*> environment;
    for (std::string& entry : entries) {
        environment.push_back(entry.data());
    }
    environment.push_back(nullptr);
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0) {
        throw std::runtime_error("cannot open /dev/null");
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(devNull, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (int fd : setup.closed) {
            close(fd);
        }
        // An ignored signal would stay ignored across exec, and the program
        // must cope with a file-size limit by itself.
        if (::signal(SIGXFSZ, SIG_DFL) == SIG_ERR) {
            _exit(125);
        }
        if (setup.fileSizeLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(setup.fileSizeLimit),
                               static_cast<rlim_t>(setup.fileSizeLimit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                _exit(125);
            }
        }
        if (close_range(3, ~0U, 0) != 0) {
            for (int fd = 3; fd < kHighestDescriptor; ++fd) {
                close(fd);
            }
        }
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) {
            _exit(126);
        }
        execve(pointers[0], pointers.data(), environment.data());
        _exit(127);
    }
    close(devNull);
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
}

ChildProcess::~ChildProcess() {
    stop();
}

int ChildProcess::reap(int options) {
    int status = 0;
    pid_t result = waitpid(pid_, &status, options);
    if (result == pid_) {
        reaped_ = true;
        end_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else if (result < 0 && errno != EINTR) {
        reaped_ = true;  // not our child any more: nothing left to stop
    }
    return end_;
}

bool ChildProcess::running() {
    if (!reaped_) {
        reap(WNOHANG);
    }
    return !reaped_;
}

int ChildProcess::wait() {
    while (!reaped_) {
        reap(0);
    }
    return end_;
}

int ChildProcess::stop() {
    if (!running()) {
        return end_;
    }
    ::kill(pid_, SIGTERM);
    for (int waited = 0; waited < kStopGraceMs; waited += kPollMs) {
        if (!running()) {
            return end_;
        }
        sleepMs(kPollMs);
    }
    return kill();
}

int ChildProcess::kill() {
    if (running()) {
        ::kill(pid_, SIGKILL);
    }
    return wait();
}

void ChildProcess::signal(int signal) {
    if (running()) {
        ::kill(pid_, signal);
    }
}

namespace {

// The read and write ends of a pipe for a standard stream, or, for a stream
// sent to a file, -1 and the file opened as a shell opens it.
void streamEnds(const StreamFile& file, const std::string& workDir, int ends[2]) {
    if (file.path.empty()) {
        if (pipe2(ends, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        return;
    }
    const std::string path =
        file.path[0] == '/' || workDir.empty() ? file.path : workDir + "/" + file.path;
    ends[0] = -1;
    ends[1] = open(path.c_str(),
                   O_WRONLY | O_CREAT | O_CLOEXEC | (file.append ? O_APPEND : O_TRUNC), 0666);
    if (ends[1] < 0) {
        throw std::runtime_error("cannot open " + path);
    }
}

// The master and slave ends of a new pseudo-terminal whose slave passes what
// is written to it on unchanged; a read of the master fails (EIO) once every
// slave descriptor is closed.
void terminalEnds(int ends[2]) {
    ends[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (ends[0] < 0) {
        throw std::runtime_error("posix_openpt failed");
    }
    const char* name = grantpt(ends[0]) == 0 && unlockpt(ends[0]) == 0 ? ptsname(ends[0]) : nullptr;
    ends[1] = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    termios settings;
    if (ends[1] < 0 || tcgetattr(ends[1], &settings) != 0) {
        closeAll({ends[0], ends[1]});
        throw std::runtime_error("cannot open a pseudo-terminal");
    }
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (tcsetattr(ends[1], TCSANOW, &settings) != 0) {
        closeAll({ends[0], ends[1]});
        throw std::runtime_error("cannot set up a pseudo-terminal");
    }
}

}  // namespace

RunningFetchwick::RunningFetchwick(const std::vector<std::string>& args, const std::string& workDir,
                                   const ChildSetup& setup) {
    start(args, workDir, setup);
    // Wine now and then fails to start a program at all: it ends within
    // milliseconds, before main, with no output. Every run that starts
    // prints its banner before it waits for anything, so a Windows run whose
    // captured console ends empty did nothing (no file, no request) and gets
    // one more start; a program that fails so twice still fails the test.
    const bool consoleCaptured = setup.outFile.path.empty() && setup.errFile.path.empty() &&
                                 setup.shellFirst.empty() && setup.closed.empty() &&
                                 !setup.outTerminal;
    if (kPosixProgram || !consoleCaptured) {
        return;
    }
    waitFor([this] { return !out_.empty() || !err_.empty(); }, 0, kStartDeadlineMs);
    if (outputEnded() && out_.empty() && err_.empty()) {
        process_->wait();
        start(args, workDir, setup);
    }
}

void RunningFetchwick::start(const std::vector<std::string>& args, const std::string& workDir,
                             const ChildSetup& setup) {
    int outEnds[2];
    int errEnds[2];
    if (setup.outTerminal) {
        terminalEnds(outEnds);
    } else {
        streamEnds(setup.outFile, workDir, outEnds);
    }
    try {
        streamEnds(setup.errFile, workDir, errEnds);
    } catch (...) {
        closeAll({outEnds[0], outEnds[1]});
        throw;
    }
    std::vector<std::string> argv;
    if (!setup.shellFirst.empty()) {
        argv = {"/bin/bash", "-c", setup.shellFirst + " && exec \"$@\"", "bash"};
    }
    if (!kLauncher.empty()) {
        argv.push_back(kLauncher);
    }
    argv.push_back(FETCHWICK_BINARY);
    for (const std::string& arg : args) {
        argv.push_back(programArgument(arg));
    }
    try {
        process_ = std::make_unique<ChildProcess>(argv, outEnds[1], errEnds[1], workDir, setup);
    } catch (...) {
        closeAll({outEnds[0], outEnds[1], errEnds[0], errEnds[1]});
        throw;
    }
    closeAll({outEnds[1], errEnds[1]});
    pipes_[0] = outEnds[0];
    pipes_[1] = errEnds[0];
}

RunningFetchwick::~RunningFetchwick() {
    process_->kill();
    for (int fd : pipes_) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void RunningFetchwick::readOutput(int timeoutMs) {
    pollfd fds[2] = {{pipes_[0], POLLIN, 0}, {pipes_[1], POLLIN, 0}};
    std::string* sinks[2] = {&out_, &err_};
    if (poll(fds, 2, timeoutMs) <= 0) {
        return;
    }
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) {
            continue;
        }
        char buffer[kReadBufferSize];
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            sinks[i]->append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(pipes_[i]);
            pipes_[i] = -1;
        }
    }
}

bool RunningFetchwick::waitFor(const std::function<bool()>& done, int settleMs, int deadlineMs) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point stopAt = Clock::now() + std::chrono::milliseconds(deadlineMs);
    bool held = false;
    while (!outputEnded() && Clock::now() < stopAt) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(stopAt - Clock::now()).count();
        readOutput(static_cast<int>(std::min<long long>(left + 1, kPollMs)));
        if (!held && done()) {
            held = true;
            stopAt = std::min(stopAt, Clock::now() + std::chrono::milliseconds(settleMs));
        }
    }
    return held;
}

bool RunningFetchwick::waitForOutput(const std::string& awaited, int settleMs, int deadlineMs) {
    return waitFor([&] { return out_.find(awaited) != std::string::npos; }, settleMs, deadlineMs);
}

bool RunningFetchwick::kill() {
    if (outputEnded()) {
        process_->wait();
    }
    if (!process_->running()) {
        return false;
    }
    process_->kill();
    return true;
}

ProgramResult RunningFetchwick::finish() {
    while (!outputEnded()) {
        readOutput(-1);
    }
    ProgramResult result;
    result.exitCode = process_->wait();
    result.out = out_;
    result.err = err_;
    return result;
}

ProgramResult runFetchwick(const std::vector<std::string>& args, const std::string& workDir,
                           const ChildSetup& setup) {
    return RunningFetchwick(args, workDir, setup).finish();
}

std::string withoutRates(const std::string& console) {
    std::string result;
    size_t from = 0;
    for (size_t end; (end = console.find("\t\t\r", from)) != std::string::npos; from = end) {
        size_t cut = end;
        // " <digits> cps" right before the tabs of a progress line.
        if (end >= 4 && console.compare(end - 4, 4, " cps") == 0) {
            size_t digits = end - 4;
            while (digits > 0 && isdigit(static_cast<unsigned char>(console[digits - 1]))) {
                --digits;
            }
            if (digits < end - 4 && digits > 0 && console[digits - 1] == ' ') {
                cut = digits - 1;
            }
        }
        result.append(console, from, cut - from);
        result += "\t\t\r";
        end += 3;
    }
    result.append(console, from, std::string::npos);
    return result;
}

std::string progressLine(long long received, long long announced) {
    char line[128];
    if (announced != 0) {
        snprintf(line, sizeof line, "Progress: %lld/%lld bytes %.2f%%\t\t\r", received, announced,
                 static_cast<double>(received) / static_cast<double>(announced) * 100.0);
    } else {
        snprintf(line, sizeof line, "Progress: %lld\t\t\r", received);
    }
    return line;
}

namespace {

constexpr long long kProgressCadence = 256;

}  // namespace

std::string progressLines(long long received, long long announced) {
    std::vector<long long> marks;
    for (long long count = kProgressCadence; count <= received; count += kProgressCadence) {
        marks.push_back(count);
    }
    if (announced > 0 && announced <= received && announced % kProgressCadence != 0) {
        marks.insert(std::lower_bound(marks.begin(), marks.end(), announced), announced);
    }
    std::string lines;
    for (long long count : marks) {
        lines += progressLine(count, announced);
    }
    return lines + "\n";
}

std::string writeError(const std::string& name) {
    return "Error: unable to write file " + name + "\n";
}

std::string onTheWire(const std::string& echo) {
    std::string wire;
    for (char ch : echo) {
        if (ch == '\n') {
            wire += '\r';
        }
        wire += ch;
    }
    return wire;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool fileExists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

long long fileSize(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

constexpr size_t kContextBytes = 40;  // shown on each side of the first difference

std::string around(const std::string& bytes, size_t at) {
    size_t from = at > kContextBytes ? at - kContextBytes : 0;
    return visible(bytes.substr(from, 2 * kContextBytes));
}

}  // namespace

::testing::AssertionResult sameBytes(const std::string& expected, const std::string& actual) {
    if (expected == actual) {
        return ::testing::AssertionSuccess();
    }
    size_t at =
        std::mismatch(expected.begin(), expected.begin() + std::min(expected.size(), actual.size()),
                      actual.begin())
            .first -
        expected.begin();
    return ::testing::AssertionFailure() << "expected " << expected.size() << " bytes, got "
                                         << actual.size() << "; first difference at offset " << at
                                         << "\nexpected around it: " << around(expected, at)
                                         << "\nactual around it:   " << around(actual, at);
}

::testing::AssertionResult startsWith(const std::string& text, const std::string& prefix) {
    return sameBytes(prefix, text.substr(0, prefix.size()));
}
