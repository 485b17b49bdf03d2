// The file calls of file.h over POSIX. The exclusive open is a BSD flock on
// the whole file: it belongs to the open file, so it goes when the stream is
// closed, and no other descriptor of the process can drop it by accident.
#include <fcntl.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/file.h"

namespace platform {

namespace {

constexpr int kStandardStreams = 3;    // input, output, error
constexpr mode_t kNewFileMode = 0666;  // less the umask
// A file renamed or removed between our open and our lock is opened again;
// past this many tries the run gives up as for a file it cannot open.
constexpr int kOpenTries = 8;
constexpr uint64_t kMillisecondsPerSecond = 1000;
constexpr long kNanosecondsPerMillisecond = 1000000;
// The coarse clock is read without asking the hardware, to within a tick of
// the kernel's; that is all a tenth of a second needs.
#ifdef CLOCK_MONOTONIC_COARSE
constexpr clockid_t kMonotonicClock = CLOCK_MONOTONIC_COARSE;
#else
constexpr clockid_t kMonotonicClock = CLOCK_MONOTONIC;
#endif
constexpr int kOutputFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY;

// Standard output's buffering as the caller left it before main: a
// preloaded library (stdbuf's) sets it with setvbuf.
enum class Buffering { kUnchosen, kNone, kLine, kFull };
Buffering callerBuffering = Buffering::kUnchosen;
bool outputHeld = false;
// Standard output's buffer while it is held, and after it for line
// buffering and full buffering.
char heldBuffer[BUFSIZ];

// The build sets _FILE_OFFSET_BITS=64, so st_size holds sizes past 4 GiB on
// 32-bit systems too.
static_assert(sizeof(off_t) == sizeof(int64_t), "64-bit file offsets");

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Points standard output and error that are the file `held`, when that is a
// regular file or a pipe, at the null device. Their stdio buffers (the
// banner is still in standard output's) are flushed to it later, so nothing
// of them reaches the file. A terminal is the console however it is named.
void keepConsoleOut(const struct stat& held) {
    if (!S_ISREG(held.st_mode) && !S_ISFIFO(held.st_mode)) {
        return;
    }
    for (int descriptor : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat stream;
        if (::fstat(descriptor, &stream) != 0 || !sameFile(stream, held)) {
            continue;
        }
        const int nul = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nul >= 0) {
            ::dup2(nul, descriptor);
            ::close(nul);
        }
    }
}

// Fully buffers standard output, after noting the buffering it has.
void holdStandardOutput() {
    // As glibc keeps it: line buffering is a flag, no buffering a buffer of
    // one byte, and a stream no one has chosen for has no buffer yet (a C
    // library that says less counts as one where no one chose).
    if (__flbf(stdout) != 0) {
        callerBuffering = Buffering::kLine;
    } else if (__fbufsize(stdout) == 1) {
        callerBuffering = Buffering::kNone;
    } else if (__fbufsize(stdout) == 0) {
        callerBuffering = Buffering::kUnchosen;
    } else {
        // Already what holding would make it; the buffer stays the caller's.
        callerBuffering = Buffering::kFull;
        return;
    }
    outputHeld = std::setvbuf(stdout, heldBuffer, _IOFBF, sizeof heldBuffer) == 0;
}

// Gives standard output the buffering noted by holdStandardOutput; an
// unchosen one gets what the C library would have chosen: lines for a
// terminal, full buffering for anything else.
void releaseStandardOutput() {
    if (!outputHeld) {
        return;
    }
    outputHeld = false;
    std::fflush(stdout);
    if (callerBuffering == Buffering::kNone) {
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    } else if (callerBuffering == Buffering::kLine ||
               (callerBuffering == Buffering::kUnchosen && ::isatty(STDOUT_FILENO) == 1)) {
        std::setvbuf(stdout, heldBuffer, _IOLBF, sizeof heldBuffer);
    }
}

// Opens name for kOutputFlags, creating it when absent; *created is true
// when this call made it.
int openOrCreate(const char* name, bool* created) {
    *created = false;
    int descriptor = ::open(name, kOutputFlags);
    if (descriptor >= 0 || errno != ENOENT) {
        return descriptor;
    }
    descriptor = ::open(name, kOutputFlags | O_CREAT | O_EXCL, kNewFileMode);
    if (descriptor >= 0) {
        *created = true;
        return descriptor;
    }
    if (errno != EEXIST) {
        return -1;
    }
    // Made since by another hand, or a symbolic link that leads nowhere yet,
    // which O_EXCL refuses: opened as before, a file this run did not make.
    return ::open(name, kOutputFlags | O_CREAT, kNewFileMode);
}

}  // namespace

void savedUrlName(const char* name, char* saved) {
    std::strcpy(saved, name);
}

void setUpProcess() {
    // A limit set by `ulimit -f`, prlimit or a service manager leaves SIGXFSZ
    // at its default action, which kills the run (and may dump core into the
    // download directory); ignored, the write fails with EFBIG.
    ::signal(SIGXFSZ, SIG_IGN);
    for (int descriptor = 0; descriptor < kStandardStreams; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
            // open() takes the lowest free number: this one.
            if (::open("/dev/null", O_RDWR) != descriptor) {
                break;
            }
        }
    }
    holdStandardOutput();
}

namespace {

int32_t openHeld(const char* name, FILE** stream, int64_t* size, bool* created) {
    for (int tries = 0; tries < kOpenTries; ++tries) {
        const int descriptor = openOrCreate(name, created);
        if (descriptor < 0) {
            return -1;
        }
        struct stat held;
        if (::fstat(descriptor, &held) != 0) {
            ::close(descriptor);
            return -1;
        }
        if (S_ISREG(held.st_mode)) {
            if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
                // Nor does the refusal go into the other run's file.
                keepConsoleOut(held);
                ::close(descriptor);
                return kFileBusy;
            }
            // Any other refusal is a file system without locks: go on.
            // The run that held the lock may have removed the file before
            // letting go; then the lock is on a file no name leads to.
            struct stat named;
            if (::stat(name, &named) != 0 || !sameFile(named, held) ||
                ::fstat(descriptor, &held) != 0) {
                ::close(descriptor);
                continue;
            }
        }
        // Only now: the name checked above may be one that leads to a
        // standard stream, such as /dev/stdout.
        keepConsoleOut(held);
        if (S_ISFIFO(held.st_mode)) {
            // A FIFO whose reader has gone would end the run by SIGPIPE at
            // the next write; ignored, the write fails with EPIPE and the
            // run reports it as any failed write.
            ::signal(SIGPIPE, SIG_IGN);
        }
        FILE* opened = ::fdopen(descriptor, "ab");
        if (opened == nullptr) {
            ::close(descriptor);
            return -1;
        }
        *stream = opened;
        *size = S_ISREG(held.st_mode) ? static_cast<int64_t>(held.st_size) : 0;
        return 0;
    }
    return -1;
}

}  // namespace

int32_t openOutput(const char* name, FILE** stream, int64_t* size, bool* created) {
    const int32_t result = openHeld(name, stream, size, created);
    releaseStandardOutput();
    return result;
}

int64_t outputSize(FILE* stream) {
    struct stat held;
    if (::fstat(::fileno(stream), &held) != 0 || !S_ISREG(held.st_mode)) {
        return -1;
    }
    return static_cast<int64_t>(held.st_size);
}

int32_t removeOutput(const char* name, FILE* stream) {
    struct stat named;
    struct stat held;
    if (::lstat(name, &named) != 0 || !S_ISREG(named.st_mode) ||
        ::fstat(::fileno(stream), &held) != 0 || !sameFile(named, held)) {
        return -1;
    }
    return ::unlink(name) == 0 ? 0 : -1;
}

int32_t readOutputByte(const char* name, FILE* stream, int64_t offset) {
    // The stream is open for appending only; the byte is read through a
    // descriptor of its own.
    const int descriptor = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) {
        return -1;
    }
    struct stat named;
    struct stat held;
    unsigned char byte = 0;
    const bool read = ::fstat(descriptor, &named) == 0 && ::fstat(::fileno(stream), &held) == 0 &&
                      S_ISREG(named.st_mode) && sameFile(named, held) &&
                      ::pread(descriptor, &byte, 1, static_cast<off_t>(offset)) == 1;
    ::close(descriptor);
    return read ? byte : -1;
}

bool isTerminal(FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

uint64_t monotonicMilliseconds() {
    struct timespec now;
    if (::clock_gettime(kMonotonicClock, &now) != 0 &&
        ::clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(now.tv_sec) * kMillisecondsPerSecond +
           static_cast<uint64_t>(now.tv_nsec / kNanosecondsPerMillisecond);
}

const char* environmentValue(const char* name) {
    return std::getenv(name);
}

}  // namespace platform
