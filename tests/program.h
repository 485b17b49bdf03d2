// Running the real fetchwick binary from a test.
#pragma once

#include <string>
#include <vector>

#include "console.h"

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

// Runs build/fetchwick with args in workDir, stdin closed, and waits for it.
ProgramResult runFetchwick(const std::vector<std::string>& args, const std::string& workDir);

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

std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
