// Printing text that the server chose, or that the user pasted: a URL, and
// a file name that may come from one.
#pragma once

#include "text/estring.h"

// Prints prefix and line as one line, with each control byte of line (0x00 to
// 0x1F but tab, and 0x7F) in caret notation, so that a server cannot drive
// the terminal: ESC shows as "^[", CR as "^M", DEL as "^?". Bytes from 0x80
// up print as they are.
void printServerLine(const char* prefix, const Estring& line);
