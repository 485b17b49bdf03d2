/*
 * Pins down what Estring promises about values and also about store sizes, so a change to either
 * sizing rule fails here even when the text comes out right. Tests build a value, run one
 * operation and hand the result to a shared helper that checks length, bytes, terminator and
 * capacity together; expected bytes are built with std::string, independently of Estring. Table
 * rows carry a note that is put on the trace, so a failure names its row. Tests share no state,
 * but the steps inside one often build on each other, as capacity depends on how a value was
 * reached.
 */
#include "text/estring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kInline = Estring::kInlineCapacity;

// n bytes cycling through a letter, a high byte, an upper-case letter and a digit.
std::string pattern(uint32_t n) {
    // Four distinct bytes in a row make a copy that is off by one to three positions visible. The
    // high byte is negative where char is signed, so sign mistakes show too.
    static const char kCycle[] = "a\xE9Z0";
    std::string out;
    for (uint32_t i = 0; i < n; ++i) {
        out += kCycle[i % (sizeof kCycle - 1)];
    }
    return out;
}

// Length, the bytes with their terminator, the capacity, and that capacity 21
// means exactly the inline store.
void expectValue(const Estring& s, const std::string& expected, uint32_t capacity) {
    // A wrong length leaves the helper here, before the next line reads size + 1 bytes of the
    // store; the calling test still goes on.
    ASSERT_EQ(s.length(), static_cast<int32_t>(expected.size()));
    // Taking one byte more than the length puts the terminator itself into the comparison.
    EXPECT_EQ(std::string(s.text, expected.size() + 1), expected + '\0');
    EXPECT_EQ(s.capacity, capacity);
    // Checked in both directions: a heap store of exactly 21 bytes fails, and so does an inline
    // store reporting another capacity.
    EXPECT_EQ(s.text == s.inlineStore, capacity == kInline);
}

// Copying sizes by the length of the source, not by its capacity. The rows have both agree: 21
// characters give 2 * 21 + 1 = 43 bytes, and copying that value gives 43 again.
TEST(Estring, ConstructionAndCopyDoubleTheLength) {
    static const struct {
        uint32_t length;
        uint32_t capacity;
        const char* note;
    } kRows[] = {
        {0, kInline, "empty"},
        {19, kInline, "one below inline edge"},
        {20, kInline, "fills inline"},
        {21, 43, "first heap length"},
        {42, 85, "twice the first heap"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.note);
        const std::string plain = pattern(row.length);
        const Estring made(plain.c_str());
        expectValue(made, plain, row.capacity);
        const Estring copied(made);
        expectValue(copied, plain, row.capacity);
    }
    expectValue(Estring(static_cast<const char*>(nullptr)), "", kInline);
    expectValue(Estring(), "", kInline);
}

TEST(Estring, RoomIsExactBeyondInline) {
    static const struct {
        uint32_t room;
        uint32_t capacity;
        const char* note;
    } kRows[] = {
        {0, kInline, "none"},
        {20, kInline, "inline edge"},
        {21, 22, "one past inline"},
        {100, 101, "large"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.note);
        expectValue(Estring(Estring::Room{row.room}), "", row.capacity);
    }
}

// A heap store changes hands by pointer, so the address must survive the move. An inline store is
// part of the object, so its bytes have to be copied and text must point into the new object.
TEST(Estring, MoveStealsHeapStoreAndCopiesInlineOne) {
    Estring heap(pattern(30).c_str());
    const char* store = heap.text;
    Estring stolen(std::move(heap));
    EXPECT_EQ(stolen.text, store);
    expectValue(stolen, pattern(30), 61);
    expectValue(heap, "", kInline);  // NOLINT: the moved-from state is part of the contract

    Estring small("ab\xE9");
    Estring copied(std::move(small));
    expectValue(copied, "ab\xE9", kInline);
    expectValue(small, "", kInline);  // NOLINT: as above
}

// The longest form, that of INT64_MIN, has a minus sign and 19 digits: 20 characters, which with
// the NUL fill the 21 inline bytes exactly.
TEST(Estring, DecimalFormsStayInline) {
    static const struct {
        int64_t value;
        const char* expected;
        const char* note;
    } kRows[] = {
        {0, "0", "zero"},
        {-5, "-5", "small negative"},
        {INT32_MAX, "2147483647", "largest 32-bit"},
        {INT32_MIN, "-2147483648", "smallest 32-bit"},
        {INT64_MAX, "9223372036854775807", "largest 64-bit"},
        {INT64_MIN, "-9223372036854775808", "smallest 64-bit fills inline"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.note);
        expectValue(Estring(Estring::Decimal{row.value}), row.expected, kInline);
    }
}

TEST(Estring, AppendingCharactersDoublesAtFullStore) {
    Estring s;
    std::string expected;
    for (uint32_t n = 1; n <= 81; ++n) {
        const char ch = n % 2 == 0 ? '\xE9' : 'k';
        s += ch;
        expected += ch;
        // Growth comes when the store is full, sized by the length before the append: the 21st
        // character takes 2 * 20 + 1 = 41, the 41st takes 81 and the 81st takes 161.
        const uint32_t capacity = n <= 20 ? kInline : n <= 40 ? 41 : n <= 80 ? 81 : 161;
        SCOPED_TRACE(n);
        expectValue(s, expected, capacity);
    }
    s += '\0';
    expectValue(s, expected, 161);
}

TEST(Estring, AppendingNulGrowsAFullStoreAndKeepsTheValue) {
    static const struct {
        uint32_t length;
        uint32_t before;  // capacity before the append
        uint32_t after;
        const char* note;
    } kRows[] = {
        {0, kInline, kInline, "empty: room to spare"},
        {19, kInline, kInline, "one character of room left"},
        {20, kInline, 41, "full inline store"},
        {40, 41, 81, "full heap store"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.note);
        Estring s;
        // Appending one by one is what makes the store full: 40 characters arrive in 41 bytes this
        // way, while constructing from a plain string of 40 would take 81 and leave room.
        for (char ch : pattern(row.length)) {
            s += ch;
        }
        ASSERT_EQ(s.capacity, row.before);
        s += '\0';
        expectValue(s, pattern(row.length), row.after);
    }
}

TEST(Estring, AppendingPlainStringsDoublesTheSum) {
    Estring s;
    std::string expected;
    // Each round adds 5 bytes, giving lengths 5, 10, 15, 20 and 25. Only the last outgrows the
    // inline store, and it takes 2 * 25 + 1 = 51.
    static const uint32_t kCapacities[] = {kInline, kInline, kInline, kInline, 51};
    for (uint32_t capacity : kCapacities) {
        s += "ab\xE9Z0";
        expected += "ab\xE9Z0";
        SCOPED_TRACE(expected.size());
        expectValue(s, expected, capacity);
    }
    s += static_cast<const char*>(nullptr);
    s += "";
    expectValue(s, expected, 51);
}

TEST(Estring, AppendingAnEstringDoublesTheSum) {
    Estring s("0123456789");
    s += Estring("abcdefghi\xE9");
    expectValue(s, "0123456789abcdefghi\xE9", kInline);
    // Here the size follows the resulting length, 2 * 21 + 1 = 43. Appending the same letter as a
    // char would follow the old length and take 41.
    s += Estring("X");
    expectValue(s, "0123456789abcdefghi\xE9X", 43);
}

TEST(Estring, AppendingItselfRepeatsTheValue) {
    Estring small("ab\xE9");
    small += small;
    expectValue(small,
                "ab\xE9"
                "ab\xE9",
                kInline);

    // 15 + 15 no longer fits inline: the store moves before the copy.
    Estring grows(pattern(15).c_str());
    grows += grows;
    expectValue(grows, pattern(15) + pattern(15), 61);

    // 25 + 25 fits the 51-byte store as it is.
    Estring fits(pattern(25).c_str());
    const char* store = fits.text;
    // 50 characters and the NUL fill the 51 bytes exactly. The copy starts on the source's own
    // terminator, so a loop that runs until it meets a NUL would not end properly; the length must
    // be taken beforehand.
    fits += fits;
    EXPECT_EQ(fits.text, store);
    expectValue(fits, pattern(25) + pattern(25), 51);
    // Now 100 characters are needed, so the store is replaced by one of 201 bytes while it is also
    // the source.
    fits += fits;
    expectValue(fits, pattern(25) + pattern(25) + pattern(25) + pattern(25), 201);
}

TEST(Estring, AssignmentKeepsAStoreThatFits) {
    Estring s;
    s = pattern(25).c_str();
    expectValue(s, pattern(25), 51);
    const char* store = s.text;
    // A shorter value, and null below, leave both address and capacity alone: 51 stays although
    // "ab\xE9" alone would fit inline.
    s = "ab\xE9";
    expectValue(s, "ab\xE9", 51);
    EXPECT_EQ(s.text, store);
    s = static_cast<const char*>(nullptr);
    expectValue(s, "", 51);

    const Estring longer(pattern(60).c_str());
    s = longer;
    expectValue(s, pattern(60), 121);
    const Estring& same = s;
    s = same;  // self-assignment must leave the value alone
    expectValue(s, pattern(60), 121);

    Estring small;
    // The class declares no move assignment, so even a temporary goes through the copying
    // operator.
    small = Estring("xyz\xFF");
    expectValue(small, "xyz\xFF", kInline);
}

// Rows expect the exact difference of the first unequal bytes, folded to lower case and read as
// unsigned, where the header promises only a sign. Folding direction matters for '_' (95): against
// 'a' (97) it gives -2, against 'A' (65) it would give 30 and sort after the letters.
TEST(Estring, ComparisonFoldsAsciiLettersOnly) {
    static const struct {
        const char* left;
        const char* right;
        int32_t expected;
        const char* note;
    } kRows[] = {
        {"GET", "get", 0, "case ignored"},
        {"", "", 0, "both empty"},
        {"abc", "abcd", -'d', "prefix sorts first"},
        {"abcd", "abc", 'd', "longer sorts last"},
        {"_", "A", '_' - 'a', "underscore before upper case"},
        {"_", "a", '_' - 'a', "underscore before lower case"},
        {"B", "a", 1, "folded B after a"},
        {"\xE9", "z", 0xE9 - 'z', "high byte after letters"},
        {"\xC9", "\xE9", 0xC9 - 0xE9, "high bytes are not folded"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.note);
        EXPECT_EQ(Estring(row.left).compare(row.right), row.expected);
    }
}

// The operators return int32_t, so the results are compared with 1 and 0 rather than merely tested
// for truth.
TEST(Estring, OperatorsGiveOneOrZero) {
    const Estring get("GET");
    const Estring lower("get");
    const Estring more("getx");
    EXPECT_EQ(get == "get", 1);
    EXPECT_EQ(get != "get", 0);
    EXPECT_EQ(get == lower, 1);
    EXPECT_EQ(get != lower, 0);
    EXPECT_EQ(get < more, 1);
    EXPECT_EQ(get > more, 0);
    EXPECT_EQ(more > get, 1);
    EXPECT_EQ(get <= lower, 1);
    EXPECT_EQ(get >= lower, 1);
    EXPECT_EQ(more <= get, 0);
    EXPECT_EQ(get >= more, 0);
}

TEST(Estring, FindIsExactAndNeverFindsNul) {
    const Estring s("a:b:c\xE9");
    EXPECT_EQ(s.find(':'), 1);
    EXPECT_EQ(s.findLast(':'), 3);
    EXPECT_EQ(s.find('\xE9'), 5);
    // 'a' stands at position 0, yet 'A' is absent: searching does not fold case as comparison
    // does.
    EXPECT_EQ(s.find('A'), -1);
    EXPECT_EQ(s.findLast('A'), -1);
    // The terminator at position 6 must not be reported as a match.
    EXPECT_EQ(s.find('\0'), -1);
    EXPECT_EQ(s.findLast('\0'), -1);
}

TEST(Estring, ExtractionClampsPositionsAndCounts) {
    const Estring s("abcdef");
    const Estring high("\xE9\xFF\xA0");
    const Estring longer(pattern(30).c_str());
    // The largest counts guard against wrap-around: for mid(2, UINT32_MAX), pos + count is 1 in 32
    // bits, which would look as if it lay within the 6 characters.
    const struct {
        Estring got;
        std::string expected;
        uint32_t capacity;
        const char* note;
    } rows[] = {
        {s.left(-1), "", kInline, "left(-1)"},
        {s.left(0), "", kInline, "left(0)"},
        {s.left(7), "abcdef", kInline, "left(7)"},
        {s.mid(2), "cdef", kInline, "mid(2)"},
        {s.mid(2, 0), "cdef", kInline, "mid(2, 0)"},
        {s.mid(2, 2), "cd", kInline, "mid(2, 2)"},
        {s.mid(2, 10), "cdef", kInline, "mid(2, 10)"},
        {s.mid(5, 3), "f", kInline, "mid(5, 3)"},
        {s.mid(6, 0), "", kInline, "mid(6, 0)"},
        {s.mid(7, 0), "", kInline, "mid(7, 0)"},
        {s.mid(2, UINT32_MAX), "cdef", kInline, "mid(2, largest count)"},
        {s.mid(UINT32_MAX, UINT32_MAX), "", kInline, "mid(largest, largest)"},
        {s.right(3), "def", kInline, "right(3)"},
        {s.right(0), "", kInline, "right(0)"},
        {s.right(7), "abcdef", kInline, "right(7)"},
        {high.mid(1, 1), "\xFF", kInline, "high bytes"},
        {longer.left(25), pattern(25), 26, "left: room rule"},
        {longer.mid(1, 22), pattern(23).substr(1), 23, "mid: room rule"},
        {longer.right(25), pattern(30).substr(5), 51, "right: doubling rule"},
    };
    // The reference matters: a row taken by value would copy its Estring under the doubling rule,
    // turning the 26 bytes of left(25) into 51.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        expectValue(row.got, row.expected, row.capacity);
    }
    expectValue(s, "abcdef", kInline);
}

TEST(Estring, TrimsRemoveExactlyTheSixWhiteSpaceBytes) {
    const Estring mixed("  \t ab c \r\n");
    const Estring spaces("    ");
    // 0xA0 is the no-break space in Latin-1, which a locale-dependent test for white space could
    // accept.
    const Estring high("\xA0x\xFF");
    const Estring controls("\v\fx\x01\v\f");
    // 10 leading spaces, 21 characters, 5 trailing spaces.
    const Estring padded((std::string(10, ' ') + pattern(21) + "     ").c_str());
    // Capacities of trimmed results reflect the length before the cut. For padded.trim(), trimLeft
    // leaves 26 characters, which give 53, although only 21 remain in the end.
    const struct {
        Estring got;
        std::string expected;
        uint32_t capacity;
        const char* note;
    } rows[] = {
        {mixed.trimRight(), "  \t ab c", kInline, "trimRight keeps the leading run"},
        {mixed.trimLeft(), "ab c \r\n", kInline, "trimLeft keeps the trailing run"},
        {mixed.trim(), "ab c", kInline, "trim"},
        {spaces.trim(), "", kInline, "spaces only"},
        {spaces.trimRight(), "", kInline, "spaces only, right"},
        {high.trim(), "\xA0x\xFF", kInline, "0xA0 and 0xFF are not white space"},
        {controls.trim(), "x\x01", kInline, "VT and FF are, 0x01 is not"},
        {padded.trimLeft(), pattern(21) + "     ", 73, "trimLeft: doubling on length 36"},
        {padded.trimRight(), std::string(10, ' ') + pattern(21), 73, "trimRight: the same"},
        {padded.trim(), pattern(21), 53, "trim: doubling on length 26"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        expectValue(row.got, row.expected, row.capacity);
    }
}

TEST(Estring, ConcatenationWithPlainTakesOneMore) {
    const Estring ten("0123456789");
    const Estring nine("abcdefgh\xE9");
    const Estring eleven("abcdefghij\xE9");
    // The extra 1 for a plain side moves the inline edge: a sum of 20 asks for room for 21 and
    // gets 22 heap bytes, while two Estrings with the same sum stay inline. An empty plain side
    // counts as well: 19 + 0 + 1 = 20 still fits.
    const struct {
        Estring got;
        std::string expected;
        uint32_t capacity;
        const char* note;
    } rows[] = {
        {"abcdefghij" + ten, "abcdefghij0123456789", 22, "plain + Estring, sum 20"},
        {ten + "abcdefghij", "0123456789abcdefghij", 22, "Estring + plain, sum 20"},
        {"abcdefghi" + ten, "abcdefghi0123456789", kInline, "plain + Estring, sum 19"},
        {ten + nine + "", "0123456789abcdefgh\xE9", kInline, "plain side empty, sum 19"},
        {ten + eleven.left(10), "0123456789abcdefghij", kInline, "two Estrings, sum 20"},
        {ten + eleven, "0123456789abcdefghij\xE9", 22, "two Estrings, sum 21"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        expectValue(row.got, row.expected, row.capacity);
    }
    expectValue(ten, "0123456789", kInline);
}

TEST(Estring, AtClampsToTheLastByteOfTheStore) {
    Estring small("ab\xE9");
    // Addresses are compared, not bytes, so nothing depends on what the store holds behind the
    // terminator.
    EXPECT_EQ(&small.at(21), &small.text[20]);
    EXPECT_EQ(&small.at(100), &small.text[20]);
    EXPECT_EQ(&small.at(UINT32_MAX), &small.text[20]);
    EXPECT_EQ(&small.at(2), &small.text[2]);

    Estring heap(pattern(21).c_str());
    ASSERT_EQ(heap.capacity, 43u);
    EXPECT_EQ(&heap.at(UINT32_MAX), &heap.text[42]);

    // Read through the const form where the clamped byte is the terminator.
    const Estring full(pattern(20).c_str());
    EXPECT_EQ(full.at(UINT32_MAX), '\0');
    // left() sizes by the room rule, so 21 characters sit in 22 bytes and the clamped index 21 is
    // the terminator. In heap itself the clamp leads to index 42, far behind it.
    const Estring roomy = heap.left(21);
    ASSERT_EQ(roomy.capacity, 22u);
    EXPECT_EQ(roomy.at(UINT32_MAX), '\0');
    EXPECT_EQ(roomy.at(20), pattern(21)[20]);
}

TEST(Estring, NulThroughAtShortensTheValue) {
    Estring s(
        "abc\xE9"
        "def");
    // Overwrites the 'd'; "ef" stays in the store behind the new end.
    s.at(4) = '\0';
    expectValue(s, "abc\xE9", kInline);
    // The character lands on the NUL at position 4, so a new terminator has to go over the old 'e'
    // at 5; without it the leftover "ef" would rejoin the value.
    s += 'x';
    expectValue(s, "abc\xE9x", kInline);
    s.at(0) = '\0';
    expectValue(s, "", kInline);
}

}  // namespace
