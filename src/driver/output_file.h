// The output file: its name, its open (which decides whether the run
// resumes), and the report of a failed write.
#pragma once

#include <cstdint>

#include "driver/outcome.h"
#include "driver/run_state.h"

// When outputName is empty, derives it from urlArgument: the text after its
// last '/' when the part after "://" holds one, else that part without any
// user-info; "index.html" when that leaves nothing. The result is then made
// one that the system can save (platform::savedUrlName; the same on POSIX).
//   http://h/dir/file.zip -> file.zip     http://u@h:8080 -> h:8080 (Windows h_8080)
//   http://h/dir/         -> index.html   http://h/a?q=1  -> a?q=1  (Windows a_q=1)
void chooseOutputName(RunState& run);

// Opens outputName, exclusively when it is a regular file, for appending;
// resumeMode is 1 and existingSize set when it holds at least one byte, with
// keptValidator read from it, and outputCreated says whether the open made
// the file.
// Returns kDone, or kFailed after printing "Error: unable to create file "
// and the name, or "Error: another download is using file " and the name.
Step openOutputFile(RunState& run);

// Sets the output file's validator as the verdict says (storeValidator),
// before its first body byte is written. A file system that keeps none
// leaves the run as it was: nothing is printed.
void keepValidator(const RunState& run, const Verdict& verdict);

// The report of a failed write or close, before the file's name.
constexpr char kWriteFailed[] = "Error: unable to write file ";

// Prints kWriteFailed and outputName: after a failed write
// or close, which end the run with kFileFailed and keep the file whatever it
// holds.
void reportWriteFailure(const RunState& run);
