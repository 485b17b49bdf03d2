// Base64 as RFC 4648, section 4 defines it: each group of three bytes, read
// as 24 bits with the first byte most significant, gives four characters of
// 6 bits each; a last group of one or two bytes is filled with zero bits and
// its missing characters are written as '='.
#include "net/base64.h"

#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr uint32_t kGroupBytes = 3;
constexpr uint32_t kBitsPerCharacter = 6;
constexpr uint32_t kCharacterMask = 0x3f;
constexpr uint32_t kBitsPerByte = 8;
constexpr uint32_t kResultRoom = 20;

}  // namespace

Estring encodeBase64(Estring text) {
    Estring result(Estring::Room{kResultRoom});
    const uint32_t length = static_cast<uint32_t>(text.length());
    for (uint32_t start = 0; start < length; start += kGroupBytes) {
        const uint32_t bytes = length - start < kGroupBytes ? length - start : kGroupBytes;
        // Bytes are taken unsigned so that 0x80..0xFF carry no sign bits in.
        uint32_t group = 0;
        for (uint32_t i = 0; i < kGroupBytes; ++i) {
            const uint32_t byte = i < bytes ? static_cast<unsigned char>(text.text[start + i]) : 0;
            group = (group << kBitsPerByte) | byte;
        }
        // n bytes fill n + 1 characters; the rest of the four are padding.
        for (uint32_t i = 0; i <= kGroupBytes; ++i) {
            const uint32_t shift = (kGroupBytes - i) * kBitsPerCharacter;
            result += i <= bytes ? kAlphabet[(group >> shift) & kCharacterMask] : kPad;
        }
    }
    return result;
}
