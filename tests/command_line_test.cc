// The command line, run through the real binary.
#include <gtest/gtest.h>

#include "fixed_texts.h"
#include "program.h"

namespace {

const std::string kUsage = "Usage: fetchwick URL [-p proxy_url] [-o output_file]\n";

TEST(CommandLine, WithoutUrlPrintsUsageAndExitsOne) {
    struct Row {
        std::vector<std::string> args;
        const char* note;
    };
    static const Row rows[] = {
        {{}, "no arguments at all"},
        {{"-o", "name"}, "only an output name"},
        {{"-O", "name"}, "option words ignore case"},
        {{"-P", "http://127.0.0.1/", "-o", "x"}, "only options, upper-case proxy"},
        {{""}, "an empty URL"},
        {{"http://127.0.0.1/", ""}, "the last URL wins, even an empty one"},
        {{"-p", "-o", "-o", "\xE9"}, "an option takes the next word as its value"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir dir;
        ProgramResult result = runFetchwick(row.args, dir.path());
        EXPECT_EQ(visible(kBanner + kUsage), visible(result.out));
        EXPECT_EQ("", result.err);
        EXPECT_EQ(1, result.exitCode);
    }
}

TEST(CommandLine, UnresolvableHostExitsTwoAndTouchesNoFile) {
    struct Row {
        std::vector<std::string> args;
        const char* note;
    };
    static const Row rows[] = {
        {{"http://fetchwick.invalid/file.zip"}, "direct"},
        {{"http://127.0.0.1/file.zip", "-o"}, "a lone -o at the end is taken as the URL"},
        {{"http://127.0.0.1/file.zip", "http://second.invalid/file.zip"},
         "the second URL is fetched"},
        {{"-P", "http://proxy.invalid:8080", "http://127.0.0.1/file.zip"}, "the proxy is resolved"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir dir;
        writeFile(dir.file("file.zip"), "kept");
        ProgramResult result = runFetchwick(row.args, dir.path());
        EXPECT_EQ(visible(kBanner + "Error resolving host\n"), visible(result.out));
        EXPECT_EQ(2, result.exitCode);
        EXPECT_EQ("kept", readFile(dir.file("file.zip")));
    }
}

}  // namespace
