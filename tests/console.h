// What tests need to look at console text.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The bytes with \t, \r, \n, \\ and every other unprintable byte written as
// escapes, for failure messages that show what the console got.
std::string visible(const std::string& bytes);

// Sends the given descriptors (STDOUT_FILENO and/or STDERR_FILENO) into one
// temporary file until text() is called; with both, the file holds the
// console in its real order.
class Capture {
public:
    explicit Capture(std::vector<int> fds);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Everything written since construction; the descriptors are back after it.
    std::string text();

private:
    void restore();

    std::vector<int> fds_;
    std::vector<int> saved_;
    std::string path_;  // the file's, removed at the end
    FILE* file_;
};
