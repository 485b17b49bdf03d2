/*
 * Scans a request header for its first Range line and turns it into an offset or one of two
 * negative answers, and makes repeatable test content from a seeded generator. The two functions
 * share no state.
 */
#include "served_file.h"

#include <strings.h>

#include <random>

namespace {

constexpr size_t kMostRangeDigits = 18;  // keeps the value inside a signed 64-bit number

}  // namespace

long long rangeStart(const std::string& request) {
    size_t from = 0;
    for (size_t end; (end = request.find('\n', from)) != std::string::npos; from = end + 1) {
        std::string line = request.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        static const std::string kName = "Range:";
        if (line.size() < kName.size() || strncasecmp(line.c_str(), kName.c_str(), kName.size())) {
            continue;
        }
        size_t at = line.find_first_not_of(' ', kName.size());
        static const std::string kUnit = "bytes=";
        // The colon belongs to kName, so the value is searched from index 6; a line with nothing
        // but spaces after it gives npos.
        if (at == std::string::npos || line.compare(at, kUnit.size(), kUnit) != 0) {
            return kOtherRange;
        }
        std::string digits = line.substr(at + kUnit.size());
        if (digits.size() < 2 || digits.back() != '-') {
            return kOtherRange;
        }
        digits.pop_back();
        // For "bytes=5-" digits is "5" here; the cap on length keeps stoll from throwing.
        if (digits.size() > kMostRangeDigits ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            return kOtherRange;
        }
        return std::stoll(digits);
    }
    return kNoRange;
}

std::string randomBytes(size_t count, unsigned long long seed) {
    std::mt19937_64 engine(seed);
    std::string bytes;
    bytes.reserve(count);
    while (bytes.size() < count) {
        unsigned long long word = engine();
        // Shifting takes the low byte first whatever the host's byte order; count 10 uses 8 bytes
        // of one word and 2 of the next.
        for (int i = 0; i < 8 && bytes.size() < count; ++i, word >>= 8) {
            bytes += static_cast<char>(word & 0xFF);
        }
    }
    return bytes;
}
