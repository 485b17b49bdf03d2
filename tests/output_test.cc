// The output file against a real file system and a second run, with nginx
// as the server: a file system that fills up (and gets space back, also while
// the server is still sending), and two runs started on one file at once.
//
// The full file system is a small tmpfs that the test mounts, which needs
// root (as CI runs); elsewhere those tests say so and skip, and the
// file-size limit and /dev/full cases of posix_only_test.cc still cover a
// failed write.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "fixed_texts.h"
#include "program.h"
#include "real_peer.h"

namespace {

constexpr long long kKiB = 1024;
constexpr long long kMiB = 1024 * kKiB;
constexpr long long kFileSystemSize = 8 * kMiB;
// What the filler leaves free: not a whole number of the program's 64 KiB
// write blocks, so the failing write is a short one.
constexpr long long kRoom = 200 * kKiB;
// The file ends holding kRoom bytes; the write that failed is the one of the
// block ending at 256 KiB, so the last progress print is the one before it.
constexpr long long kLastPrintWhenFull = 256 * kKiB - 256;
constexpr long long kFileSize = kMiB + 77;
constexpr long long kSlowFileSize = 2 * kMiB + 77;
constexpr unsigned long long kFileSeed = 31;
constexpr int kFullTimeoutMs = 30000;

long long freeBytes(const std::string& path) {
    struct statvfs info;
    if (statvfs(path.c_str(), &info) != 0) {
        return -1;
    }
    return static_cast<long long>(info.f_bavail) * static_cast<long long>(info.f_frsize);
}

// A file system of `type` (tmpfs of kFileSystemSize; ramfs, which has no
// size) mounted on a directory of its own, unmounted when destroyed; `error`
// says why when it could not be mounted.
class MountedFileSystem {
public:
    explicit MountedFileSystem(const std::string& path, const char* type = "tmpfs") : path_(path) {
        if (mkdir(path.c_str(), 0700) != 0) {
            error_ = "mkdir: " + std::string(strerror(errno));
        } else if (mount("fetchwick-test", path.c_str(), type, 0,
                         ("size=" + std::to_string(kFileSystemSize) + ",mode=0700").c_str()) != 0) {
            error_ = "mount: " + std::string(strerror(errno));
        } else {
            mounted_ = true;
        }
    }
    ~MountedFileSystem() {
        if (mounted_) {
            umount2(path_.c_str(), MNT_DETACH);
        }
    }
    MountedFileSystem(const MountedFileSystem&) = delete;
    MountedFileSystem& operator=(const MountedFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    std::string path_;
    bool mounted_ = false;
    std::string error_;
};

// Downloads into a tmpfs that a filler file has filled but for kRoom bytes.
class FullFileSystem : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "not root, so no tmpfs can be mounted: the file-size limit and "
                            "/dev/full cases of posix_only_tests cover the failed write";
        }
        fs = std::make_unique<MountedFileSystem>(outer.file("fs"));
        if (!fs->mounted()) {
            GTEST_SKIP() << "no tmpfs (" << fs->error() << "): the file-size limit and /dev/full "
                         << "cases of posix_only_tests cover the failed write";
        }
        writeFile(filler(), std::string(static_cast<size_t>(kFileSystemSize - kRoom), 'f'));
        ASSERT_EQ(kRoom, freeBytes(dir()));
    }
    std::string dir() const { return outer.file("fs"); }
    std::string filler() const { return outer.file("fs/filler"); }

    Nginx nginx;
    TempDir outer;
    std::unique_ptr<MountedFileSystem> fs;
};

TEST_F(FullFileSystem, FailedWriteKeepsAPrefixAndARunWithSpaceCompletesIt) {
    std::string content = randomBytes(kFileSize, kFileSeed);
    writeFile(nginx.docRoot() + "/file.bin", content);
    const std::string name = dir() + "/file.bin";

    ProgramResult result = runFetchwick({nginx.url("/file.bin")}, dir());
    EXPECT_EQ(visible(progressLines(kLastPrintWhenFull, kFileSize) + writeError("file.bin")),
              visible(afterEcho(nginx, result, "/file.bin", "")));
    EXPECT_EQ("", result.err);
    EXPECT_EQ(kExitFileFailed, result.exitCode);
    EXPECT_TRUE(sameBytes(content.substr(0, kRoom), readFile(name)));
    // The resumes send the validator the first run kept.
    const std::string resume = resumeLines(name, kRoom);

    // Still full: the resume's very first write puts nothing, and the file
    // stays as it was.
    result = runFetchwick({nginx.url("/file.bin")}, dir());
    EXPECT_EQ(visible(progressLines(64 * kKiB - 256, kFileSize - kRoom) + writeError("file.bin")),
              visible(afterEcho(nginx, result, "/file.bin", resume)));
    EXPECT_EQ(kExitFileFailed, result.exitCode);
    EXPECT_TRUE(sameBytes(content.substr(0, kRoom), readFile(name)));

    ASSERT_EQ(0, unlink(filler().c_str()));
    result = runFetchwick({nginx.url("/file.bin")}, dir());
    EXPECT_EQ(visible(progressLines(kFileSize - kRoom, kFileSize - kRoom)),
              visible(afterEcho(nginx, result, "/file.bin", resume)));
    EXPECT_EQ("", result.err);
    EXPECT_EQ(kExitSuccess, result.exitCode);
    EXPECT_TRUE(sameBytes(content, readFile(name)));
}

// The space comes back while the server is still sending: a copy that went on
// after its failed write would put later blocks after a gap.
TEST_F(FullFileSystem, SpaceBackWhileTheServerSendsLeavesNoGap) {
    std::string content = randomBytes(kSlowFileSize, kFileSeed);
    writeFile(nginx.docRoot() + "/slow.bin", content);
    const std::string name = dir() + "/slow.bin";
    ProgramResult result;
    {
        RunningFetchwick run({nginx.url("/slow/slow.bin")}, dir());
        bool full = run.waitFor([&] { return freeBytes(dir()) == 0; }, 0, kFullTimeoutMs);
        ASSERT_TRUE(full) << visible(run.out().substr(0, 2000));
        ASSERT_EQ(0, unlink(filler().c_str()));
        result = run.finish();
    }
    EXPECT_EQ(visible(progressLines(kLastPrintWhenFull, kSlowFileSize) + writeError("slow.bin")),
              visible(afterEcho(nginx, result, "/slow/slow.bin", "")));
    EXPECT_EQ(kExitFileFailed, result.exitCode);
    EXPECT_TRUE(sameBytes(content.substr(0, kRoom), readFile(name)));

    const std::string resume = resumeLines(name, kRoom);
    result = runFetchwick({nginx.url("/slow.bin")}, dir());
    EXPECT_EQ(visible(progressLines(kSlowFileSize - kRoom, kSlowFileSize - kRoom)),
              visible(afterEcho(nginx, result, "/slow.bin", resume)));
    EXPECT_EQ(kExitSuccess, result.exitCode);
    EXPECT_TRUE(sameBytes(content, readFile(name)));
}

// A file system that keeps no user extended attributes (ramfs; vfat and
// exFAT are others, older tmpfs too): no validator is kept, and a cut
// download resumes as it always did, without If-Range.
TEST(FileSystemWithoutAttributes, DownloadAndResumeGoOnWithoutAValidator) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "not root, so no ramfs can be mounted";
    }
    TempDir outer;
    MountedFileSystem fs(outer.file("fs"), "ramfs");
    if (!fs.mounted()) {
        GTEST_SKIP() << "no ramfs (" << fs.error() << ")";
    }
    const std::string dir = outer.file("fs");
    const std::string why = noValidatorsIn(dir);
    if (why.empty()) {
        GTEST_SKIP() << "this system's ramfs keeps user extended attributes";
    }
    Nginx nginx;
    const std::string content = randomBytes(kFileSize, kFileSeed);
    writeFile(nginx.docRoot() + "/file.bin", content);
    const std::string name = dir + "/file.bin";
    ProgramResult result = runFetchwick({nginx.url("/file.bin")}, dir);
    EXPECT_EQ(visible(progressLines(kFileSize, kFileSize)),
              visible(afterEcho(nginx, result, "/file.bin", "")));
    EXPECT_EQ(kExitSuccess, result.exitCode);
    EXPECT_TRUE(sameBytes(content, readFile(name)));
    EXPECT_EQ("", validatorOf(name));

    ASSERT_EQ(0, truncate(name.c_str(), kRoom));
    result = runFetchwick({nginx.url("/file.bin")}, dir);
    EXPECT_EQ(visible(progressLines(kFileSize - kRoom, kFileSize - kRoom)),
              visible(afterEcho(nginx, result, "/file.bin", rangeLine(kRoom))));
    EXPECT_EQ("", result.err);
    EXPECT_EQ(kExitSuccess, result.exitCode);
    EXPECT_TRUE(sameBytes(content, readFile(name)));
}

// Two runs on one file started together, against nginx sending slowly enough
// that they overlap: one downloads, the other is refused before it sends
// anything or touches the file.
TEST(OneRunPerFile, SecondRunStartedTogetherIsRefused) {
    struct Row {
        long long existing;  // bytes of the file before the runs
        const char* note;
    };
    static const Row rows[] = {
        {0, "a fresh download"},
        {kSlowFileSize / 3, "a resume"},
    };
    Nginx nginx;
    std::string content = randomBytes(kSlowFileSize, kFileSeed);
    writeFile(nginx.docRoot() + "/slow.bin", content);
    const std::string busy = kBanner + "Error: another download is using file slow.bin\n";
    size_t logged = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir here;
        const std::string name = here.file("slow.bin");
        const std::string range = startFile(name, content, row.existing);
        ProgramResult first;
        ProgramResult second;
        {
            RunningFetchwick one({nginx.url("/slow/slow.bin")}, here.path());
            RunningFetchwick two({nginx.url("/slow/slow.bin")}, here.path());
            first = one.finish();
            second = two.finish();
        }
        ASSERT_NE(first.exitCode, second.exitCode)
            << "first:\n"
            << visible(first.out.substr(0, 1000)) << "\nsecond:\n"
            << visible(second.out.substr(0, 1000));
        const ProgramResult& winner = first.exitCode == kExitSuccess ? first : second;
        const ProgramResult& refused = first.exitCode == kExitSuccess ? second : first;
        EXPECT_EQ(kExitSuccess, winner.exitCode);
        EXPECT_TRUE(startsWith(winner.out, requestConsole(nginx, "/slow/slow.bin", range)));
        EXPECT_EQ(visible(busy), visible(refused.out));
        EXPECT_EQ("", refused.err);
        EXPECT_EQ(kExitFileFailed, refused.exitCode);
        EXPECT_TRUE(sameBytes(content, readFile(name)));
        // One request only: the refused run never connected.
        std::string log = nginx.accessLogPast(logged);
        std::string requests = log.substr(logged);
        logged = log.size();
        EXPECT_EQ(1, std::count(requests.begin(), requests.end(), '\n')) << requests;
    }
}

}  // namespace
