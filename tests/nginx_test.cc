// Downloads from Debian's nginx, started by the test on 127.0.0.1: a fresh
// file, a resume, a resume of a file already complete, a missing file, and a
// body nginx can only send with the chunked coding. The console is compared
// byte for byte except for the header lines whose values nginx chooses (the
// date, the ETag), which are looked up by name.
#include <gtest/gtest.h>

#include "program.h"
#include "real_peer.h"

namespace {

const std::string kBanner = "Fetchwick v0.13\n\n";
const std::string kUserAgent = "User-agent: Fetchwick/0.13 (OS/2)\n";
// Not a multiple of the progress cadence, so the last print is at the length.
constexpr size_t kFileSize = 3 * 1024 * 1024 + 77;
constexpr size_t kPartialSize = 1234567;
constexpr size_t kTextSize = 512 * 1024;
// The random byte value that puts the rewritten word into the text: about once
// in 256 bytes.
constexpr unsigned char kRewriteMark = 0;
constexpr unsigned long long kFileSeed = 5;
constexpr unsigned long long kTextSeed = 6;

// nginx's own error page for a status, as fetchwick prints it after the
// "HTTP Error: " line (nginx ends each line with CR LF).
std::string errorPage(const std::string& status) {
    return "<html>\n<head><title>" + status + "</title></head>\n<body>\n<center><h1>" + status +
           "</h1></center>\n<hr><center>nginx</center>\n</body>\n</html>\n";
}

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
    // The console of a direct GET of path up to the end of the request echo.
    std::string sent(const std::string& path, const std::string& range = "") {
        return kBanner + "Getting " + nginx.url(path) +
               "\nOpening connection...open\nSending request:\n\n\nGET " + path +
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
    EXPECT_EQ(0, result.exitCode);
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
    EXPECT_EQ(0, result.exitCode);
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
        {"/file.bin", kFileSize, "416 Requested Range Not Satisfiable",
         "bytes */" + std::to_string(kFileSize), "Could not resume transfer\n",
         "a resume of a complete file"},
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
        if (row.existing > 0) {
            writeFile(name, content.substr(0, row.existing));
            range = "Range: bytes=" + std::to_string(row.existing) + "-\n";
        }
        result = runFetchwick({nginx.url(row.path)}, here.path());
        std::string expected = sent(row.path, range);
        EXPECT_TRUE(startsWith(result.out, expected));
        Transcript transcript = splitTranscript(result.out, expected.size());
        ASSERT_TRUE(transcript.ok) << visible(result.out);

        EXPECT_EQ("HTTP/1.1 " + row.status, statusLine(transcript.header));
        EXPECT_EQ(row.contentRange, headerValue(transcript.header, "Content-Range"));
        EXPECT_EQ(
            visible("HTTP Error: " + row.status + "\n" + errorPage(row.status) + row.resumeReport),
            visible(transcript.rest));
        EXPECT_EQ("", result.err);
        EXPECT_EQ(1, result.exitCode);
        if (row.existing > 0) {
            EXPECT_TRUE(sameBytes(content.substr(0, row.existing), readFile(name)));
        } else {
            EXPECT_FALSE(fileExists(name));
        }
    }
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
    EXPECT_EQ(0, result.exitCode);
    EXPECT_TRUE(sameBytes(expected, readFile(work.file("page.txt"))));
}

}  // namespace
