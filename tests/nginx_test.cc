// Downloads from Debian's nginx, started by the test on 127.0.0.1: a fresh
// file, a resume, a resume of a file already complete and of one longer than
// nginx's, a missing file, and a body nginx can only send with the chunked
// coding. The console is compared byte for byte except for the header lines
// whose values nginx chooses (the date, the ETag), which are looked up by
// name. nginx closes the connection after every answer to a request that says
// "Connection: close", as ours does: a body that ends at its length while the
// server keeps the connection open is tested against a server of our own
// (hostile_test.cc).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixed_texts.h"
#include "program.h"
#include "real_peer.h"

namespace {

// Not a multiple of the progress cadence, so the last print is at the length.
constexpr size_t kFileSize = 3 * 1024 * 1024 + 77;
constexpr size_t kPartialSize = 1234567;
constexpr size_t kTextSize = 512 * 1024;
// The random byte value that puts the rewritten word into the text: about once
// in 256 bytes.
constexpr unsigned char kRewriteMark = 0;
constexpr unsigned long long kFileSeed = 5;
constexpr unsigned long long kTextSeed = 6;

// Text of about `size` bytes made of bytes that cannot spell the rewritten
// word in any letter case (0x80 to 0xFF among them), with the word itself
// scattered through it.
std::string textToRewrite(size_t size) {
    static const std::string kFiller =
        "abcfghijkmopqrstuvwxyz ABCFGHIJKMOPQRSTUVWXYZ 0123456789 .,;:!?-_\t\n\x80\xA0\xE9\xFF";
    std::string noise = randomBytes(size, kTextSeed);
    std::string text;
    for (unsigned char pick : noise) {
        if (pick == kRewriteMark) {
            text += Nginx::kRewriteFrom;
        }
        text += kFiller[pick % kFiller.size()];
    }
    return text;
}

std::string rewritten(const std::string& text) {
    const std::string from = Nginx::kRewriteFrom;
    std::string result;
    size_t at = 0;
    for (size_t next; (next = text.find(from, at)) != std::string::npos; at = next + from.size()) {
        result += text.substr(at, next - at) + Nginx::kRewriteTo;
    }
    return result + text.substr(at);
}

class NginxPeer : public ::testing::Test {
protected:
    // The console of a direct GET of path up to the end of the request echo;
    // target is what the request line holds when it is not path itself.
    std::string sent(const std::string& path, const std::string& range = "",
                     const std::string& target = "") {
        return kBanner + "Getting " + nginx.url(path) +
               "\nOpening connection...open\nSending request:\n\n\nGET " +
               (target.empty() ? path : target) +
               " HTTP/1.1\nConnection: close\nHost: " + nginx.hostPort() + "\n" + range +
               kUserAgent + "\n";
    }
    // Runs fetchwick on path, checks the console up to the request echo and
    // splits the rest.
    Transcript fetch(const std::string& path, const std::string& range) {
        result = runFetchwick({nginx.url(path)}, work.path());
        std::string expected = sent(path, range);
        EXPECT_TRUE(startsWith(result.out, expected));
        Transcript transcript = splitTranscript(result.out, expected.size());
        EXPECT_TRUE(transcript.ok) << visible(result.out.substr(0, 2000));
        return transcript;
    }

    Nginx nginx;
    TempDir work;
    ProgramResult result;
};

TEST_F(NginxPeer, FreshDownloadIsByteIdentical) {
    std::string content = randomBytes(kFileSize, kFileSeed);
    writeFile(nginx.docRoot() + "/file.bin", content);
    Transcript transcript = fetch("/file.bin", "");

    EXPECT_EQ("HTTP/1.1 200 OK", statusLine(transcript.header));
    EXPECT_EQ(std::to_string(kFileSize), headerValue(transcript.header, "Content-Length"));
    EXPECT_TRUE(sameBytes(progressLines(kFileSize, kFileSize), withoutRates(transcript.rest)));
    EXPECT_EQ("", result.err);
    EXPECT_EQ(kExitSuccess, result.exitCode);
    EXPECT_TRUE(sameBytes(content, readFile(work.file("file.bin"))));
}

TEST_F(NginxPeer, ResumeAppendsTheRestByteIdentical) {
    std::string content = randomBytes(kFileSize, kFileSeed);
    writeFile(nginx.docRoot() + "/file.bin", content);
    writeFile(work.file("file.bin"), content.substr(0, kPartialSize));
    Transcript transcript =
        fetch("/file.bin", "Range: bytes=" + std::to_string(kPartialSize) + "-\n");

    const size_t rest = kFileSize - kPartialSize;
    EXPECT_EQ("HTTP/1.1 206 Partial Content", statusLine(transcript.header));
    EXPECT_EQ("bytes " + std::to_string(kPartialSize) + "-" + std::to_string(kFileSize - 1) + "/" +
                  std::to_string(kFileSize),
              headerValue(transcript.header, "Content-Range"));
    EXPECT_EQ(std::to_string(rest), headerValue(transcript.header, "Content-Length"));
    EXPECT_TRUE(sameBytes(progressLines(rest, rest), withoutRates(transcript.rest)));
    EXPECT_EQ("", result.err);
    EXPECT_EQ(kExitSuccess, result.exitCode);
    EXPECT_TRUE(sameBytes(content, readFile(work.file("file.bin"))));
}

// The way a retry loop uses the program: run again after a complete download,
// nginx answers 416 with "Content-Range: bytes */N", and that is a success.
TEST_F(NginxPeer, FinishedDownloadRunAgainIsASuccess) {
    std::string content = randomBytes(kFileSize, kFileSeed);
    writeFile(nginx.docRoot() + "/file.bin", content);
    fetch("/file.bin", "");
    ASSERT_EQ(kExitSuccess, result.exitCode);
    Transcript transcript = fetch("/file.bin", resumeLines(work.file("file.bin"), kFileSize));

    EXPECT_EQ("HTTP/1.1 416 Requested Range Not Satisfiable", statusLine(transcript.header));
    EXPECT_EQ("bytes */" + std::to_string(kFileSize),
              headerValue(transcript.header, "Content-Range"));
    EXPECT_EQ(visible("Nothing to resume: the file is already complete\n"),
              visible(transcript.rest));
    EXPECT_EQ("", result.err);
    EXPECT_EQ(kExitSuccess, result.exitCode);
    EXPECT_TRUE(sameBytes(content, readFile(work.file("file.bin"))));
}

TEST_F(NginxPeer, RefusalsAreReportedAndLeaveTheFileAsItWas) {
    struct Row {
        std::string path;
        size_t existing;           // bytes of the file there before the run (0: none)
        std::string status;        // nginx's status code and reason
        std::string contentRange;  // its Content-Range, "" for none
        std::string resumeReport;  // what follows the error page
        const char* note;
    };
    static const Row rows[] = {
        {"/file.bin", kFileSize + 1, "416 Requested Range Not Satisfiable",
         "bytes */" + std::to_string(kFileSize), "Could not resume transfer\n",
         "a resume of a file longer than the server's"},
        {"/missing\xE9.bin", 0, "404 Not Found", "", "", "a missing file, fresh"},
        {"/missing\xE9.bin", kPartialSize, "404 Not Found", "", "Could not resume transfer\n",
         "a missing file while resuming"},
    };
    std::string content = randomBytes(kFileSize, kFileSeed);
    writeFile(nginx.docRoot() + "/file.bin", content);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        TempDir here;
        std::string name = here.file(programFileName(row.path.substr(1)));
        std::string range;
        const std::string existing = (content + "+").substr(0, row.existing);
        if (row.existing > 0) {
            writeFile(name, existing);
            range = "Range: bytes=" + std::to_string(row.existing) + "-\n";
        }
        result = runFetchwick({nginx.url(row.path)}, here.path());
        // 0xE9 is the one byte of these paths that goes out escaped.
        std::string target = row.path;
        const size_t high = target.find('\xE9');
        if (high != std::string::npos) {
            target.replace(high, 1, "%E9");
        }
        std::string expected = sent(row.path, range, target);
        EXPECT_TRUE(startsWith(result.out, expected));
        Transcript transcript = splitTranscript(result.out, expected.size());
        ASSERT_TRUE(transcript.ok) << visible(result.out);

        EXPECT_EQ("HTTP/1.1 " + row.status, statusLine(transcript.header));
        EXPECT_EQ(row.contentRange, headerValue(transcript.header, "Content-Range"));
        EXPECT_EQ(visible("HTTP Error: " + row.status + "\n" + nginxErrorPage(row.status) +
                          row.resumeReport),
                  visible(transcript.rest));
        EXPECT_EQ("", result.err);
        EXPECT_EQ(kExitTransferFailed, result.exitCode);
        if (row.existing > 0) {
            EXPECT_TRUE(sameBytes(existing, readFile(name)));
        } else {
            EXPECT_FALSE(fileExists(name));
        }
    }
}

// A path with '@' and a space, as scoped package paths and file names have
// them, and a fragment as package indexes write one: nginx finds the file,
// saved under its own name.
TEST_F(NginxPeer, PathWithAtSignAndSpaceReachesTheFile) {
    const std::string content = randomBytes(4000, kFileSeed);
    ASSERT_EQ(0, mkdir((nginx.docRoot() + "/@scope").c_str(), 0755));
    writeFile(nginx.docRoot() + "/@scope/my file@2.txt", content);
    const std::string path = "/@scope/my file@2.txt";
    const size_t loggedBefore = nginx.accessLog().size();
    result = runFetchwick({nginx.url(path + "#sha256=00ff")}, work.path());
    const std::string expected = sent(path, "", "/@scope/my%20file@2.txt");
    EXPECT_TRUE(startsWith(result.out, expected));
    Transcript transcript = splitTranscript(result.out, expected.size());
    EXPECT_TRUE(transcript.ok) << visible(result.out);

    EXPECT_EQ("HTTP/1.1 200 OK", statusLine(transcript.header));
    EXPECT_EQ("4000", headerValue(transcript.header, "Content-Length"));
    EXPECT_TRUE(sameBytes(progressLines(4000, 4000), withoutRates(transcript.rest)));
    EXPECT_EQ("", result.err);
    EXPECT_EQ(kExitSuccess, result.exitCode);
    EXPECT_TRUE(sameBytes(content, readFile(work.file("my file@2.txt"))));
    const std::string logged = "\"GET /@scope/my%20file@2.txt HTTP/1.1\" 200";
    const std::string log = nginx.accessLogPast(loggedBefore);
    EXPECT_NE(std::string::npos, log.find(logged)) << log;
}

TEST_F(NginxPeer, ChunkedBodyIsDecodedToWhatNginxRewrote) {
    std::string text = textToRewrite(kTextSize);
    std::string expected = rewritten(text);
    ASSERT_NE(text.size(), expected.size());
    writeFile(nginx.docRoot() + "/page.txt", text);
    Transcript transcript = fetch("/rewritten/page.txt", "");

    EXPECT_EQ("HTTP/1.1 200 OK", statusLine(transcript.header));
    EXPECT_EQ("chunked", headerValue(transcript.header, "Transfer-Encoding"));
    EXPECT_EQ("", headerValue(transcript.header, "Content-Length"));
    EXPECT_TRUE(sameBytes(progressLines(static_cast<long long>(expected.size()), 0),
                          withoutRates(transcript.rest)));
    EXPECT_EQ("", result.err);
    EXPECT_EQ(kExitSuccess, result.exitCode);
    EXPECT_TRUE(sameBytes(expected, readFile(work.file("page.txt"))));
}

}  // namespace
