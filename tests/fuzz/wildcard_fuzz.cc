// Fuzz target: wildcardMatch on arbitrary patterns and texts.
//
// Input: the pattern, a NUL, then the text (up to a next NUL); without a NUL
// the text is empty. Each failed check aborts, which libFuzzer reports as a
// crash with the input.
//
// Checked: the result is 0 or 1; it does not change when the letters of the
// text change case; the URL parser's pattern "*[^a-z]*" matches exactly the
// texts that hold a byte other than an ASCII letter; and for patterns whose
// only wildcards are '?' and '*' (a '[' or '{' with no closing byte after it
// being ordinary) the result equals that of a plain table-driven matcher.
//
// The matcher is plain recursion by design, so its work grows as the text
// length raised to the number of '*' in the pattern (and with the number of
// alternatives in braces). Inputs whose worst case exceeds kCallBudget are
// skipped, so that a slow input is a fault and not the design at work.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "text/wildcard.h"

namespace {

constexpr uint64_t kCallBudget = uint64_t{1} << 16;
const char kNotAllLetters[] = "*[^a-z]*";

void check(bool condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "check failed: %s\n", what);
        abort();
    }
}

bool isLetter(unsigned char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}

unsigned char foldUpper(unsigned char ch) {
    return ch >= 'a' && ch <= 'z' ? static_cast<unsigned char>(ch - ('a' - 'A')) : ch;
}

// An upper bound on the recursive calls the matcher can make: each '*' may
// try every text position, each '{' every ',' after it plus one.
uint64_t worstCalls(const std::string& pattern, size_t textLength) {
    uint64_t calls = 1;
    for (size_t i = 0; i < pattern.size() && calls <= kCallBudget; ++i) {
        uint64_t factor = 1;
        if (pattern[i] == '*') {
            factor = textLength + 1;
        } else if (pattern[i] == '{') {
            factor = 2;
            for (size_t j = i + 1; j < pattern.size(); ++j) {
                factor += pattern[j] == ',' ? 1 : 0;
            }
        }
        calls *= factor;
    }
    return calls;
}

// True when '?' and '*' are the only wildcards: no '[' has a ']' after it and
// no '{' has a '}' after it.
bool onlyQuestionAndStar(const std::string& pattern) {
    const size_t lastClose = pattern.find_last_of(']');
    const size_t lastBrace = pattern.find_last_of('}');
    const size_t firstOpen = pattern.find('[');
    const size_t firstBrace = pattern.find('{');
    return (firstOpen == std::string::npos || lastClose == std::string::npos ||
            lastClose < firstOpen) &&
           (firstBrace == std::string::npos || lastBrace == std::string::npos ||
            lastBrace < firstBrace);
}

// matches[i][j]: the first i pattern bytes match the first j text bytes.
int32_t tableMatch(const std::string& pattern, const std::string& text) {
    std::vector<std::vector<bool>> matches(pattern.size() + 1,
                                           std::vector<bool>(text.size() + 1, false));
    matches[0][0] = true;
    for (size_t i = 1; i <= pattern.size(); ++i) {
        const unsigned char p = static_cast<unsigned char>(pattern[i - 1]);
        matches[i][0] = p == '*' && matches[i - 1][0];
        for (size_t j = 1; j <= text.size(); ++j) {
            const unsigned char t = static_cast<unsigned char>(text[j - 1]);
            if (p == '*') {
                matches[i][j] = matches[i - 1][j] || matches[i][j - 1];
            } else {
                matches[i][j] = matches[i - 1][j - 1] && (p == '?' || foldUpper(p) == foldUpper(t));
            }
        }
    }
    return matches[pattern.size()][text.size()] ? 1 : 0;
}

std::string swapCase(std::string text) {
    for (char& ch : text) {
        if (isLetter(static_cast<unsigned char>(ch))) {
            ch = static_cast<char>(ch ^ ('a' - 'A'));
        }
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string pattern = input.substr(0, split);
    const std::string text =
        split == std::string::npos ? "" : std::string(input.substr(split + 1).c_str());

    bool notAllLetters = false;
    for (unsigned char ch : text) {
        notAllLetters = notAllLetters || !isLetter(ch);
    }
    check(wildcardMatch(kNotAllLetters, text.c_str()) == (notAllLetters ? 1 : 0),
          "\"*[^a-z]*\" matches exactly the texts with a byte other than a letter");

    if (worstCalls(pattern, text.size()) > kCallBudget) {
        return 0;
    }
    const int32_t result = wildcardMatch(pattern.c_str(), text.c_str());
    check(result == 0 || result == 1, "the result is 0 or 1");
    check(wildcardMatch(pattern.c_str(), swapCase(text).c_str()) == result,
          "the case of the text's letters does not matter");
    if (onlyQuestionAndStar(pattern)) {
        check(result == tableMatch(pattern, text), "'?' and '*' match as a table matcher says");
    }
    return 0;
}
