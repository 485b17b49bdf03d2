#include "console.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <stdexcept>

std::string visible(const std::string& bytes) {
    std::string shown;
    for (unsigned char ch : bytes) {
        switch (ch) {
            case '\t':
                shown += "\\t";
                break;
            case '\r':
                shown += "\\r";
                break;
            case '\n':
                shown += "\\n\n";
                break;
            case '\\':
                shown += "\\\\";
                break;
            default:
                if (ch < 0x20 || ch >= 0x7F) {
                    char hex[8];
                    snprintf(hex, sizeof hex, "\\x%02X", ch);
                    shown += hex;
                } else {
                    shown += static_cast<char>(ch);
                }
        }
    }
    return shown;
}

namespace {

constexpr int kScratchTries = 16;

// A new file of our own in the system's temporary directory, opened for
// update in binary mode; its path goes to *path. std::tmpfile will not do on
// Windows: its C runtime makes the file in the root of the drive, which needs
// rights a user may lack, and test processes running side by side under Wine
// pick the same names there.
FILE* scratchFile(std::string* path) {
    static std::atomic<unsigned> made{0};
    std::random_device random;
    const std::filesystem::path directory = std::filesystem::temp_directory_path();
    for (int tries = 0; tries < kScratchTries; ++tries) {
        const std::string name = "fetchwick-capture-" + std::to_string(random()) + "-" +
                                 std::to_string(random()) + "-" + std::to_string(made++);
        *path = (directory / name).string();
        if (std::filesystem::exists(*path)) {
            continue;
        }
        if (FILE* file = std::fopen(path->c_str(), "w+b")) {
            return file;
        }
    }
    throw std::runtime_error("cannot make a capture file in " + directory.string());
}

}  // namespace

Capture::Capture(std::vector<int> fds) : fds_(std::move(fds)), file_(scratchFile(&path_)) {
    std::fflush(stdout);
    std::fflush(stderr);
    for (int fd : fds_) {
        saved_.push_back(dup(fd));
        dup2(fileno(file_), fd);
    }
}

Capture::~Capture() {
    restore();
    std::fclose(file_);
    std::remove(path_.c_str());
}

std::string Capture::text() {
    restore();
    std::string bytes;
    std::rewind(file_);
    for (int ch; (ch = std::fgetc(file_)) != EOF;) {
        bytes += static_cast<char>(ch);
    }
    return bytes;
}

void Capture::restore() {
    std::fflush(stdout);
    std::fflush(stderr);
    for (size_t i = 0; i < saved_.size(); ++i) {
        dup2(saved_[i], fds_[i]);
        close(saved_[i]);
    }
    saved_.clear();
}
