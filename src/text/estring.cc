/*
 * Implements a NUL-terminated string value that keeps short text in a buffer inside the object and
 * longer text in a heap array. The text pointer leads to whichever store is in use and capacity
 * counts its bytes, terminator included; comparing text with inlineStore tells whether there is an
 * array to free. No length is stored, so methods measure the text when they need it. Copies and
 * concatenations choose a store through the take helpers, while assignment and appending move to a
 * larger one only when the result does not fit.
 */
#include "text/estring.h"

#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

constexpr uint32_t kInlineCharacters = Estring::kInlineCapacity - 1;
constexpr uint64_t kLargestCapacity = UINT32_MAX;
constexpr unsigned char kFoldFirst = 'A';
constexpr unsigned char kFoldLast = 'Z';
constexpr unsigned char kFoldDistance = 'a' - 'A';
constexpr uint32_t kDecimalBase = 10;

// capacity is 32 bits wide: a store it cannot describe is as unobtainable as
// one the heap refuses, and the class has no way to report either.
uint32_t heapCapacity(uint64_t bytes) {
    if (bytes > kLargestCapacity) {
        std::abort();
    }
    return static_cast<uint32_t>(bytes);
}

// Leaves room to grow, so that repeated appends do not reallocate each time: length 40 gives 81
// bytes. The sum is done in 64 bits, so length 2^31 gives 2^32 + 1 and aborts in heapCapacity
// instead of wrapping to 1.
uint32_t doubledCapacity(uint64_t length) {
    return heapCapacity(2 * length + 1);
}

uint32_t lengthOf(const char* plain) {
    return static_cast<uint32_t>(std::strlen(plain));
}

// Points a freshly constructed object at the inline store or at a new heap
// store of newCapacity bytes; the contents are left for the caller to write.
void takeStore(Estring& s, uint32_t newCapacity) {
    if (newCapacity <= Estring::kInlineCapacity) {
        s.text = s.inlineStore;
        s.capacity = Estring::kInlineCapacity;
    } else {
        s.text = new char[newCapacity];
        s.capacity = newCapacity;
    }
}

void takeDoublingStore(Estring& s, uint32_t length) {
    takeStore(s, length <= kInlineCharacters ? Estring::kInlineCapacity : doubledCapacity(length));
}

void takeRoomStore(Estring& s, uint64_t characters) {
    takeStore(s, characters <= kInlineCharacters ? Estring::kInlineCapacity
                                                 : heapCapacity(characters + 1));
}

// Leaves text pointing at the freed array, so a caller that goes on using the object must set text
// and capacity again.
void releaseStore(Estring& s) {
    if (s.text != s.inlineStore) {
        delete[] s.text;
    }
}

// Changes only 'A' to 'Z'. Going through unsigned char makes bytes from 0x80 up order above ASCII
// whether or not char is signed.
unsigned char folded(char ch) {
    const auto byte = static_cast<unsigned char>(ch);
    return byte >= kFoldFirst && byte <= kFoldLast
               ? static_cast<unsigned char>(byte + kFoldDistance)
               : byte;
}

bool isWhiteSpace(char ch) {
    return ch == ' ' || (ch >= '\t' && ch <= '\r');
}

}  // namespace

Estring::Estring() : text(inlineStore), capacity(kInlineCapacity) {
    inlineStore[0] = '\0';
}

Estring::Estring(const char* plain) {
    if (plain == nullptr) {
        plain = "";
    }
    const uint32_t n = lengthOf(plain);
    takeDoublingStore(*this, n);
    std::memcpy(text, plain, n + 1);
}

Estring::Estring(const Estring& other) {
    const uint32_t n = lengthOf(other.text);
    takeDoublingStore(*this, n);
    std::memcpy(text, other.text, n + 1);
}

// A heap array changes hands by pointer, but inline characters must be copied because they live
// inside other. Afterwards other is an empty inline string, so its destructor does not free the
// array taken here.
Estring::Estring(Estring&& other) noexcept {
    if (other.text != other.inlineStore) {
        text = other.text;
        capacity = other.capacity;
    } else {
        text = inlineStore;
        capacity = kInlineCapacity;
        std::memcpy(text, other.text, lengthOf(other.text) + 1);
    }
    other.text = other.inlineStore;
    other.capacity = kInlineCapacity;
    other.inlineStore[0] = '\0';
}

Estring::Estring(Room room) {
    takeRoomStore(*this, room.characters);
    text[0] = '\0';
}

Estring::Estring(Decimal number) : text(inlineStore), capacity(kInlineCapacity) {
    // The magnitude is taken in unsigned arithmetic so that the smallest value
    // has one too; every 64-bit decimal form, sign included, fits inline.
    const bool negative = number.value < 0;
    uint64_t magnitude = static_cast<uint64_t>(number.value);
    if (negative) {
        magnitude = 0 - magnitude;
    }
    char digits[kInlineCapacity];
    uint32_t count = 0;
    // Digits come out lowest first, so they are collected and then copied in reverse: -120 gathers
    // 0, 2, 1 after its sign is set aside. The body runs once even for zero, which gives "0".
    do {
        digits[count++] = static_cast<char>('0' + magnitude % kDecimalBase);
        magnitude /= kDecimalBase;
    } while (magnitude != 0);
    uint32_t at = 0;
    if (negative) {
        text[at++] = '-';
    }
    while (count > 0) {
        text[at++] = digits[--count];
    }
    text[at] = '\0';
}

Estring::~Estring() {
    releaseStore(*this);
}

Estring& Estring::operator=(const Estring& other) {
    assign(other.text);
    return *this;
}

Estring& Estring::operator=(const char* plain) {
    if (plain == nullptr) {
        text[0] = '\0';
    } else {
        assign(plain);
    }
    return *this;
}

void Estring::assign(const char* plain) {
    const uint32_t n = lengthOf(plain);
    // A source inside this object's own store cannot enter this branch: it is no longer than the
    // current text and so already fits. Releasing the store therefore does not destroy the source.
    if (uint64_t{n} + 1 > capacity) {
        releaseStore(*this);
        capacity = doubledCapacity(n);
        text = new char[capacity];
    }
    // The source may be this very object (self-assignment): regions may coincide.
    std::memmove(text, plain, n + 1);
}

int32_t Estring::compare(const char* right) const {
    const char* left = text;
    // Testing only right for NUL is enough: if left ends first, its 0 differs from right's byte
    // and stops the loop. The first unequal folded bytes decide, so "ABC" against "abd" gives 99 -
    // 100 = -1.
    while (folded(*left) == folded(*right) && *right != '\0') {
        ++left;
        ++right;
    }
    return static_cast<int32_t>(folded(*left)) - static_cast<int32_t>(folded(*right));
}

int32_t Estring::find(char ch) const {
    // strchr would match the terminator and yield the length, so NUL is reported as not found.
    if (ch == '\0') {
        return -1;
    }
    const char* found = std::strchr(text, ch);
    return found == nullptr ? -1 : static_cast<int32_t>(found - text);
}

int32_t Estring::findLast(char ch) const {
    if (ch == '\0') {
        return -1;
    }
    const char* found = std::strrchr(text, ch);
    return found == nullptr ? -1 : static_cast<int32_t>(found - text);
}

Estring Estring::left(int32_t n) const {
    const int32_t available = length();
    if (n > available) {
        n = available;
    }
    if (n < 0) {
        n = 0;
    }
    const auto count = static_cast<uint32_t>(n);
    Estring result(Room{count});
    std::memcpy(result.text, text, count);
    result.text[count] = '\0';
    return result;
}

Estring Estring::mid(uint32_t pos, uint32_t count) const {
    const uint32_t available = lengthOf(text);
    if (pos > available) {
        pos = available;
    }
    // Compared against what is left rather than pos + count, which could wrap.
    const uint32_t rest = available - pos;
    // A count of 0 means everything from pos on: for "hello", mid(2, 0) gives "llo" and mid(1, 3)
    // gives "ell". With pos at or past the end, rest is 0 and the result is empty.
    if (count == 0 || count > rest) {
        count = rest;
    }
    Estring result(Room{count});
    std::memcpy(result.text, text + pos, count);
    result.text[count] = '\0';
    return result;
}

Estring Estring::right(uint32_t n) const {
    const uint32_t available = lengthOf(text);
    if (n > available) {
        n = available;
    }
    // The tail already ends in the terminator, so the plain constructor can copy it; unlike left
    // and mid, a heap result gets the doubled capacity.
    return Estring(text + (available - n));
}

Estring Estring::trimLeft() const {
    Estring result(*this);
    uint32_t first = 0;
    while (isWhiteSpace(result.text[first])) {
        ++first;
    }
    if (first > 0) {
        std::memmove(result.text, result.text + first, lengthOf(result.text + first) + 1);
    }
    return result;
}

Estring Estring::trimRight() const {
    Estring result(*this);
    uint32_t end = lengthOf(result.text);
    // The end > 0 test stops a text of nothing but white space at its start.
    while (end > 0 && isWhiteSpace(result.text[end - 1])) {
        result.text[--end] = '\0';
    }
    return result;
}

Estring Estring::trim() const {
    return trimLeft().trimRight();
}

Estring Estring::operator+(const Estring& right) const {
    const uint32_t leftLength = lengthOf(text);
    const uint32_t rightLength = lengthOf(right.text);
    Estring result;
    takeRoomStore(result, uint64_t{leftLength} + rightLength);
    std::memcpy(result.text, text, leftLength);
    std::memcpy(result.text + leftLength, right.text, rightLength + 1);
    return result;
}

Estring Estring::operator+(const char* right) const {
    const uint32_t leftLength = lengthOf(text);
    const uint32_t rightLength = lengthOf(right);
    Estring result;
    // Asks for one character more than the overload above: a result of exactly kInlineCharacters
    // goes to the heap here and stays inline there.
    takeRoomStore(result, uint64_t{leftLength} + rightLength + 1);
    std::memcpy(result.text, text, leftLength);
    std::memcpy(result.text + leftLength, right, rightLength + 1);
    return result;
}

Estring operator+(const char* left, const Estring& right) {
    const uint32_t leftLength = lengthOf(left);
    const uint32_t rightLength = lengthOf(right.text);
    Estring result;
    takeRoomStore(result, uint64_t{leftLength} + rightLength + 1);
    std::memcpy(result.text, left, leftLength);
    std::memcpy(result.text + leftLength, right.text, rightLength + 1);
    return result;
}

// newCapacity must cover the current text and its terminator. The old store is the source of the
// copy, so it is released only afterwards.
void Estring::replaceStore(uint32_t newCapacity) {
    char* store = new char[newCapacity];
    std::memcpy(store, text, lengthOf(text) + 1);
    releaseStore(*this);
    text = store;
    capacity = newCapacity;
}

void Estring::append(const char* plain, uint32_t plainLength) {
    const uint32_t n = lengthOf(text);
    const uint64_t m = uint64_t{n} + plainLength;
    if (m + 1 > capacity) {
        // The characters may come from this object's own store (s += s): find
        // them again in the new store, since the old one is gone after the swap.
        const std::less_equal<const char*> notAfter;
        const bool ownStore = notAfter(text, plain) && notAfter(plain, text + n);
        const auto offset = ownStore ? static_cast<uint32_t>(plain - text) : 0;
        replaceStore(doubledCapacity(m));
        if (ownStore) {
            plain = text + offset;
        }
    }
    // Only the characters: when they are this value, its terminator sits where
    // the first of them goes.
    std::memcpy(text + n, plain, plainLength);
    text[m] = '\0';
}

Estring& Estring::operator+=(const Estring& other) {
    append(other.text, lengthOf(other.text));
    return *this;
}

Estring& Estring::operator+=(const char* plain) {
    if (plain != nullptr) {
        append(plain, lengthOf(plain));
    }
    return *this;
}

Estring& Estring::operator+=(char ch) {
    const uint32_t n = lengthOf(text);
    if (uint64_t{n} + 2 > capacity) {
        // Doubles from the length before the append, where append uses the length after it. 2n + 1
        // bytes still hold n + 1 characters and the terminator for any n from 1 up.
        replaceStore(doubledCapacity(n));
    }
    // A NUL takes the same store and leaves the value as it was: the byte
    // after it is never read.
    text[n] = ch;
    text[n + 1] = '\0';
    return *this;
}

int32_t Estring::length() const {
    return static_cast<int32_t>(std::strlen(text));
}
