// The names under which a file named by a URL is saved: unchanged on POSIX;
// on Windows, one that the system takes as a plain file name.
#include "platform/file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

#ifdef _WIN32
// A constant rather than conditional code around the rows, so the whole table compiles in both
// builds and only the expected column differs.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Rows pin the order of the Windows steps: bytes are replaced first, then the result is tested for
// a device name. So "con." becomes "con_", which matches no device and gets no prefix, while "prn
// .txt" keeps its inner space, is matched as PRN once that space is left out, and gains a leading
// '_'.
TEST(SavedUrlName, WindowsRefusedBytesEndsAndDevices) {
    const struct {
        // Also the expected result on POSIX, where the name is copied unchanged.
        const char* name;
        const char* windows;  // what the Windows build saves it as
        const char* note;
    } rows[] = {
        {"file.zip", "file.zip", "a plain name"},
        {"h:8080", "h_8080", "a colon would name a data stream"},
        {"a?q=1&r=*", "a_q=1&r=_", "a query"},
        {"<>:\"/\\|?*", "_________", "every refused character"},
        {"a\x01\x1f\x7f\xE9", "a__\x7f\xE9", "control bytes, not 0x7F and not bytes above"},
        {"x\nX-Injected: 1\r", "x_X-Injected_ 1_", "line ends"},
        {"name. .", "name___", "dots and spaces at the end"},
        {"...", "___", "dots alone"},
        {"a.b c", "a.b c", "dots and spaces inside stay"},
        {"con", "_con", "a device name"},
        {"NUL.txt", "_NUL.txt", "a device name before a dot, any case"},
        {"Aux.tar.gz", "_Aux.tar.gz", "before the first dot"},
        {"prn .txt", "_prn .txt", "spaces after a device name"},
        {"com1", "_com1", "COM1"},
        {"LPT9.log", "_LPT9.log", "LPT9"},
        {"com0", "com0", "COM0 is no device"},
        {"com10", "com10", "nor COM10"},
        {"console", "console", "a longer word"},
        {"acon", "acon", "a device name inside a word"},
        {"CONIN$", "_CONIN$", "the console's input"},
        {"conout$.txt", "_conout$.txt", "its output, before a dot, any case"},
        {"Clock$", "_Clock$", "the clock"},
        {"conin", "conin", "no device without the '$'"},
        {"clock$s", "clock$s", "nor with more after it"},
        {"con.", "con_", "the dot replaced first: no device left"},
        {"con:", "con_", "the colon replaced first"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        // Room for the name, the growth a prefix needs and the terminator. The '#' fill keeps a
        // missing terminator from being hidden by zeros already in the buffer.
        std::vector<char> saved(std::strlen(row.name) + platform::kSavedNameGrowth + 1, '#');
        platform::savedUrlName(row.name, saved.data());
        EXPECT_STREQ(kWindows ? row.windows : row.name, saved.data());
    }
}

}  // namespace
