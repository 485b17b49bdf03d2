// The file calls of file.h over the Windows API (built with MinGW-w64). The
// exclusive open is the share mode of the file's handle: other opens may read
// it but not write or delete it, and another run's open for writing fails
// with a sharing violation until our handle is closed with the stream.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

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

bool isRegular(const BY_HANDLE_FILE_INFORMATION& info) {
    return (info.dwFileAttributes &
            (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

}  // namespace

namespace platform {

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
}

int32_t openOutput(const char* name, FILE** stream, int64_t* size) {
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
    if (handle == INVALID_HANDLE_VALUE) {
        return ::GetLastError() == ERROR_SHARING_VIOLATION ? kFileBusy : -1;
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

int32_t removeOutput(const char* name, FILE* stream) {
    const HANDLE held = heldHandle(stream);
    BY_HANDLE_FILE_INFORMATION heldInfo;
    if (held == INVALID_HANDLE_VALUE || ::GetFileType(held) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(held, &heldInfo) || !isRegular(heldInfo)) {
        return -1;
    }
    // What the name leads to now, the name itself when it is a link: asking
    // for its attributes alone passes every share mode.
    const HANDLE named = ::CreateFileA(
        name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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

}  // namespace platform
