// A small HTTP file server on 127.0.0.1 for the demo (scripts/demo.sh) and the
// package check: no GoogleTest, nothing beyond the standard library and POSIX.
//
//   demo_server --size BYTES --original FILE --port-file FILE [--cut-first]
//
// It makes a file of BYTES random bytes (the same on every run), writes a copy
// to --original for the caller to compare against, listens on a port the
// system picks and writes that port in decimal to --port-file (written under
// another name first and renamed, so a reader never sees part of it). Then it
// answers every connection, whatever the path, as the test servers do:
//   no Range line:               200 with Content-Length and the whole file;
//   "Range: bytes=N-", N < size: 206 with "Content-Range: bytes N-LAST/SIZE"
//                                and the file from N on;
//   N at or past the end:        416 with "Content-Range: bytes */SIZE";
//   any other Range value:       400.
// With --cut-first, the first 200 or 206 answer stops after kCutShare of its
// body and the connection is closed, as a dropped network would leave it.
// It runs until it is sent SIGTERM, or ends by itself once kIdleLimitMs pass
// without a connection, so a caller that died cannot leave it behind.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

#include "loopback.h"
#include "served_file.h"

namespace {

constexpr unsigned long long kFileSeed = 20261222;
constexpr size_t kMostBytes = size_t{1} << 30;
constexpr int kIdleLimitMs = 120000;
constexpr int kRequestTimeoutMs = 10000;
constexpr int kSendTimeoutMs = 10000;
constexpr size_t kCutShare = 3;  // the cut answer ends after a third of its body
constexpr const char kUsage[] =
    "Usage: demo_server --size BYTES --original FILE --port-file FILE [--cut-first]\n";

struct Options {
    size_t size = 0;
    std::string original;
    std::string portFile;
    bool cutFirst = false;
};

bool readOptions(int argc, char** argv, Options* options) {
    bool sized = false;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        bool hasValue = i + 1 < argc;
        if (word == "--cut-first") {
            options->cutFirst = true;
        } else if (word == "--size" && hasValue) {
            std::string digits = argv[++i];
            if (digits.empty() || digits.size() > 10 ||
                digits.find_first_not_of("0123456789") != std::string::npos) {
                return false;
            }
            unsigned long long size = std::stoull(digits);
            sized = size > 0 && size <= kMostBytes;
            options->size = sized ? static_cast<size_t>(size) : 0;
        } else if (word == "--original" && hasValue) {
            options->original = argv[++i];
        } else if (word == "--port-file" && hasValue) {
            options->portFile = argv[++i];
        } else {
            return false;
        }
    }
    return sized && !options->original.empty() && !options->portFile.empty();
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    return static_cast<bool>(file);
}

bool publishPort(const std::string& path, int port) {
    std::string partial = path + ".partial";
    return writeFile(partial, std::to_string(port) + "\n") &&
           std::rename(partial.c_str(), path.c_str()) == 0;
}

// Sends the answer to one request; returns whether it was a 200 or 206, the
// answers that --cut-first cuts.
bool answer(int client, const std::string& content, bool cut, const std::atomic<bool>& stopping) {
    const std::string request = receiveRequestHeader(client, stopping, kRequestTimeoutMs);
    const long long start = rangeStart(request);
    const std::string total = std::to_string(content.size());
    std::string header;
    size_t bodyStart = content.size();
    if (start == kNoRange) {
        bodyStart = 0;
        header = "HTTP/1.1 200 OK\r\nContent-Length: " + total + "\r\nAccept-Ranges: bytes\r\n\r\n";
    } else if (start == kOtherRange) {
        header = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    } else if (static_cast<unsigned long long>(start) >= content.size()) {
        header = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + total +
                 "\r\nContent-Length: 0\r\n\r\n";
    } else {
        bodyStart = static_cast<size_t>(start);
        header = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                 std::to_string(bodyStart) + "-" + std::to_string(content.size() - 1) + "/" +
                 total + "\r\nContent-Length: " + std::to_string(content.size() - bodyStart) +
                 "\r\n\r\n";
    }
    size_t bodyLength = content.size() - bodyStart;
    const bool cuttable = bodyLength > 0;
    if (cut && cuttable) {
        bodyLength /= kCutShare;
    }
    sendAllBytes(client, header.data(), header.size(), stopping, kSendTimeoutMs);
    sendAllBytes(client, content.data() + bodyStart, bodyLength, stopping, kSendTimeoutMs);
    return cuttable;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!readOptions(argc, argv, &options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string content = randomBytes(options.size, kFileSeed);
    if (!writeFile(options.original, content)) {
        std::fprintf(stderr, "demo_server: cannot write %s\n", options.original.c_str());
        return 1;
    }
    int port = 0;
    int listener = -1;
    try {
        listener = listenOnLoopback(&port);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "demo_server: %s\n", error.what());
        return 1;
    }
    if (!publishPort(options.portFile, port)) {
        std::fprintf(stderr, "demo_server: cannot write %s\n", options.portFile.c_str());
        return 1;
    }
    const std::atomic<bool> stopping{false};
    bool cutPending = options.cutFirst;
    while (waitForSocket(listener, POLLIN, stopping, kIdleLimitMs)) {
        int client = accept(listener, nullptr, nullptr);
        if (client < 0) {
            continue;
        }
        if (answer(client, content, cutPending, stopping)) {
            cutPending = false;
        }
        close(client);
    }
    close(listener);
    return 0;
}
