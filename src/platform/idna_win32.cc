// idna.h over IdnToAscii, the system's converter (normaliz.dll; kernel32 on
// Windows 7 and later).
#include <windows.h>

#include <string>

#include "platform/idna.h"

namespace platform {

Idna idna_to_ascii(const char* name, char* ascii) {
    // The command line's bytes are the ANSI code page's.
    const int wideLength =
        ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
    if (wideLength <= 0) {
        return Idna::kInvalid;
    }
    std::wstring wide(static_cast<size_t>(wideLength), L'\0');
    ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, &wide[0], wideLength);
    // With the NUL, which IdnToAscii writes too.
    wchar_t converted[kMaxAsciiHostLength + 1];
    const int length =
        ::IdnToAscii(0, wide.c_str(), wideLength, converted, kMaxAsciiHostLength + 1);
    if (length <= 1) {
        return Idna::kInvalid;
    }
    for (int i = 0; i < length; ++i) {
        if (converted[i] >= 0x80) {
            return Idna::kInvalid;
        }
        ascii[i] = static_cast<char>(converted[i]);
    }
    ascii[length - 1] = '\0';
    return Idna::kConverted;
}

}  // namespace platform
