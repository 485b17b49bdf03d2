/*
 * Writes a line to stdout byte by byte, with control bytes made visible.
 */
#include "driver/server_text.h"

#include <cstdio>

namespace {

constexpr unsigned char kDelete = 0x7F;
// Flipping this bit turns 0x1B into 0x5B, '[', and 0x7F into 0x3F, '?'.
constexpr unsigned char kCaretFlip = 0x40;

}  // namespace

void printServerLine(const char* prefix, const Estring& line) {
    fputs(prefix, stdout);
    for (const char* p = line.text; *p != '\0'; ++p) {
        unsigned char byte = static_cast<unsigned char>(*p);
        if ((byte < 0x20 && byte != '\t') || byte == kDelete) {
            putchar('^');
            putchar(byte ^ kCaretFlip);
        } else {
            putchar(byte);
        }
    }
    putchar('\n');
}
