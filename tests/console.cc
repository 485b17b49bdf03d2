#include "console.h"

#include <unistd.h>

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

Capture::Capture(std::vector<int> fds) : fds_(std::move(fds)), file_(std::tmpfile()) {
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
