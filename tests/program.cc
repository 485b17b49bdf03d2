#include "program.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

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

ProgramResult runFetchwick(const std::vector<std::string>& args, const std::string& workDir) {
    int outPipe[2];
    int errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> argv;
    std::string program = FETCHWICK_BINARY;
    argv.push_back(program.data());
    std::vector<std::string> copies(args);
    for (std::string& arg : copies) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        if (chdir(workDir.c_str()) != 0) {
            _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);

    ProgramResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int openPipes = 2;
    while (openPipes > 0) {
        if (poll(fds, 2, -1) < 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --openPipes;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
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

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
