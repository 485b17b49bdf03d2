// The file calls of file.h over the Windows API (built with MinGW-w64). The
// exclusive open is the share mode of the file's handle: other opens may read
// it but not write or delete it, and another run's open for writing fails
// with a sharing violation until our handle is closed with the stream.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file.h"

namespace {

constexpr int kStandardStreams = 3;  // input, output, error
constexpr intptr_t kNoHandle = -1;   // _get_osfhandle of a descriptor that is not open
constexpr intptr_t kNoStream = -2;   // _get_osfhandle of a standard one with no handle

HANDLE heldHandle(FILE* stream) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
}

bool sameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

constexpr DWORD kNotPlain =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

bool isRegular(const BY_HANDLE_FILE_INFORMATION& info) {
    return (info.dwFileAttributes & kNotPlain) == 0;
}

// The identity of a file on a disk that `handle` has open; false for a
// pipe, console or other handle that is no such file.
bool diskFile(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
    return handle != INVALID_HANDLE_VALUE && handle != nullptr &&
           ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, info);
}

// Whether the standard stream `handle` is the file `held`. A handle that the
// system made from a file it was handed without a name (Wine's standard
// handles, for a program started from a POSIX shell with `> name`) gives no
// BY_HANDLE_FILE_INFORMATION; its file ID is known, its volume is not (0).
bool streamIsFile(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& held) {
    BY_HANDLE_FILE_INFORMATION stream;
    if (diskFile(handle, &stream)) {
        return sameFile(stream, held);
    }
    FILE_ID_INFO id;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr ||
        ::GetFileType(handle) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        return false;
    }
    const uint64_t index = static_cast<uint64_t>(held.nFileIndexHigh) << 32 | held.nFileIndexLow;
    uint8_t heldId[sizeof id.FileId.Identifier] = {};
    std::memcpy(heldId, &index, sizeof index);
    return std::memcmp(heldId, id.FileId.Identifier, sizeof heldId) == 0 &&
           (id.VolumeSerialNumber == 0 || id.VolumeSerialNumber == held.dwVolumeSerialNumber);
}

// Points standard output and error that are the file `held` at NUL. Their
// C runtime buffers (the banner is still in standard output's) are flushed
// to it later, so nothing of them reaches the file.
void keepConsoleOut(const BY_HANDLE_FILE_INFORMATION& held) {
    for (int descriptor = 1; descriptor < kStandardStreams; ++descriptor) {
        if (!streamIsFile(reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor)), held)) {
            continue;
        }
        const int nul = ::_open("NUL", _O_WRONLY | _O_BINARY);
        if (nul >= 0) {
            ::_dup2(nul, descriptor);
            ::_close(nul);
        }
    }
}

// What `name` leads to, opened for its attributes alone: that passes every
// share mode. With reparsePoint, a link itself rather than its target.
HANDLE openForAttributes(const char* name, bool reparsePoint) {
    return ::CreateFileA(
        name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (reparsePoint ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
}

constexpr DWORD kPathRoom = 4096;

// Whether `name` is the very path of the file that `held` has open, with no
// link on the way: the path of the handle is the one its links resolve to.
// That also finds a POSIX symbolic link under Wine, which shows it as a plain
// file. Any path that cannot be had answers no.
bool nameIsPathOf(const char* name, HANDLE held) {
    char full[kPathRoom];
    char named[kPathRoom];
    char opened[kPathRoom];
    DWORD length = ::GetFullPathNameA(name, kPathRoom, full, nullptr);
    if (length == 0 || length >= kPathRoom) {
        return false;
    }
    length = ::GetLongPathNameA(full, named, kPathRoom);
    if (length == 0 || length >= kPathRoom) {
        return false;
    }
    length = ::GetFinalPathNameByHandleA(held, opened, kPathRoom, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= kPathRoom) {
        return false;
    }
    // \\?\C:\dir\file, or \\?\UNC\server\share\file for \\server\share\file.
    const char* path = opened;
    if (std::strncmp(path, "\\\\?\\UNC\\", 8) == 0) {
        path += 6;
        opened[6] = '\\';
    } else if (std::strncmp(path, "\\\\?\\", 4) == 0) {
        path += 4;
    }
    return ::_stricmp(path, named) == 0;
}

bool refusedInName(unsigned char ch) {
    return ch < 0x20 || std::strchr("<>:\"/\\|?*", ch) != nullptr;
}

bool sameLetters(const char* text, const char* upper, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != upper[i]) {
            return false;
        }
    }
    return true;
}

// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, CONIN$, CONOUT$ or CLOCK$ in
// any case before the first '.' (or the end), spaces after it left out: a
// name that opens a device.
bool reservedDeviceName(const char* name) {
    size_t length = std::strcspn(name, ".");
    while (length > 0 && name[length - 1] == ' ') {
        --length;
    }
    static const char* const kDevices[] = {"CON",    "PRN",     "AUX",   "NUL",
                                           "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char* device : kDevices) {
        if (length == std::strlen(device) && sameLetters(name, device, length)) {
            return true;
        }
    }
    return length == 4 && (sameLetters(name, "COM", 3) || sameLetters(name, "LPT", 3)) &&
           name[3] >= '1' && name[3] <= '9';
}

}  // namespace

namespace platform {

void savedUrlName(const char* name, char* saved) {
    const size_t length = std::strlen(name);
    size_t kept = length;  // the end less its dots and spaces
    while (kept > 0 && (name[kept - 1] == '.' || name[kept - 1] == ' ')) {
        --kept;
    }
    for (size_t i = 0; i < length; ++i) {
        saved[i] = i >= kept || refusedInName(static_cast<unsigned char>(name[i])) ? '_' : name[i];
    }
    saved[length] = '\0';
    if (reservedDeviceName(saved)) {
        std::memmove(saved + 1, saved, length + 1);
        saved[0] = '_';
    }
}

void setUpProcess() {
    for (int descriptor = 0; descriptor < kStandardStreams; ++descriptor) {
        const intptr_t handle = ::_get_osfhandle(descriptor);
        if (handle == kNoHandle || handle == kNoStream) {
            // _open takes the lowest free number, but the C runtime may keep
            // the number of a standard stream without a handle reserved.
            const int nul = ::_open("NUL", _O_RDWR | _O_BINARY);
            if (nul >= 0 && nul != descriptor) {
                ::_dup2(nul, descriptor);
                ::_close(nul);
            }
        }
    }
    // Console bytes are the program's own: no line feed becomes CR LF on the
    // way out, and no CR is taken out of what comes in.
    for (int descriptor = 0; descriptor < kStandardStreams; ++descriptor) {
        ::_setmode(descriptor, _O_BINARY);
    }
    // Standard output needs no holding here: the C runtime buffers one that
    // is a file or a pipe fully, and a caller has no way to choose otherwise
    // before main.
}

int32_t openOutput(const char* name, FILE** stream, int64_t* size, bool* created) {
    // Appending only: every write goes to the end, as with O_APPEND. DELETE
    // lets removeOutput delete this very file through the handle; where that
    // is not granted (a device such as NUL, say), the file is opened without
    // it and removeOutput leaves it alone.
    const DWORD appending = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES;
    HANDLE handle = ::CreateFileA(name, appending | DELETE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
        handle = ::CreateFileA(name, appending, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    // OPEN_ALWAYS tells a file that was there by ERROR_ALREADY_EXISTS.
    *created = handle != INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_ALREADY_EXISTS;
    if (handle == INVALID_HANDLE_VALUE) {
        if (::GetLastError() != ERROR_SHARING_VIOLATION) {
            return -1;
        }
        // Another handle holds the file: the refusal must not reach it
        // through a standard stream that is this file either.
        const HANDLE probe = openForAttributes(name, false);
        BY_HANDLE_FILE_INFORMATION busy;
        if (diskFile(probe, &busy)) {
            keepConsoleOut(busy);
        }
        if (probe != INVALID_HANDLE_VALUE) {
            ::CloseHandle(probe);
        }
        return kFileBusy;
    }
    BY_HANDLE_FILE_INFORMATION held;
    if (diskFile(handle, &held)) {
        keepConsoleOut(held);
    }
    int64_t heldSize = 0;
    if (::GetFileType(handle) == FILE_TYPE_DISK) {
        LARGE_INTEGER bytes;
        if (!::GetFileSizeEx(handle, &bytes)) {
            ::CloseHandle(handle);
            return -1;
        }
        heldSize = static_cast<int64_t>(bytes.QuadPart);
    }
    const int descriptor =
        ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_BINARY);
    if (descriptor < 0) {
        ::CloseHandle(handle);
        return -1;
    }
    FILE* opened = ::_fdopen(descriptor, "ab");
    if (opened == nullptr) {
        ::_close(descriptor);  // closes the handle as well
        return -1;
    }
    *stream = opened;
    *size = heldSize;
    return 0;
}

int64_t outputSize(FILE* stream) {
    const HANDLE held = heldHandle(stream);
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER bytes;
    if (held == INVALID_HANDLE_VALUE || ::GetFileType(held) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(held, &info) || !isRegular(info) ||
        !::GetFileSizeEx(held, &bytes)) {
        return -1;
    }
    return static_cast<int64_t>(bytes.QuadPart);
}

int32_t removeOutput(const char* name, FILE* stream) {
    const HANDLE held = heldHandle(stream);
    BY_HANDLE_FILE_INFORMATION heldInfo;
    if (held == INVALID_HANDLE_VALUE || ::GetFileType(held) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(held, &heldInfo) || !isRegular(heldInfo)) {
        return -1;
    }
    // Only a plain file goes: a symbolic link or other reparse point stays,
    // and so does its target, which the handle has open.
    const DWORD attributes = ::GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & kNotPlain) != 0 ||
        !nameIsPathOf(name, held)) {
        return -1;
    }
    // What the name leads to now, the name itself when it is a link.
    const HANDLE named = openForAttributes(name, true);
    if (named == INVALID_HANDLE_VALUE) {
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION namedInfo;
    const bool same = ::GetFileInformationByHandle(named, &namedInfo) && isRegular(namedInfo) &&
                      sameFile(namedInfo, heldInfo);
    ::CloseHandle(named);
    if (!same) {
        return -1;
    }
    // Deleted through our own handle, so it is this file and no other that
    // goes; its name is gone once the stream closes the handle.
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(held, FileDispositionInfo, &disposition, sizeof disposition)
               ? 0
               : -1;
}

int32_t readOutputByte(const char* name, FILE* stream, int64_t offset) {
    // The stream is open for appending only; the byte is read through a
    // handle of its own, which must let the held one go on writing and
    // deleting.
    const HANDLE held = heldHandle(stream);
    BY_HANDLE_FILE_INFORMATION heldInfo;
    if (held == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(held, &heldInfo) ||
        !isRegular(heldInfo)) {
        return -1;
    }
    const HANDLE named =
        ::CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION namedInfo;
    OVERLAPPED at{};
    constexpr uint32_t kDwordBits = 32;
    const uint64_t position = static_cast<uint64_t>(offset);
    at.Offset = static_cast<DWORD>(position);  // the low 32 bits
    at.OffsetHigh = static_cast<DWORD>(position >> kDwordBits);
    unsigned char byte = 0;
    DWORD got = 0;
    const bool read = ::GetFileInformationByHandle(named, &namedInfo) &&
                      sameFile(namedInfo, heldInfo) && ::ReadFile(named, &byte, 1, &got, &at) &&
                      got == 1;
    ::CloseHandle(named);
    return read ? byte : -1;
}

bool isTerminal(FILE* stream) {
    // A console has a console mode; the NUL device is a character device
    // too (which is all _isatty asks), but it has none.
    const HANDLE handle = heldHandle(stream);
    DWORD mode;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr &&
           ::GetFileType(handle) == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode) != 0;
}

uint64_t monotonicMilliseconds() {
    return ::GetTickCount64();
}

const char* environmentValue(const char* name) {
    // The C runtime's copy of the environment, "NAME=value" entries, which
    // keep the letter case each name was set with.
    const size_t length = std::strlen(name);
    for (char** entry = _environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') {
            return *entry + length + 1;
        }
    }
    return nullptr;
}

}  // namespace platform
