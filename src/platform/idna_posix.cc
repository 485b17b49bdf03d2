// idna.h over libidn2, loaded when the first international name comes: a run
// that never meets one maps nothing of it, and a system without it gets
// Idna::kUnavailable rather than a program that does not start. Its
// declarations are written here, not taken from idn2.h, which not every
// build's system has; the values are those of its stable interface.
#include <dlfcn.h>

#include <cstring>

#include "platform/idna.h"

namespace {

constexpr char kLibrary[] = "libidn2.so.0";
// idn2_to_ascii_8z's flags and result.
constexpr int kIdn2Ok = 0;
constexpr int kIdn2NfcInput = 1;
constexpr int kIdn2NonTransitional = 8;

using ToAscii = int (*)(const char* input, char** output, int flags);
using Free = void (*)(void* pointer);

struct Converter {
    ToAscii toAscii = nullptr;
    Free release = nullptr;
};

// The library's functions, looked up once; null members when it or one of
// them cannot be had.
const Converter& converter() {
    static const Converter loaded = [] {
        Converter found;
        void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            return found;
        }
        // dlsym gives a data pointer; POSIX guarantees that a function's
        // address survives the round trip.
        found.toAscii = reinterpret_cast<ToAscii>(dlsym(library, "idn2_to_ascii_8z"));
        found.release = reinterpret_cast<Free>(dlsym(library, "idn2_free"));
        if (found.toAscii == nullptr || found.release == nullptr) {
            found = Converter();
        }
        // The library stays loaded for the rest of the run.
        return found;
    }();
    return loaded;
}

}  // namespace

namespace platform {

Idna idna_to_ascii(const char* name, char* ascii) {
    const Converter& idn2 = converter();
    if (idn2.toAscii == nullptr) {
        return Idna::kUnavailable;
    }
    char* converted = nullptr;
    const int result = idn2.toAscii(name, &converted, kIdn2NfcInput | kIdn2NonTransitional);
    const bool fits = result == kIdn2Ok && converted != nullptr && converted[0] != '\0' &&
                      std::strlen(converted) <= static_cast<size_t>(kMaxAsciiHostLength);
    if (fits) {
        std::memcpy(ascii, converted, std::strlen(converted) + 1);
    }
    if (converted != nullptr) {
        idn2.release(converted);
    }
    return fits ? Idna::kConverted : Idna::kInvalid;
}

}  // namespace platform
