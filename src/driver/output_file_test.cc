/*
 * Runs chooseOutputName over pairs of URL and -o value and compares the outputName it leaves with
 * the name expected on the platform of the build. No file is opened.
 */
#include "driver/output_file.h"

#include <gtest/gtest.h>

namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

TEST(OutputName, DerivedFromTheUrlWhenNotGiven) {
    struct Row {
        const char* url;
        const char* given;  // -o value
        const char* name;
        const char* windows = nullptr;  // the Windows build's name, when it differs
    };
    static const Row rows[] = {
        {"http://h/dir/file.zip", "", "file.zip"},
        {"http://h/dir/", "", "index.html"},
        {"http://h", "", "h"},
        {"http://h:8080", "", "h:8080", "h_8080"},
        {"http://u:p@h:8080", "", "h:8080", "h_8080"},
        {"http://a@b@h", "", "h"},
        {"h", "", "h"},
        {"u:p@h\xE9", "", "h\xE9"},
        {"http://h/a?q=1", "", "a?q=1", "a_q=1"},
        {"http://h?q=a/b", "", "b"},
        {"http://h/%41.txt", "", "%41.txt"},
        {"http://h/dir/f.zip#sha256=ab/cd", "", "f.zip"},
        {"http://h#a/b", "", "h"},
        {"http://h/#frag", "", "index.html"},
        {"#x/y", "", "index.html"},
        {"http://h/pub/@other/file", "", "file"},
        {"http://h?q=a@b", "", "h?q=a@b", "h_q=a@b"},
        {"http://u@h?q=a@b", "", "h?q=a@b", "h_q=a@b"},
        {"http://u:p%23@h:81#x@y", "", "h:81", "h_81"},
        {"http://h/", "", "index.html"},
        {"", "", "index.html"},
        {"http://h/dir/file.zip", "other/name", "other/name"},
        {"http://h/dir/con", "", "con", "_con"},
        {"http://h/dir/x", "a:b?", "a:b?"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        RunState run;
        run.urlArgument = row.url;
        // A value that is not empty makes chooseOutputName return at once, before the name is
        // fitted to the system. That is why "a:b?" is expected unchanged on Windows too.
        run.outputName = row.given;
        chooseOutputName(run);
        EXPECT_STREQ(kWindows && row.windows != nullptr ? row.windows : row.name,
                     run.outputName.text);
    }
}

}  // namespace
