// URL parsing, text forms and host resolution. Hosts are dotted-decimal
// addresses or names that cannot resolve anywhere (under .invalid, or words
// the parse rules force, such as "http"), so no test depends on a name server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "console.h"
#include "net/url.h"
#include "platform/socket.h"

namespace {

std::string text(const Estring& value) {
    return value.text;
}

struct ParseCase {
    const char* text;
    const char* scheme;
    const char* userInfo;
    const char* host;
    int32_t port;
    const char* path;
    const char* toText;  // null: the text given
    const char* note;
};

const ParseCase kParseCases[] = {
    {"http://127.0.0.1/dir/file.zip", "http", "", "127.0.0.1", 80, "/dir/file.zip", nullptr,
     "every piece"},
    {"HTTP://127.0.0.1/x", "HTTP", "", "127.0.0.1", 80, "/x", nullptr, "upper-case scheme kept"},
    {"HtTp://127.0.0.1/x", "HtTp", "", "127.0.0.1", 80, "/x", nullptr, "mixed-case scheme kept"},
    {"127.0.0.1/x", "http", "", "127.0.0.1", 80, "/x", "http://127.0.0.1/x", "no scheme"},
    {"127.0.0.1", "http", "", "127.0.0.1", 80, "", "http://127.0.0.1", "host alone"},
    {"127.0.0.1:8080/x", "http", "", "127.0.0.1", 8080, "/x", "http://127.0.0.1:8080/x", "port"},
    {"127.0.0.1:80/x", "http", "", "127.0.0.1", 80, "/x", "http://127.0.0.1/x",
     "port 80 leaves the text"},
    {"127.0.0.1:/x", "http", "", "127.0.0.1", 80, "/x", "http://127.0.0.1/x",
     "an empty port is the default one"},
    {"127.0.0.1:65535/x", "http", "", "127.0.0.1", 65535, "/x", "http://127.0.0.1:65535/x",
     "the highest port"},
    {"127.0.0.1:0/x", "http", "", "127.0.0.1", 0, "/x", "http://127.0.0.1:0/x", "port 0"},
    {"127.0.0.1:000000000000000000000081/x", "http", "", "127.0.0.1", 81, "/x",
     "http://127.0.0.1:81/x", "leading zeros, more digits than any integer holds"},
    // A port that is none: not all digits, or above 65535.
    {"127.0.0.1:abc/x", "http", "", "127.0.0.1", -1, "/x", "http://127.0.0.1:-1/x", "no digits"},
    {"127.0.0.1: 81/x", "http", "", "127.0.0.1", -1, "/x", "http://127.0.0.1:-1/x",
     "white space before the digits"},
    {"127.0.0.1:+81/x", "http", "", "127.0.0.1", -1, "/x", "http://127.0.0.1:-1/x", "a plus sign"},
    {"127.0.0.1:81x/x", "http", "", "127.0.0.1", -1, "/x", "http://127.0.0.1:-1/x",
     "text after the digits"},
    {"127.0.0.1:81 /x", "http", "", "127.0.0.1", -1, "/x", "http://127.0.0.1:-1/x",
     "a space after the digits"},
    {"127.0.0.1:-1/x", "http", "", "127.0.0.1", -1, "/x", "http://127.0.0.1:-1/x", "negative"},
    {"127.0.0.1:1:2/x", "http", "", "127.0.0.1", -1, "/x", "http://127.0.0.1:-1/x", "second colon"},
    {"127.0.0.1:65536/x", "http", "", "127.0.0.1", -1, "/x", "http://127.0.0.1:-1/x",
     "one above the highest port"},
    {"127.0.0.1:83949/x", "http", "", "127.0.0.1", -1, "/x", "http://127.0.0.1:-1/x",
     "65536 + 18413 goes nowhere, not to 18413"},
    {"127.0.0.1:4294985709/x", "http", "", "127.0.0.1", -1, "/x", "http://127.0.0.1:-1/x",
     "2^32 + 18413 does not wrap"},
    {"127.0.0.1:99999999999999999999/x", "http", "", "127.0.0.1", -1, "/x", "http://127.0.0.1:-1/x",
     "twenty digits"},
    {"127.0.0.1:8\xB9/x", "http", "", "127.0.0.1", -1, "/x", "http://127.0.0.1:-1/x",
     "byte 0xB9 is no digit"},
    {"ftp://127.0.0.1", "ftp", "", "127.0.0.1", 80, "", nullptr, "other scheme word"},
    {"https://127.0.0.1/x", "https", "", "127.0.0.1", 443, "/x", nullptr, "https: port 443"},
    {"https://127.0.0.1:443/x", "https", "", "127.0.0.1", 443, "/x", "https://127.0.0.1/x",
     "port 443 of https leaves the text"},
    {"https://127.0.0.1:80/x", "https", "", "127.0.0.1", 80, "/x", nullptr,
     "port 80 of https stays in the text"},
    {"HtTpS://u:p@127.0.0.1?q", "HtTpS", "u:p", "127.0.0.1", 443, "/?q", "HtTpS://u:p@127.0.0.1/?q",
     "the https word in any letter case"},
    {"http://127.0.0.1:443/x", "http", "", "127.0.0.1", 443, "/x", nullptr,
     "port 443 of http stays in the text"},
    {"httpss://127.0.0.1/x", "httpss", "", "127.0.0.1", 80, "/x", nullptr,
     "a longer word is another scheme"},
    {"://127.0.0.1/x", "", "", "127.0.0.1", 80, "/x", nullptr, "empty scheme word"},
    {"http:/127.0.0.1/x", "http", "", "http", 80, "/127.0.0.1/x", "http://http/127.0.0.1/x",
     "one slash: no scheme, an empty port"},
    {"web2://127.0.0.1/x", "http", "", "web2", 80, "//127.0.0.1/x", "http://web2//127.0.0.1/x",
     "digit in the scheme word"},
    {"x.invalid://127.0.0.1/x", "http", "", "x.invalid", 80, "//127.0.0.1/x",
     "http://x.invalid//127.0.0.1/x", "dot in the scheme word"},
    {"sch\xE9me://127.0.0.1/x", "http", "", "sch\xE9me", 80, "//127.0.0.1/x",
     "http://sch\xE9me//127.0.0.1/x", "byte 0xE9 is no letter"},
    {"http://user:secret@127.0.0.1/x", "http", "user:secret", "127.0.0.1", 80, "/x", nullptr,
     "user and password"},
    {"http://user@127.0.0.1/x", "http", "user", "127.0.0.1", 80, "/x", nullptr, "user alone"},
    {"user:secret@127.0.0.1/x", "http", "user:secret", "127.0.0.1", 80, "/x",
     "http://user:secret@127.0.0.1/x", "user-info without scheme"},
    {"http://a@b@127.0.0.1/x", "http", "a@b", "127.0.0.1", 80, "/x", nullptr,
     "the last @ ends user-info"},
    {"http://127.0.0.1/x@y.invalid", "http", "", "127.0.0.1", 80, "/x@y.invalid", nullptr,
     "@ in the path stays in the path"},
    {"http://127.0.0.1/pub/@other.invalid/file", "http", "", "127.0.0.1", 80,
     "/pub/@other.invalid/file", nullptr, "@ at the start of a path segment"},
    {"http://alice:secret@127.0.0.1/pub/@evil.invalid/x", "http", "alice:secret", "127.0.0.1", 80,
     "/pub/@evil.invalid/x", nullptr, "credentials stay with the host before the path"},
    {"127.0.0.1/a@b.invalid", "http", "", "127.0.0.1", 80, "/a@b.invalid",
     "http://127.0.0.1/a@b.invalid", "@ in the path without a scheme"},
    {"http://127.0.0.1/p?u=a@b.invalid", "http", "", "127.0.0.1", 80, "/p?u=a@b.invalid", nullptr,
     "@ in a query after a path"},
    {"http://127.0.0.1?q=1", "http", "", "127.0.0.1", 80, "/?q=1", "http://127.0.0.1/?q=1",
     "a query without a path ends the host and asks for /"},
    {"http://127.0.0.1?u=a@b.invalid", "http", "", "127.0.0.1", 80, "/?u=a@b.invalid",
     "http://127.0.0.1/?u=a@b.invalid", "@ in a query without a path"},
    {"http://u@127.0.0.1?u=a@b.invalid", "http", "u", "127.0.0.1", 80, "/?u=a@b.invalid",
     "http://u@127.0.0.1/?u=a@b.invalid", "user-info, then @ in a query"},
    {"127.0.0.1:8080?q=a@b", "http", "", "127.0.0.1", 8080, "/?q=a@b",
     "http://127.0.0.1:8080/?q=a@b", "a query ends the port's digits"},
    {"http://127.0.0.1:8080?x/y:9", "http", "", "127.0.0.1", 8080, "/?x/y:9",
     "http://127.0.0.1:8080/?x/y:9", "'/' and ':' in that query stay in it"},
    {"http://127.0.0.1?", "http", "", "127.0.0.1", 80, "/?", "http://127.0.0.1/?",
     "an empty query"},
    {"http://127.0.0.1:81?q#f?g", "http", "", "127.0.0.1", 81, "/?q", "http://127.0.0.1:81/?q",
     "the fragment after the query dropped"},
    {"?q=1", "http", "", "", 80, "/?q=1", "http:///?q=1", "a query alone"},
    {"http://127.0.0.1/f.zip#sha256=00ff", "http", "", "127.0.0.1", 80, "/f.zip",
     "http://127.0.0.1/f.zip", "fragment dropped"},
    {"http://127.0.0.1:8080#x", "http", "", "127.0.0.1", 8080, "", "http://127.0.0.1:8080",
     "fragment right after the port"},
    {"http://127.0.0.1#@evil.invalid/x", "http", "", "127.0.0.1", 80, "", "http://127.0.0.1",
     "@ and / in a fragment count for nothing"},
    {"http://u:p@127.0.0.1/x?q#a#b@c", "http", "u:p", "127.0.0.1", 80, "/x?q",
     "http://u:p@127.0.0.1/x?q", "from the first #"},
    {"#http://127.0.0.1/x", "http", "", "", 80, "", "http://", "nothing before the #"},
    {"http://us%40r:p%2Fw%3Fx%23y%25z@127.0.0.1/x", "http", "us%40r:p%2Fw%3Fx%23y%25z", "127.0.0.1",
     80, "/x", nullptr, "escapes stay as typed in the user-info"},
    {"http://127.0.0.1/a b\t%zz", "http", "", "127.0.0.1", 80, "/a b\t%zz", nullptr,
     "the path is not escaped by the parse"},
    {"http://127.0.0.1?q=a:8", "http", "", "127.0.0.1", 80, "/?q=a:8", "http://127.0.0.1/?q=a:8",
     "a colon in a query without a path is no port"},
    {"@127.0.0.1", "http", "", "127.0.0.1", 80, "", "http://127.0.0.1", "empty user-info"},
    {"/x", "http", "", "", 80, "/x", "http:///x", "path alone"},
    {"", "http", "", "", 80, "", "http://", "empty text"},
    {"http://us\xE9r:p\xE4ss@127.0.0.1/d\xFCr?\xFF", "http", "us\xE9r:p\xE4ss", "127.0.0.1", 80,
     "/d\xFCr?\xFF", nullptr, "bytes 0x80-0xFF in user-info and path"},
    {"h\xF6st.invalid:81/x", "http", "", "h\xF6st.invalid", 81, "/x", "http://h\xF6st.invalid:81/x",
     "byte 0xF6 in the host"},
};

TEST(URL, ParsesEveryFormOfTheText) {
    for (const ParseCase& row : kParseCases) {
        SCOPED_TRACE(row.note);
        SCOPED_TRACE(visible(row.text));
        Capture console({STDOUT_FILENO});
        URL url(row.text);
        const std::string printed = console.text();
        EXPECT_EQ(visible(text(url.scheme)), visible(row.scheme));
        EXPECT_EQ(visible(text(URL::schemeOf(row.text))), visible(row.scheme));
        EXPECT_EQ(visible(text(url.userInfo)), visible(row.userInfo));
        EXPECT_EQ(visible(text(url.host)), visible(row.host));
        EXPECT_EQ(url.port, row.port);
        EXPECT_EQ(visible(text(url.path)), visible(row.path));
        EXPECT_EQ(visible(text(url.toText())), visible(row.toText ? row.toText : row.text));
        // Whatever the host, the resolution's outcome and its message agree;
        // a port that is none resolves nothing.
        const bool looked = url.port != URL::kInvalidPort;
        EXPECT_EQ(visible(printed),
                  visible(!url.resolveFailed || !looked ? "" : "Error resolving host\n"));
        EXPECT_EQ(url.socketError, 0);
        EXPECT_TRUE(looked || url.resolveFailed);
        EXPECT_EQ(looked, URL::hasValidPort(row.text));
    }
}

struct FormCase {
    const char* text;
    const char* display;  // toDisplayText
    const char* target;   // toTargetText
    const char* note;
};

const FormCase kFormCases[] = {
    {"http://user:secret@127.0.0.1/x", "http://user:******@127.0.0.1/x", "http://127.0.0.1/x",
     "one asterisk per password character"},
    {"http://user@127.0.0.1/x", "http://user@127.0.0.1/x", "http://127.0.0.1/x", "no password"},
    {"http://user:@127.0.0.1/x", "http://user:@127.0.0.1/x", "http://127.0.0.1/x",
     "user-info ends in its colon"},
    {"http://user:pa:ss@127.0.0.1/x", "http://user:*****@127.0.0.1/x", "http://127.0.0.1/x",
     "a colon in the password is hidden too"},
    {"http://:pw@127.0.0.1/x", "http://:**@127.0.0.1/x", "http://127.0.0.1/x", "no user name"},
    {"http://a@b:c@127.0.0.1/x", "http://a@b:*@127.0.0.1/x", "http://127.0.0.1/x",
     "@ before the colon"},
    {"HTTP://us\xE9r:p\xE4ss\xFF@127.0.0.1:8080/d\xFCr",
     "HTTP://us\xE9r:*****@127.0.0.1:8080/d\xFCr", "HTTP://127.0.0.1:8080/d\xFCr",
     "bytes 0x80-0xFF count as one character each"},
    {"127.0.0.1:8080/x", "http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x", "no user-info"},
    {"http://u:pw@[::1]:81/x", "http://u:**@[::1]:81/x", "http://[::1]:81/x",
     "an IPv6 host keeps its brackets"},
    {"http://us%40r:p%2Fw%23@127.0.0.1/x#f", "http://us%40r:********@127.0.0.1/x",
     "http://127.0.0.1/x", "escapes shown as typed, one asterisk per typed character"},
};

TEST(URL, DisplayTextHidesThePasswordAndTargetTextDropsUserInfo) {
    for (const FormCase& row : kFormCases) {
        SCOPED_TRACE(row.note);
        URL url(row.text);
        const Estring display = url.toDisplayText();
        EXPECT_EQ(visible(text(display)), visible(row.display));
        EXPECT_EQ(display.length(), url.toText().length());
        EXPECT_EQ(visible(text(url.toTargetText())), visible(row.target));
    }
}

TEST(URL, CredentialsDecodeThePercentEscapesOfTheUserInfo) {
    static const struct {
        const char* text;
        const char* credentials;
        const char* note;
    } kRows[] = {
        {"http://user:p%2Fw%3Fx%23y%25z@127.0.0.1/x", "user:p/w?x#y%z", "'/', '?', '#', '%'"},
        {"http://a%40b:%2f%3f%2523@127.0.0.1/x", "a@b:/?%23", "lower-case digits; decoded once"},
        {"http://u:%E9%c3%A9%FF@127.0.0.1/x", "u:\xE9\xC3\xA9\xFF", "bytes from 0x80"},
        {"http://u:%%41%4%4g%g4%@127.0.0.1/x", "u:%A%4%4g%g4%", "a '%' without two digits stays"},
        {"http://u:a%00b%0A@127.0.0.1/x", "u:a%00b\n", "%00 stays: a text holds no NUL"},
        {"http://u:p\xE9@127.0.0.1/x", "u:p\xE9", "no escape"},
        {"http://127.0.0.1/x%41", "", "no user-info, nothing to decode"},
        {"http://bob@127.0.0.1/x", "bob:", "a user name alone: an empty password"},
        {"http://b%3Ab@127.0.0.1/x", "b:b:", "an escaped ':' is part of the user name"},
        {"http://bob:@127.0.0.1/x", "bob:", "an empty password typed"},
        {"http://:@127.0.0.1/x", ":", "a ':' alone"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.note);
        URL url(row.text);
        EXPECT_EQ(visible(text(url.credentials())), visible(row.credentials));
    }
}

// The host's rule, and that of a path and its query, which also escapes the
// characters RFC 3986 leaves out of URIs.
TEST(URL, EscapesForRequestWriteBytesAsUpperCaseHexByTheRuleOfThePiece) {
    static const struct {
        const char* text;
        const char* host;  // escapeForRequest
        const char* path;  // escapePathForRequest
        const char* note;
    } kRows[] = {
        {"/a b", "/a%20b", "/a%20b", "space"},
        {"\x01\t\n\r\x1F \x7F\x80\xE9\xFF", "%01%09%0A%0D%1F%20%7F%80%E9%FF",
         "%01%09%0A%0D%1F%20%7F%80%E9%FF", "each byte of both ranges, upper-case hex"},
        {"\"<>[\\]^`{|}", "\"<>[\\]^`{|}", "%22%3C%3E%5B%5C%5D%5E%60%7B%7C%7D",
         "what URIs leave out: escaped in a path only"},
        {"/a b[1]\xE9", "/a%20b[1]%E9", "/a%20b%5B1%5D%E9", "both kinds together"},
        {"!#$%25&'()*+,-./09:;=?@AZ_az~", "!#$%25&'()*+,-./09:;=?@AZ_az~",
         "!#$%25&'()*+,-./09:;=?@AZ_az~", "every other byte stays, 0x21 and 0x7E included"},
        {"/%41%7e%5B%00", "/%41%7e%5B%00", "/%41%7e%5B%00", "escapes typed by the user stay"},
        {"/%zz%4%g1%%41%", "/%25zz%254%25g1%25%41%25", "/%25zz%254%25g1%25%41%25",
         "a '%' without two hex digits after it goes out as %25"},
        {"", "", "", "empty"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.note);
        EXPECT_EQ(visible(text(URL::escapeForRequest(row.text))), visible(row.host));
        EXPECT_EQ(visible(text(URL::escapePathForRequest(row.text))), visible(row.path));
    }
}

TEST(URL, LongTextsAreEscapedAndDecodedWhole) {
    // Across the pieces in which the result is gathered.
    std::string spaces(1000, ' ');
    std::string escapedSpaces;
    std::string escapes;
    for (int i = 0; i < 1000; ++i) {
        escapedSpaces += "%20";
        escapes += i % 2 == 0 ? "%41" : "%e9";
    }
    EXPECT_EQ(text(URL::escapeForRequest(spaces.c_str())), escapedSpaces);
    std::string decoded;
    for (int i = 0; i < 1000; ++i) {
        decoded += i % 2 == 0 ? "A" : "\xE9";
    }
    URL url(("http://" + escapes + ":@127.0.0.1/x").c_str());
    EXPECT_EQ(text(url.credentials()), decoded + ":");
}

struct AddressCase {
    const char* host;
    int32_t family;
    uint8_t bytes[16];
};

const AddressCase kAddressCases[] = {
    {"127.0.0.1", platform::AF_INET, {127, 0, 0, 1}},
    {"10.1.2.3", platform::AF_INET, {10, 1, 2, 3}},
    {"0.0.0.0", platform::AF_INET, {0, 0, 0, 0}},
    {"192.168.200.254", platform::AF_INET, {192, 168, 200, 254}},
    {"255.255.255.254", platform::AF_INET, {255, 255, 255, 254}},
    {"255.255.255.255", platform::AF_INET, {255, 255, 255, 255}},
    {"[::1]", platform::AF_INET6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    {"[2001:DB8::a:1]",
     platform::AF_INET6,
     {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0, 1}},
    {"[::ffff:127.0.0.1]",
     platform::AF_INET6,
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1}},
};

// Whether a URL text asks for TLS, told without a resolution, as a build
// without TLS must tell it before anything goes out.
TEST(URL, SchemeOfTheTextChoosesTls) {
    static const struct {
        const char* text;
        const char* scheme;
        bool tls;
    } kRows[] = {
        {"https://host.invalid/x", "https", true},   {"HTTPS://host.invalid/x", "HTTPS", true},
        {"hTTps://u:p@host.invalid", "hTTps", true}, {"http://host.invalid/x", "http", false},
        {"host.invalid/x", "http", false},           {"https:/host.invalid/x", "http", false},
        {"#https://host.invalid/x", "http", false},  {"ftp://host.invalid/x", "ftp", false},
        {"https2://host.invalid/x", "http", false},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.text);
        Capture console({STDOUT_FILENO});
        const Estring scheme = URL::schemeOf(row.text);
        EXPECT_EQ(visible(text(scheme)), visible(row.scheme));
        EXPECT_EQ(URL::isTlsScheme(scheme), row.tls);
        EXPECT_EQ("", console.text()) << "nothing resolved, nothing printed";
    }
}

TEST(URL, NumericHostGivesOneAddressInNetworkOrder) {
    for (const AddressCase& row : kAddressCases) {
        SCOPED_TRACE(row.host);
        Capture console({STDOUT_FILENO});
        URL url(Estring("http://") + row.host + ":81/x");
        EXPECT_EQ(console.text(), "");
        EXPECT_FALSE(url.resolveFailed);
        ASSERT_EQ(url.addressCount, 1);
        EXPECT_EQ(url.addresses[0].family, row.family);
        const int size = row.family == platform::AF_INET ? 4 : 16;
        for (int i = 0; i < size; ++i) {
            EXPECT_EQ(url.addresses[0].bytes[i], row.bytes[i]) << "byte " << i;
        }
    }
}

struct BracketCase {
    const char* text;
    const char* userInfo;
    const char* host;
    int32_t port;
    const char* path;
    const char* toText;  // null: the text given
    bool valid;          // hasValidHost
    bool resolved;
    const char* note;
};

const BracketCase kBracketCases[] = {
    {"http://[::1]:8080/x", "", "[::1]", 8080, "/x", nullptr, true, true, "with a port"},
    {"http://[::1]/x", "", "[::1]", 80, "/x", nullptr, true, true, "without a port"},
    {"[2001:db8::1]", "", "[2001:db8::1]", 80, "", "http://[2001:db8::1]", true, true,
     "the address alone"},
    {"http://[::1]:81?q", "", "[::1]", 81, "/?q", "http://[::1]:81/?q", true, true,
     "a query after the port"},
    {"http://u:pw@[::1]:81/x", "u:pw", "[::1]", 81, "/x", nullptr, true, true,
     "user-info before the brackets"},
    {"http://[::1]@[::2]/x", "[::1]", "[::2]", 80, "/x", nullptr, true, true,
     "brackets in the user-info are its own"},
    {"http://[fe80::1%251]:81/x", "", "[fe80::1%251]", 81, "/x", nullptr, true, true,
     "a zone, its '%' escaped"},
    {"http://[::1%25lo]:81/x", "", "[::1%25lo]", 81, "/x", nullptr, true, true,
     "a zone on an address without a scope"},
    {"http://[fe80::1%25no-such-interface]/x", "", "[fe80::1%25no-such-interface]", 80, "/x",
     nullptr, true, false, "a zone that names no interface"},
    {"http://[::1]:80/x", "", "[::1]", 80, "/x", "http://[::1]/x", true, true,
     "port 80 leaves the text"},
    {"http://[no:such::address]/x", "", "[no:such::address]", 80, "/x", nullptr, true, false,
     "garbage inside"},
    {"http://[127.0.0.1]/x", "", "[127.0.0.1]", 80, "/x", nullptr, true, false,
     "an IPv4 address is no IPv6 one"},
    {"http://[]/x", "", "[]", 80, "/x", nullptr, true, false, "nothing inside"},
    {"http://[::1:8080/x", "", "[::1:8080", 80, "/x", nullptr, false, false, "no ']'"},
    {"http://u@[::1/x", "u", "[::1", 80, "/x", nullptr, false, false, "user-info, then no ']'"},
    {"http://[::1]x:81/x", "", "[::1]x:81", 80, "/x", nullptr, false, false,
     "something after the ']'"},
    {"http://[::1]]/x", "", "[::1]]", 80, "/x", nullptr, false, false, "a second ']'"},
    {"http://a[::1]:81/x", "", "a[", URL::kInvalidPort, "/x", "http://a[:-1/x", true, false,
     "a '[' after the host's start is no bracket: the first ':' starts a port that is none"},
};

TEST(URL, BracketsHoldAnIpv6AddressAndTheirPortFollowsTheBracket) {
    for (const BracketCase& row : kBracketCases) {
        SCOPED_TRACE(row.note);
        SCOPED_TRACE(row.text);
        EXPECT_EQ(URL::hasValidHost(row.text), row.valid);
        Capture console({STDOUT_FILENO});
        URL url(row.text);
        const std::string printed = console.text();
        EXPECT_EQ(visible(text(url.userInfo)), visible(row.userInfo));
        EXPECT_EQ(visible(text(url.host)), visible(row.host));
        EXPECT_EQ(url.port, row.port);
        EXPECT_EQ(visible(text(url.path)), visible(row.path));
        EXPECT_EQ(visible(text(url.toText())), visible(row.toText ? row.toText : row.text));
        EXPECT_EQ(url.resolveFailed, !row.resolved);
        // A host that is no URL's, or a port that is none, is never looked
        // up, so nothing is printed.
        EXPECT_EQ(visible(printed),
                  visible(row.resolved || !row.valid || row.port == URL::kInvalidPort
                              ? ""
                              : "Error resolving host\n"));
    }
}

// The TLS name also loses a trailing dot, which the lookup keeps.
TEST(URL, HostNameIsTheHostWithoutItsBrackets) {
    static const struct {
        const char* text;
        const char* name;
        const char* tlsName;
    } kRows[] = {
        {"http://[::1]:81/x", "::1", "::1"},
        {"https://[2001:db8::1]/x", "2001:db8::1", "2001:db8::1"},
        {"http://127.0.0.1:81/x", "127.0.0.1", "127.0.0.1"},
        {"http://name.invalid/x", "name.invalid", "name.invalid"},
        {"https://name.invalid./x", "name.invalid.", "name.invalid"},
        {"https://name.invalid..:8/x", "name.invalid..", "name.invalid."},
        {"https://./x", ".", "."},
        {"https://h\xe9.:8/x", "h\xe9.", "h\xe9"},
        {"https://[fe80::1%25eth0]:8/x", "fe80::1%25eth0", "fe80::1"},
        {"https://[::1.]/x", "::1.", "::1."},
        {"http://[]/x", "", ""},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.text);
        Capture console({STDOUT_FILENO});
        const URL url(row.text, URL::Lookup::kNever);
        EXPECT_EQ(visible(text(url.hostName())), visible(row.name));
        EXPECT_EQ(visible(text(url.tlsServerName())), visible(row.tlsName));
    }
}

// The host is replaced where parsing finds it; the scheme, the user-info
// (an '@' or ':' in it included), the port, the path, the query and the
// fragment stay byte for byte.
TEST(URL, WithHostReplacesTheHostAlone) {
    static const struct {
        const char* text;
        const char* result;
    } kRows[] = {
        {"http://h\xC3\xA9/x", "http://NEW/x"},
        {"h\xC3\xA9", "NEW"},
        {"h\xC3\xA9:81/x?h\xC3\xA9", "NEW:81/x?h\xC3\xA9"},
        {"HTTPS://u:p@ss@h\xC3\xA9:8?q#h\xC3\xA9@x", "HTTPS://u:p@ss@NEW:8?q#h\xC3\xA9@x"},
        {"http://a#b@h\xC3\xA9/", "http://NEW#b@h\xC3\xA9/"},
        {"http://u@/x", "http://u@NEW/x"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(visible(row.result), visible(text(URL::withHost(row.text, "NEW"))));
    }
}

// A zone names the interface of an address that needs one, and is left out
// of every request; the text forms that the user sees keep it.
TEST(URL, TheZoneChoosesTheInterfaceAndStaysOutOfRequests) {
    static const struct {
        const char* text;
        const char* requestHost;
        const char* targetText;
        uint32_t scopeId;  // of the address it resolves to
    } kRows[] = {
        {"http://[fe80::1%251]:81/x", "[fe80::1]", "http://[fe80::1]:81/x", 1},
        {"http://u:p@[fe80::1%1]/x", "[fe80::1]", "http://[fe80::1]/x", 1},
        {"http://[ff02::1%251]/x", "[ff02::1]", "http://[ff02::1]/x", 1},
        {"http://[2001:db8::1%251]/x", "[2001:db8::1]", "http://[2001:db8::1]/x", 0},
        {"http://[::1%25lo]/x", "[::1]", "http://[::1]/x", 0},
        {"http://[::1]@[::2%251]/x", "[::2]", "http://[::2]/x", 0},
        {"http://[::1]:81/x", "[::1]", "http://[::1]:81/x", 0},
        {"http://127.0.0.1:81/x?a%25b", "127.0.0.1", "http://127.0.0.1:81/x?a%25b", 0},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.text);
        Capture console({STDOUT_FILENO});
        URL url(row.text);
        EXPECT_EQ(visible(text(url.requestHost())), visible(row.requestHost));
        EXPECT_EQ(visible(text(url.toTargetText())), visible(row.targetText));
        EXPECT_EQ(visible(text(url.toText())), visible(row.text));
        EXPECT_EQ("", console.text());
        ASSERT_EQ(1, url.addressCount);
        EXPECT_EQ(row.scopeId, url.addresses[0].scopeId);
    }
}

TEST(URL, UnresolvableHostPrintsOneLineAndSetsResolveFailed) {
    Capture console({STDOUT_FILENO});
    URL url("http://user:pw@no-such-host.invalid:8080/x");
    EXPECT_EQ(visible(console.text()), visible("Error resolving host\n"));
    EXPECT_TRUE(url.resolveFailed);
    // The pieces stay usable.
    EXPECT_EQ(text(url.host), "no-such-host.invalid");
    EXPECT_EQ(text(url.toText()), "http://user:pw@no-such-host.invalid:8080/x");
}

// A proxy's host is looked up, a tunnel's target is not: the proxy does that.
TEST(URL, WithoutLookupNothingIsResolvedOrPrinted) {
    Capture console({STDOUT_FILENO});
    URL url("https://user:pw@no-such-host.invalid:8443/x", URL::Lookup::kNever);
    EXPECT_EQ(visible(console.text()), "");
    EXPECT_FALSE(url.resolveFailed);
    EXPECT_EQ(text(url.host), "no-such-host.invalid");
    EXPECT_EQ(text(url.scheme), "https");
    EXPECT_EQ(url.port, 8443);
}

TEST(URL, ConnectionPortIsThePortOrTheSchemesDefault) {
    struct Row {
        const char* text;
        uint16_t port;
    };
    static const Row rows[] = {
        {"http://127.0.0.1/x", 80},
        {"http://127.0.0.1:8443/x", 8443},
        {"https://127.0.0.1/x", 443},
        {"http://127.0.0.1:65535/x", 65535},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        URL url(row.text);
        EXPECT_EQ(url.connectionPort(), row.port);
    }
}

}  // namespace
