#include "driver/redirect.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Redirect, StatusesThatRedirect) {
    for (const char* code : {"301", "302", "303", "307", "308"}) {
        EXPECT_TRUE(isRedirectStatus(code)) << code;
    }
    for (const char* code : {"300", "304", "305", "306", "200", "3010", "30", ""}) {
        EXPECT_FALSE(isRedirectStatus(code)) << code;
    }
}

TEST(Redirect, OriginIsSchemeHostAndPort) {
    struct Row {
        const char* left;
        const char* right;
        bool same;
    };
    const Row rows[] = {
        {"http://h/a", "http://h/b?q", true},
        {"http://h/a", "HTTP://H:80/b", true},
        {"h/a", "http://h/b", true},
        {"http://u:p@h/a", "http://h/", true},
        {"https://h/", "https://h:443/x", true},
        {"http://h/", "http://h:8080/", false},
        {"http://h:8080/", "http://h:8081/", false},
        {"http://h/", "https://h/", false},
        {"http://h:443/", "https://h/", false},
        {"http://h/", "http://h.example.com/", false},
        {"http://h/", "http://g/", false},
        {"http://[::1]:81/", "http://[::1]:81/x", true},
        {"http://127.0.0.1/", "http://localhost/", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.left) + " " + row.right);
        EXPECT_EQ(row.same, sameOrigin(row.left, row.right));
        EXPECT_EQ(row.same, sameOrigin(row.right, row.left));
    }
}

TEST(Redirect, HopTextLeavesOutUserInfoFragmentAndDefaultPort) {
    struct Row {
        const char* text;
        const char* hop;
    };
    const Row rows[] = {
        {"HTTP://u:p@h:80/x#y", "HTTP://h/x"},
        {"h:8080/f?q", "http://h:8080/f?q"},
        {"https://h:443", "https://h"},
        {"https://h:80/", "https://h:80/"},
        {"http://[::1]:81/a b", "http://[::1]:81/a b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_STREQ(row.hop, hopText(row.text).text);
    }
}

// One answer to judge: its header's fields set by name, then what it asks
// for from `from` with `visited` behind it.
struct Row {
    explicit Row(const char* note) : note(note) {}
    Row& status(const char* code) {
        fields.statusCode = code;
        return *this;
    }
    Row& location(const char* value) {
        fields.location = value;
        fields.locationSeen = true;
        return *this;
    }
    Row& cut() {
        fields.cut = true;
        return *this;
    }
    Row& tooLong() {
        fields.tooLong = true;
        return *this;
    }
    Row& asked(const char* url) {
        from = url;
        return *this;
    }
    // `count` more URLs visited before `from`: http://h/1, http://h/2...
    Row& earlier(int count) {
        hops = count;
        return *this;
    }
    Row& gives(Redirect want, const char* url = "") {
        kind = want;
        target = url;
        return *this;
    }

    const char* note;
    ResponseFields fields;
    const char* from = "http://h/a/b";
    int hops = 0;
    Redirect kind = Redirect::kNone;
    const char* target = "";
};

TEST(Redirect, ChoiceOfTheNextRequest) {
    const Row rows[] = {
        Row("a 302 with a relative Location")
            .status("302")
            .location("c")
            .gives(Redirect::kFollow, "http://h/a/c"),
        Row("301").status("301").location("/x").gives(Redirect::kFollow, "http://h/x"),
        Row("303").status("303").location("../x?q").gives(Redirect::kFollow, "http://h/x?q"),
        Row("307").status("307").location("//g:81/x").gives(Redirect::kFollow, "http://g:81/x"),
        Row("308").status("308").location("?q#f").gives(Redirect::kFollow, "http://h/a/b?q"),
        Row("to https, the default port left out")
            .status("302")
            .location("HTTPS://g:443/x")
            .gives(Redirect::kFollow, "HTTPS://g/x"),
        Row("within https")
            .asked("https://h/a")
            .status("302")
            .location("/b")
            .gives(Redirect::kFollow, "https://h/b"),
        Row("bytes a request cannot carry stay for its escapes")
            .status("302")
            .location("/a b\xE9")
            .gives(Redirect::kFollow, "http://h/a b\xE9"),
        Row("not a redirect status").status("300").location("/x"),
        Row("a 304").status("304").location("/x"),
        Row("a 200 with a Location").status("200").location("/x"),
        Row("no Location").status("302"),
        Row("a header cut off").status("302").location("/x").cut(),
        Row("a header too long").status("302").location("/x").tooLong(),
        Row("https to http")
            .asked("https://h/a")
            .status("302")
            .location("http://h/a")
            .gives(Redirect::kToClearText),
        Row("https to http, scheme-relative from an http base stays http")
            .asked("http://h/a")
            .status("302")
            .location("//g/a")
            .gives(Redirect::kFollow, "http://g/a"),
        Row("upper-case https to http")
            .asked("HTTPS://h/a")
            .status("301")
            .location("Http://h/a")
            .gives(Redirect::kToClearText),
        Row("another scheme").status("302").location("ftp://h/x").gives(Redirect::kOtherScheme),
        Row("a scheme without //")
            .status("302")
            .location("mailto:x@example.com")
            .gives(Redirect::kOtherScheme),
        Row("a host with a port and no scheme is a scheme")
            .status("302")
            .location("g:8080/x")
            .gives(Redirect::kOtherScheme),
        Row("user-info").status("302").location("http://u:p@g/x").gives(Redirect::kUserInfo),
        Row("user-info, scheme-relative")
            .status("302")
            .location("//u@h/x")
            .gives(Redirect::kUserInfo),
        Row("user-info from https to http is refused for it first")
            .asked("https://h/")
            .status("302")
            .location("http://u@h/")
            .gives(Redirect::kUserInfo),
        Row("http without //").status("302").location("http:g").gives(Redirect::kInvalidUrl),
        Row("no host").status("302").location("http:///x").gives(Redirect::kInvalidUrl),
        Row("a bracket that does not close")
            .status("302")
            .location("http://[::1/x")
            .gives(Redirect::kInvalidUrl),
        Row("a port that is none")
            .status("302")
            .location("http://g:99999/x")
            .gives(Redirect::kInvalidPort),
        Row("back to itself").status("302").location("").gives(Redirect::kTooMany),
        Row("back to itself, written otherwise")
            .status("302")
            .location("HTTP://H:80/a/./b#f")
            .gives(Redirect::kTooMany),
        Row("another query is another URL")
            .status("302")
            .location("b?2")
            .gives(Redirect::kFollow, "http://h/a/b?2"),
        Row("paths compare with letter case")
            .status("302")
            .location("B")
            .gives(Redirect::kFollow, "http://h/a/B"),
        Row("to a URL visited before")
            .earlier(3)
            .status("302")
            .location("/2")
            .gives(Redirect::kTooMany),
        Row("the 20th redirect")
            .earlier(19)
            .status("302")
            .location("/x")
            .gives(Redirect::kFollow, "http://h/x"),
        Row("the 21st").earlier(20).status("302").location("/x").gives(Redirect::kTooMany),
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        std::vector<Estring> visited;
        for (int i = 1; i <= row.hops; ++i) {
            visited.push_back(("http://h/" + std::to_string(i)).c_str());
        }
        visited.push_back(row.from);
        const RedirectChoice choice = chooseRedirect(row.fields, row.from, visited);
        EXPECT_EQ(static_cast<int>(row.kind), static_cast<int>(choice.kind));
        EXPECT_STREQ(row.target, choice.url.text);
    }
}

}  // namespace
