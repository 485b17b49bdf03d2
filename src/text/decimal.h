// Decimal text to integer, as the C library's conversion reads it but with
// the wrap-around defined.
#pragma once

#include <cstdint>

// Skips leading white space (tab, LF, VT, FF, CR, space), takes one '+' or
// '-', then decimal digits up to the first other character, accumulating
// value * 10 + digit modulo 2^64; '-' negates. No digits give 0. Truncating
// the result to 32 bits gives the same value as accumulating in 32 bits.
int64_t decimalValue(const char* text);
