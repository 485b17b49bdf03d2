// Estring: the one text type of fetchwick.
//
// A growable byte string ended by a NUL, held by value. Values of up to 20
// characters live in the object itself (no heap memory); longer ones get a heap
// store that the object owns alone. The length is never stored: it is the
// number of bytes before the first NUL, counted anew by every operation that
// needs it. A NUL written through at() therefore shortens the value at once.
//
// Comparisons fold ASCII letters (A-Z equals a-z); find/findLast are exact.
// Positions and counts out of range are clamped, never reported.
//
// How a new store is sized:
//   doubling rule, for a value of length n: n <= 20 inline (capacity 21),
//       otherwise a heap store of 2n + 1 bytes;
//   room rule, for a room of n characters: n <= 20 inline (capacity 21),
//       otherwise a heap store of n + 1 bytes.
// A store never shrinks; the inline store is never released.
#pragma once

#include <cstdint>

class Estring {
public:
    static constexpr uint32_t kInlineCapacity = 21;  // 20 characters and the NUL

    // Tags that tell the two one-number constructors apart, so neither can be
    // picked by accident: Estring(Estring::Room{n}) and Estring(Estring::Decimal{v}).
    struct Room {
        uint32_t characters;
    };
    struct Decimal {
        int64_t value;
    };

    Estring();
    // A copy of `plain`; null gives the empty value. Doubling rule.
    Estring(const char* plain);     // NOLINT: implicit on purpose, like a literal
    Estring(const Estring& other);  // doubling rule on other's length
    // Takes other's store as it is (capacity unchanged); other is left empty.
    Estring(Estring&& other) noexcept;
    explicit Estring(Room room);       // the empty value; room rule
    explicit Estring(Decimal number);  // decimal form, '-' for negatives; inline
    Estring(int) = delete;             // say Room{} or Decimal{}
    ~Estring();

    // When the source (length n) does not fit, the old heap store is released
    // first and one of 2n + 1 bytes taken; a shorter value keeps the store.
    Estring& operator=(const Estring& other);
    // Null empties the value and keeps the store.
    Estring& operator=(const char* plain);

    // Case-insensitive three-way comparison: negative, 0 or positive.
    // "abc" < "abcd", "_" < "A", "B" > "a", "\xE9" > "z".
    int32_t compare(const char* right) const;
    int32_t operator==(const Estring& right) const { return compare(right.text) == 0; }
    int32_t operator!=(const Estring& right) const { return compare(right.text) != 0; }
    int32_t operator<(const Estring& right) const { return compare(right.text) < 0; }
    int32_t operator>(const Estring& right) const { return compare(right.text) > 0; }
    int32_t operator<=(const Estring& right) const { return compare(right.text) <= 0; }
    int32_t operator>=(const Estring& right) const { return compare(right.text) >= 0; }
    int32_t operator==(const char* right) const { return compare(right) == 0; }
    int32_t operator!=(const char* right) const { return compare(right) != 0; }

    // Position of the first (last) byte equal to ch, exact; -1 when absent or
    // when ch is NUL.
    int32_t find(char ch) const;
    int32_t findLast(char ch) const;

    // The first n characters; n is lowered to the length, then raised to 0.
    // Room rule on the final n.
    Estring left(int32_t n) const;
    // count characters from pos. pos past the end is lowered to the length; a
    // count of 0, or one reaching past the end, means "to the end".
    // On "abcdef": mid(2) "cdef", mid(2, 2) "cd", mid(5, 3) "f", mid(7) "".
    // Room rule on the final count.
    Estring mid(uint32_t pos, uint32_t count = 0) const;
    // The last n characters, n lowered to the length. Doubling rule.
    Estring right(uint32_t n) const;

    // White space is exactly tab, LF, VT, FF, CR and space.
    Estring trimLeft() const;   // doubling rule on this length
    Estring trimRight() const;  // doubling rule on this length
    Estring trim() const;       // doubling rule on the length after trimLeft

    // Concatenations: room rule on the sum of both lengths, plus 1 when one
    // side is a plain string. `plain` must not be null.
    Estring operator+(const Estring& right) const;
    Estring operator+(const char* right) const;
    friend Estring operator+(const char* left, const Estring& right);

    // Appends. When the result (length m) does not fit, the store is replaced
    // by one of 2m + 1 bytes before anything is copied; appending a character
    // to a value of length n that is full takes 2n + 1, a NUL character
    // included, which leaves the value unchanged. Null appends nothing.
    Estring& operator+=(const Estring& other);
    Estring& operator+=(const char* plain);
    Estring& operator+=(char ch);

    int32_t length() const;
    // The byte at position i of the store, i lowered to capacity - 1.
    char& at(uint32_t i) { return text[i < capacity ? i : capacity - 1]; }
    char at(uint32_t i) const { return text[i < capacity ? i : capacity - 1]; }

    // The fields, readable by everyone; only the operations above write them.
    char* text;         // the store as a plain string; never null
    uint32_t capacity;  // bytes of the store, NUL included; 21 exactly when inline
    char inlineStore[kInlineCapacity];

private:
    void replaceStore(uint32_t newCapacity);  // keeps the value
    void append(const char* plain, uint32_t plainLength);
    void assign(const char* plain);
};
