/*
 * Runs the matcher over tables of fixed rows and over seeded random input. Whole matches go
 * through wildcardMatch; rows that also fix where the cursor stops call charClassMatch directly,
 * and the membership rows pair a set with a predicate that is asked about every byte from 1 to
 * 255. Both random tests draw the same cases on each run: one accepts either answer and relies on
 * exactCopy and a sanitizer to expose a stray read, the other works out the expected answer while
 * it builds the text.
 */
#include "text/wildcard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

// Bytes outside printable ASCII shown as \xNN so that a failing row reads.
std::string visible(const char* bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string shown = "\"";
    for (const char* s = bytes; *s != '\0'; ++s) {
        // Plain char may be signed; without the cast 0xe9 would be negative, and the shift below
        // would give a negative index.
        const unsigned char byte = static_cast<unsigned char>(*s);
        // A space and a backslash are escaped too, as \x20 and \x5c, so a blank can be seen and a
        // real backslash is not taken for the start of an escape.
        if (byte > ' ' && byte < 0x7f && byte != '\\') {
            shown += static_cast<char>(byte);
        } else {
            shown += "\\x";
            // High half first: 0xe9 gives kHex[14] and kHex[9], shown as \xe9.
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0xf];
        }
    }
    return shown + "\"";
}

// A heap copy exactly as long as the bytes and their NUL, so a read past the
// NUL lands in the sanitizer's red zone.
std::unique_ptr<char[]> exactCopy(const std::string& bytes) {
    // An empty string still gets one byte, for its NUL.
    std::unique_ptr<char[]> copy(new char[bytes.size() + 1]);
    std::memcpy(copy.get(), bytes.c_str(), bytes.size() + 1);
    return copy;
}

// One row of the whole-match table. The literals must hold no NUL of their own: exactCopy takes a
// std::string, which ends at the first one.
struct MatchCase {
    const char* pattern;
    const char* text;
    int32_t expected;
    const char* note;
};

// In "[a-c-e]" the second dash goes on from d, one past the c that ended the first range, so d and
// e belong and f does not. In "[a-c^-e]" the caret comes in between, so the same d to e is taken
// out and c stays. When adding rows, mind that a hex escape swallows every hex digit after it:
// "\xe9y" is two bytes, but "\xe9a" would be one escape too large for a char and has to be split
// into two literals.
static const MatchCase kMatchCases[] = {
    {"", "", 1, "empty pattern, empty text"},
    {"", "a", 0, "empty pattern never takes a byte"},
    {"a", "", 0, "pattern byte against the end of the text"},
    {"*", "", 1, "star takes the empty run"},
    {"?", "", 0, "question mark needs a byte"},
    {"??", "a", 0, "second question mark at the end of the text"},
    {"ab", "abc", 0, "pattern runs out before the text"},
    {"*?", "", 0, "star then question mark on nothing"},
    {"abc", "ABC", 1, "lower pattern, upper text"},
    {"ABC", "abc", 1, "upper pattern, lower text"},
    {"a*c", "abbbc", 1, "star takes a run"},
    {"a*c", "ac", 1, "star takes nothing in the middle"},
    {"*a", "bba", 1, "leading star"},
    {"*{,}", "ab\xe9", 1, "star tries the empty remainder as well"},
    {"\xe9", "\xe9", 1, "byte above 0x7f equals itself"},
    {"\xe9", "\xc9", 0, "no case folding outside ASCII"},
    {"?", "\xff", 1, "question mark takes 0xff"},
    {"*\xe9", "abc\xe9", 1, "star before a byte above 0x7f"},

    {"[abc]", "B", 1, "set folds the tested byte"},
    {"[ABC]", "b", 1, "set folds its members"},
    {"[abc]", "d", 0, "byte outside the set"},
    {"[abc]", "]", 0, "the closing bracket is no member"},
    {"[]", "a", 0, "empty set holds no letter"},
    {"[]", "]", 0, "empty set holds no bracket"},
    {"[]", "\xe9", 0, "empty set holds no high byte"},
    {"[^]", "x", 1, "complement of nothing holds x"},
    {"[^]", "", 0, "a set needs a byte"},
    {"[abc", "[abc", 1, "unclosed bracket is ordinary"},
    {"[abc", "[ABC", 1, "unclosed bracket, letters in any case"},
    {"[abc", "a", 0, "unclosed bracket is no set"},
    {"[a-c-e]", "d", 1, "range after a range starts one past its end"},
    {"[a-c-e]", "e", 1, "second range includes its end"},
    {"[a-c-e]", "f", 0, "past the second range"},
    {"[a-c^-e]", "c", 1, "range after a range leaves that range's end alone"},
    {"[a-c^-e]", "d", 0, "range after a range starts one past its end"},
    {"[a-z^m]", "m", 0, "caret takes later members out"},
    {"[a-z^m]", "n", 1, "other letters stay"},
    {"[a-z^m^n]", "n", 1, "second caret puts members back"},
    {"[a-z^m-o]", "n", 0, "caret applies to a later range"},
    {"[^a^b]", "a", 0, "complemented set without a"},
    {"[^a^b]", "b", 1, "caret in a complement puts b back"},
    {"[^a^b]", "c", 1, "complement holds c"},
    {"[a^b]", "b", 0, "caret in a plain set takes b out"},
    {"[^^]", "^", 1, "second caret flips back: caret belongs"},
    {"[Z-a]", "z", 1, "range Z..a holds z through folding"},
    {"[Z-a]", "Z", 1, "range Z..a holds Z"},
    {"[Z-a]", "_", 1, "range Z..a holds the underscore"},
    {"[Z-a]", "A", 1, "range Z..a holds A through folding"},
    {"[Z-a]", "b", 0, "range Z..a ends at a"},
    {"[\xe0-\xff]", "\xe9", 1, "range over high bytes read unsigned"},
    {"[\xe0-\xff]", "a", 0, "low byte outside a high range"},
    {"[^\x80]", "\x80", 0, "high byte taken out of a complement"},
    {"[^\x80]", "\x81", 1, "neighbour of a removed high byte"},

    {"*[^a-z]*", "abc", 0, "scheme of letters only"},
    {"*[^a-z]*", "ABC", 0, "upper-case letters count as letters"},
    {"*[^a-z]*", "a-b", 1, "dash is no letter"},
    {"*[^a-z]*", "Abc1", 1, "digit is no letter"},
    {"*[^a-z]*", "", 0, "empty scheme"},
    {"*[^a-z]*", "\xe9", 1, "0xe9 is no ASCII letter"},

    {"{a,b}", "a", 1, "first alternative"},
    {"{a,b}", "b", 1, "second alternative"},
    {"{a,b}", "c", 0, "no alternative"},
    {"{ab,c}x", "abx", 1, "long alternative then the rest"},
    {"{ab,c}x", "cx", 1, "short alternative then the rest"},
    {"{A,B}", "b", 1, "alternatives ignore case"},
    {"{a,b}{c,d}", "bc", 1, "two groups in a row"},
    {"{a,b}*", "axyz", 1, "star after a group"},
    {"*{a,b}", "xxb", 1, "group after a star"},
    {"{\xe9,x}y", "\xe9y", 1, "high byte as an alternative"},
    {"x{,}y", "xy", 1, "two empty alternatives"},
    {"x{a,}y", "xy", 1, "trailing comma adds an empty alternative"},
    {"x{,a}y", "xay", 1, "leading comma adds an empty alternative"},
    {"x{a,,b}y", "xy", 1, "double comma adds an empty alternative"},
    {"{a*,b}", "a*", 1, "star is ordinary in an alternative"},
    {"{a*,b}", "ax", 0, "star in an alternative takes no run"},
    {"{?b,c}", "xb", 1, "question mark in an alternative"},
    {"{[xy]b,c}", "yb", 1, "set in an alternative"},
    {"{[xy]b,c}", "zb", 0, "set in an alternative rejects z"},
    {"{x[a,b]y,z}", "z", 1, "comma inside a set is no separator"},
    {"{x[a,b]y,z}", "xay", 1, "set with a comma, member a"},
    {"{x[a,b]y,z}", "x,y", 1, "set with a comma, member comma"},
    {"{x[a,b]y,z}", "b]y", 0, "b]y is no alternative"},
    {"{a?}", "a", 0, "question mark in an alternative at the end of the text"},
    {"{a[^x]}", "a", 0, "set in an alternative at the end of the text"},
    {"{x[a]}", "a", 0, "a set after a failed element compares nothing"},
    {"{x?}", "a", 0, "a question mark after a failed element takes nothing"},
    {"{ab[c]}", "a", 0, "elements after a failure at the end of the text read no text"},
    {"{a,b}", "{a,b}", 1, "unmatched group read as ordinary bytes"},
    {"{a,b}", "{A,B}", 1, "unmatched group as ordinary bytes, any case"},
    {"{}", "{}", 1, "empty group holds no alternative"},
    {"{}", "", 0, "empty group falls back to the brace"},
    {"{a", "{a", 1, "unclosed brace is ordinary"},
    {"a{b,c", "a{b,c", 1, "unclosed group is ordinary"},
    {"{[,]}", ",", 1, "comma belongs to the set"},
    {"{[}]}", "}", 0, "close is the first brace, inside the set"},
};

TEST(Wildcard, MatchesWholeTextByPatternRules) {
    for (const MatchCase& row : kMatchCases) {
        // The trace adds the row's note to a failure; EXPECT rather than ASSERT below lets the
        // remaining rows run.
        SCOPED_TRACE(row.note);
        const auto pattern = exactCopy(row.pattern);
        const auto text = exactCopy(row.text);
        // Compared as numbers, so a true answer other than 1 fails as well.
        EXPECT_EQ(wildcardMatch(pattern.get(), text.get()), row.expected)
            << "pattern " << visible(row.pattern) << " text " << visible(row.text);
    }
}

// Plain ASCII bounds instead of std::isupper, whose answer for bytes above 0x7f can depend on the
// locale.
bool isUpper(uint32_t byte) {
    return byte >= 'A' && byte <= 'Z';
}
bool isLetter(uint32_t byte) {
    return isUpper(byte) || (byte >= 'a' && byte <= 'z');
}

// A set and the rule it should follow. belongs is a plain function pointer, so a lambda in the
// table may not capture anything.
struct MembershipCase {
    const char* pattern;
    bool (*belongs)(uint32_t byte);
    const char* note;
};

// Folding widens the open ranges. "[a-]" runs from 'a' to 0xff, yet 'B' (0x42) belongs because 'b'
// does. "[-a]" runs from 0 to 'a', yet 'z' belongs because 'Z' (0x5a) lies inside, while '{'
// (0x7b) has no other case and stays out.
static const MembershipCase kMembershipCases[] = {
    {"[]", [](uint32_t) { return false; }, "empty set"},
    {"[^]", [](uint32_t) { return true; }, "complement of the empty set"},
    {"[^^]", [](uint32_t) { return true; }, "caret flipped back"},
    {"[a-]", [](uint32_t b) { return b >= 'a' || isUpper(b); },
     "dash before the bracket ends at 0xff"},
    {"[-a]", [](uint32_t b) { return b <= 'a' || isLetter(b); },
     "dash after the bracket starts at 0"},
    {"[-]", [](uint32_t) { return true; }, "lone dash spans every byte"},
    {"[^-]", [](uint32_t) { return false; }, "complement of every byte"},
};

TEST(Wildcard, OpenRangesReachTheEndCodes) {
    constexpr uint32_t kLastByte = 0xff;
    for (const MembershipCase& row : kMembershipCases) {
        SCOPED_TRACE(row.note);
        // Starts at 1 because a 0 byte would be the terminator and leave an empty text. The
        // counter is wider than a byte: an unsigned char would wrap from 0xff to 0 and the loop
        // would not end.
        for (uint32_t byte = 1; byte <= kLastByte; ++byte) {
            const char text[] = {static_cast<char>(byte), '\0'};
            EXPECT_EQ(wildcardMatch(row.pattern, text), row.belongs(byte) ? 1 : 0)
                << "pattern " << row.pattern << " byte " << visible(text);
        }
    }
}

// A row for a direct call of charClassMatch. The pattern has to begin with a '[' that has a ']'
// after it, which that function requires.
struct ClassCase {
    const char* pattern;
    unsigned char ch;
    int32_t expected;
    long closeOffset;  // where the cursor must end: the set's ']'
    const char* note;
};

// closeOffset counts bytes from the '[' at 0: in "[abc]x" the closing bracket is at 4, and in
// "[-]]" it is at 2, which leaves the last bracket outside the set. A high byte counts as one, so
// "[\xe0-\xff]" closes at 4.
static const ClassCase kClassCases[] = {
    {"[abc]x", 'b', 1, 4, "plain members"},
    {"[]]", ']', 0, 1, "the first bracket closes the set"},
    {"[^]", 'x', 1, 2, "caret then bracket"},
    {"[a-]", 'z', 1, 3, "the bracket after a dash stays for the stop"},
    {"[-]]", ']', 1, 2, "lone dash spans the bracket, the first one closes"},
    {"[a,}b]", '}', 1, 5, "comma and brace are members"},
    {"[^a-z]", 'Q', 0, 5, "complemented range, upper-case byte"},
    {"[\xe0-\xff]", 0xe9, 1, 4, "high range read unsigned"},
};

TEST(CharClassMatch, LeavesCursorOnClosingBracket) {
    for (const ClassCase& row : kClassCases) {
        SCOPED_TRACE(row.note);
        // A separate pointer, because the call moves it; row.pattern stays at the start for the
        // subtraction below.
        const char* cursor = row.pattern;
        EXPECT_EQ(charClassMatch(cursor, row.ch), row.expected) << visible(row.pattern);
        EXPECT_EQ(cursor - row.pattern, row.closeOffset) << visible(row.pattern);
    }
}

// Has no expected answers. It looks for results other than 0 and 1 and, under a sanitizer, for
// reads outside the exact copies, in malformed patterns that nobody would write by hand.
TEST(Wildcard, RandomPatternsGiveZeroOrOneWithinTheirBytes) {
    // Mostly special characters, so that sets and groups, closed or not, turn up often in ten
    // bytes.
    static const char kPatternBytes[] = "?*[]{},^-aAbZz\x80\xe9\xff";
    static const char kTextBytes[] = "aAbz,]}{-^\x80\xe9\xff";
    constexpr int kRounds = 20000;
    constexpr uint32_t kMaxPattern = 10;
    constexpr uint32_t kMaxText = 8;
    constexpr int kMaxStars = 3;  // keeps the recursion small
    // The standard fixes the numbers mt19937 yields for a seed, and the plain remainders below
    // keep clear of the library distributions, whose results may differ between implementations. A
    // failing case therefore comes back on the next run.
    std::mt19937 random(20240611u);
    for (int round = 0; round < kRounds; ++round) {
        std::string pattern;
        int stars = 0;
        // The + 1 makes the maximum reachable and 0 possible, so empty patterns are tried too.
        const uint32_t patternLength = random() % (kMaxPattern + 1);
        while (pattern.size() < patternLength) {
            // The - 1 leaves out the literal's NUL, which would cut the pattern short.
            const char byte = kPatternBytes[random() % (sizeof kPatternBytes - 1)];
            // The count goes up only when a star is drawn. From the fourth on, stars are dropped
            // without adding to the length, so another byte is drawn in their place.
            if (byte == '*' && ++stars > kMaxStars) {
                continue;
            }
            pattern += byte;
        }
        std::string text;
        const uint32_t textLength = random() % (kMaxText + 1);
        while (text.size() < textLength) {
            text += kTextBytes[random() % (sizeof kTextBytes - 1)];
        }
        const auto patternCopy = exactCopy(pattern);
        const auto textCopy = exactCopy(text);
        const int32_t result = wildcardMatch(patternCopy.get(), textCopy.get());
        // ASSERT ends the test at the first bad result instead of reporting thousands of rounds.
        ASSERT_TRUE(result == 0 || result == 1)
            << "pattern " << visible(pattern.c_str()) << " text " << visible(text.c_str());
    }
}

// Checks "*[^a-z]*" against a second way to the same answer: it must match exactly when the text
// holds at least one byte that is no ASCII letter.
TEST(Wildcard, SchemePatternFindsAnyNonLetter) {
    static const char kBytes[] = "aAzZmM:-+.1_\x80\xe9\xff";
    constexpr int kRounds = 2000;
    constexpr uint32_t kMaxText = 8;
    std::mt19937 random(7u);
    for (int round = 0; round < kRounds; ++round) {
        std::string text;
        const uint32_t length = random() % (kMaxText + 1);
        // Stays false for an empty text, where 0 is expected because the set needs a byte to
        // match.
        bool nonLetter = false;
        while (text.size() < length) {
            const char byte = kBytes[random() % (sizeof kBytes - 1)];
            // Once true it stays true, whatever letters follow.
            nonLetter = nonLetter || !isLetter(static_cast<unsigned char>(byte));
            text += byte;
        }
        const auto textCopy = exactCopy(text);
        EXPECT_EQ(wildcardMatch("*[^a-z]*", textCopy.get()), nonLetter ? 1 : 0)
            << visible(text.c_str());
    }
}

}  // namespace
