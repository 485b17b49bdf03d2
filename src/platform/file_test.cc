// The names under which a file named by a URL is saved: unchanged on POSIX;
// on Windows, one that the system takes as a plain file name. The validator
// kept in the file's own metadata.
#include "platform/file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

#ifdef _WIN32
// A constant rather than more #ifdef blocks, so both platforms' expectations are compiled in every
// build and picked by a plain conditional.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Each row pairs a URL's name with its Windows form. On POSIX the expected text is the name
// itself, so the same rows check there that no byte is changed.
TEST(SavedUrlName, WindowsRefusedBytesEndsAndDevices) {
    const struct {
        const char* name;
        const char* windows;  // what the Windows build saves it as
        // Passed to SCOPED_TRACE, so that a failed comparison tells which row it came from.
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
        // Exactly the room that savedUrlName asks for: "con" gets 3 + 1 + 1 = 5 bytes, which
        // "_con" and its terminator fill. The '#' filling keeps a terminator that was not written
        // from passing for one.
        std::vector<char> saved(std::strlen(row.name) + platform::kSavedNameGrowth + 1, '#');
        platform::savedUrlName(row.name, saved.data());
        EXPECT_STREQ(kWindows ? row.windows : row.name, saved.data());
    }
}

// The names of what a directory holds.
std::vector<std::string> entries(const std::filesystem::path& directory) {
    // The iterator leaves out "." and "..", and gives no set order. The callers expect a single
    // name, so nothing is sorted.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

TEST(Validator, KeptInTheFileItselfReplacedAndRemoved) {
    // A directory of the test's own, with the clock's count in its name to keep runs apart.
    // Holding nothing but "f", it shows any file made beside it.
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() /
        ("fetchwick-validator-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directory(directory);
    const std::string name = (directory / "f").string();
    FILE* stream = nullptr;
    int64_t size = -1;
    bool created = false;
    // Asserted, because the stream is set only when openOutput returns 0 and every call below uses
    // it.
    ASSERT_EQ(0, platform::openOutput(name.c_str(), &stream, &size, &created));
    char text[16];
    EXPECT_EQ(-1, platform::readValidator(name.c_str(), stream, text, sizeof text));
    // A refusal here is taken to mean that the file system cannot hold the metadata, and the test
    // is then skipped, not failed.
    const int32_t kept = platform::keepValidator(name.c_str(), stream, "\"v1\"");
    if (kept != 0) {
        // Nothing was made beside the file in place of the metadata.
        EXPECT_EQ(std::vector<std::string>{"f"}, entries(directory));
        // Closed before the directory is removed, since on Windows the open handle does not share
        // deletion. Both come before GTEST_SKIP, which returns from the test.
        fclose(stream);
        std::filesystem::remove_all(directory);
        GTEST_SKIP() << "the file system of " << directory.string()
                     << (kWindows ? " keeps no alternate data streams (Wine carries none)"
                                  : " keeps no user extended attributes");
    }
    // The length without the terminator: two quotes, 'v' and '1' make 4.
    EXPECT_EQ(4, platform::readValidator(name.c_str(), stream, text, sizeof text));
    EXPECT_STREQ("\"v1\"", text);
    const char date[] = "Sun, 06 Nov 1994 08:49:37 GMT";
    EXPECT_EQ(0, platform::keepValidator(name.c_str(), stream, date));
    // 30 bytes: the date's 29 characters and the terminator, an exact fit.
    char room[sizeof date];
    EXPECT_EQ(static_cast<int32_t>(sizeof date - 1),
              platform::readValidator(name.c_str(), stream, room, sizeof room));
    EXPECT_STREQ(date, room);
    // With 29 bytes the characters alone would fit, but not the terminator.
    EXPECT_EQ(-1, platform::readValidator(name.c_str(), stream, room, sizeof room - 1))
        << "one longer than the room is none";
    // An empty text removes the validator, so the next read gives -1 and not a length of 0.
    EXPECT_EQ(0, platform::keepValidator(name.c_str(), stream, ""));
    EXPECT_EQ(-1, platform::readValidator(name.c_str(), stream, room, sizeof room));
    EXPECT_EQ(0, platform::keepValidator(name.c_str(), stream, "")) << "removing none is no fault";
    EXPECT_EQ(0, platform::keepValidator(name.c_str(), stream, "\"v2\""));
    // The first stream has to go before the second open: the hold is exclusive even within one
    // process, and openOutput would return kFileBusy.
    fclose(stream);
    // Kept across opens, in the file and nowhere beside it.
    ASSERT_EQ(0, platform::openOutput(name.c_str(), &stream, &size, &created));
    EXPECT_EQ(4, platform::readValidator(name.c_str(), stream, text, sizeof text));
    EXPECT_STREQ("\"v2\"", text);
    // Nothing was written to the stream, and the validator does not count towards the file's size.
    EXPECT_EQ(0, size);
    EXPECT_EQ(std::vector<std::string>{"f"}, entries(directory));
    fclose(stream);
    std::filesystem::remove_all(directory);
}

// The null device opens through openOutput like any output, but a validator can be neither kept
// for it nor read from it.
TEST(Validator, NoneForAFileThatIsNotRegular) {
    const char* device = kWindows ? "NUL" : "/dev/null";
    FILE* stream = nullptr;
    int64_t size = -1;
    bool created = false;
    ASSERT_EQ(0, platform::openOutput(device, &stream, &size, &created));
    char text[16];
    EXPECT_EQ(-1, platform::keepValidator(device, stream, "\"v1\""));
    EXPECT_EQ(-1, platform::readValidator(device, stream, text, sizeof text));
    fclose(stream);
}

}  // namespace
