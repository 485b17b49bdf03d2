// International host names: the conversion of a name typed in Unicode to the
// ASCII form that DNS, SNI, the Host line and certificates carry (IDNA, RFC
// 5891), with the platform's converter: libidn2 on POSIX, loaded when the
// first such name comes (dlopen of its soname), IdnToAscii on Windows.
#pragma once

#include <cstdint>

namespace platform {

// The longest host name in its ASCII form (RFC 1035, section 2.3.4, without
// a trailing dot).
constexpr int32_t kMaxAsciiHostLength = 253;

// What idna_to_ascii gives.
enum class Idna {
    kConverted,    // *ascii holds the name's A-label form
    kInvalid,      // the name has no ASCII form: it is no valid international name
    kUnavailable,  // the platform has no converter
};

// Converts the host name `name` (UTF-8 on POSIX, the ANSI code page's bytes
// on Windows) to its IDNA A-label form by UTS 46 processing (nontransitional,
// as browsers do: "BÜCHER.example" gives "xn--bcher-kva.example"), written
// with its NUL into ascii, which has room for kMaxAsciiHostLength + 1 bytes.
Idna idna_to_ascii(const char* name, char* ascii);

}  // namespace platform
