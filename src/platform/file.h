// The file-system and process calls the standard library does not offer: the
// output file's exclusive open and its removal, the standard descriptors,
// whether a stream is a terminal, a clock that never goes back, and the
// environment's variables.
// One implementation per platform (file_posix.cc here).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace platform {

// openOutput's result when another run has the file open for its download.
constexpr int32_t kFileBusy = -2;

// Called first thing in a run. Opens each of standard input, output and error
// that is closed on the null device, so that no file or socket opened later
// can take its place and receive console text. Where the system ends a
// process that writes past its file-size limit by a signal (SIGXFSZ on
// POSIX), that signal is ignored, so that such a write fails as a full disk
// does and the run reports it. Standard output is fully buffered from here
// until openOutput returns, whatever buffering the caller set (`stdbuf -o0`
// or `-oL` on POSIX): what is printed before it cannot reach the output file
// through a standard output that is that file. openOutput gives standard
// output the caller's buffering back.
void setUpProcess();

// The most that savedUrlName adds to the length of a name.
constexpr size_t kSavedNameGrowth = 1;

// Writes to `saved` (room for strlen(name) + kSavedNameGrowth + 1 bytes) the
// name under which a file that the URL names `name` is saved: the same bytes
// where the system takes any name (POSIX). On Windows every byte that a file
// name cannot hold (< > : " / \ | ? * and 0x01-0x1F) and every dot or space
// at the end becomes '_', and a reserved device name (CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9, CONIN$, CONOUT$, CLOCK$, any case, alone or before a
// '.') gets a '_' in front,
// so that no name opens a device or an alternate data stream. A name given
// by the user is not passed through this.
void savedUrlName(const char* name, char* saved);

// Opens `name` for writing at its end in binary mode, creating it empty when
// it is absent; *created says whether this call created it. Standard output
// or error that is this very file, when that is a regular file or a pipe (a
// shell's `> name`, or `-o /dev/stdout` with the output sent on to a file or
// a pipe), is pointed at the null device before this returns, whether the
// file is taken or found busy: the console, and what its buffers hold so
// far, never reaches the file, nor another run's; the other stream goes on.
// A terminal given as the file (`-o /dev/stdout` on one) stays the console.
// A
// regular file is opened exclusively: no other run can open it for a
// download until the stream is closed (an advisory lock on the whole file;
// where the file system has no locks, it goes on without one). A device,
// FIFO or other file that is not regular is opened without a lock. A write to
// a FIFO whose reader has gone fails; it never ends the process by a signal
// (on POSIX, SIGPIPE is ignored from then on, for the console as well).
//
// Returns 0 with the stream in *stream and the file's size in bytes, taken
// once the file is held, in *size (0 for a file that is not regular); 64-bit
// sizes on every build. Returns kFileBusy when another run holds the file:
// nothing was created or changed. Returns -1 when the file cannot be opened.
int32_t openOutput(const char* name, FILE** stream, int64_t* size, bool* created);

// The size in bytes of the regular file that `stream` (from openOutput) has
// open, as the system has it now; -1 for any other file, or when it cannot
// be had.
int64_t outputSize(FILE* stream);

// Deletes `name` when it is the regular file that `stream` has open, never a
// symbolic link, device, FIFO, socket, directory or another file put there
// since. Call it before the stream is closed, while the file is still held.
// Returns 0 when the file was deleted, -1 when it was left alone.
int32_t removeOutput(const char* name, FILE* stream);

// The byte at offset in the regular file that `stream` (opened by
// openOutput) has open, read through `name` when that still leads to the
// same file: 0 to 255, or -1 when it cannot be read.
int32_t readOutputByte(const char* name, FILE* stream, int64_t offset);

// Whether `stream` writes to a terminal that a person watches: a tty on
// POSIX, a console on Windows (the NUL device, a file or a pipe is none).
bool isTerminal(FILE* stream);

// Milliseconds from some fixed moment of the system's, never going back when
// the calendar clock is set; read cheaply, to within a few milliseconds.
uint64_t monotonicMilliseconds();

// The value of the environment variable named exactly `name`, letter case
// included; nullptr when there is none. On Windows, whose own lookup ignores
// letter case, the environment is searched for that very name, so that
// "HTTP_PROXY" is never taken for "http_proxy". The text stays valid while
// the environment is not changed.
const char* environmentValue(const char* name);

}  // namespace platform
