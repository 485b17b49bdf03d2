// Whole-text wildcard matching, ASCII case ignored.
//
//   ?        any one character
//   *        any run of characters, the empty run included
//   [set]    one character of the set: members, ranges a-z, '^' right after
//            the '[' complements the set and further on flips the meaning of
//            the members after it; [a-z^m] is every letter but m
//   {a,b}    one of the alternatives; inside one, '*' is an ordinary character
//
// A '[' with no ']' after it and a '{' with no '}' after it are ordinary
// characters. There is no escape character. No heap memory is used.
#pragma once

#include <cstdint>

// 1 when the whole of `text` matches the whole of `pattern`, else 0.
// Neither may be null.
int32_t wildcardMatch(const char* pattern, const char* text);

// 1 when ch belongs to the set that opens at cursor (a '[' with a ']' somewhere
// after it), else 0. Leaves cursor on the ']' that closes the set.
int32_t charClassMatch(const char*& cursor, unsigned char ch);
