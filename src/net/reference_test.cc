#include "net/reference.h"

#include <gtest/gtest.h>

namespace {

TEST(Reference, ResolvesAgainstTheBase) {
    struct Row {
        const char* base;
        const char* reference;
        const char* target;
    };
    // RFC 3986, section 5.4: its normal and abnormal examples, then the
    // forms a Location takes.
    const char* const rfc = "http://a/b/c/d;p?q";
    const Row rows[] = {
        {rfc, "g:h", "g:h"},
        {rfc, "g", "http://a/b/c/g"},
        {rfc, "./g", "http://a/b/c/g"},
        {rfc, "g/", "http://a/b/c/g/"},
        {rfc, "/g", "http://a/g"},
        {rfc, "//g", "http://g"},
        {rfc, "?y", "http://a/b/c/d;p?y"},
        {rfc, "g?y", "http://a/b/c/g?y"},
        {rfc, "#s", "http://a/b/c/d;p?q"},
        {rfc, "g#s", "http://a/b/c/g"},
        {rfc, "g?y#s", "http://a/b/c/g?y"},
        {rfc, ";x", "http://a/b/c/;x"},
        {rfc, "g;x", "http://a/b/c/g;x"},
        {rfc, "g;x?y#s", "http://a/b/c/g;x?y"},
        {rfc, "", "http://a/b/c/d;p?q"},
        {rfc, ".", "http://a/b/c/"},
        {rfc, "./", "http://a/b/c/"},
        {rfc, "..", "http://a/b/"},
        {rfc, "../", "http://a/b/"},
        {rfc, "../g", "http://a/b/g"},
        {rfc, "../..", "http://a/"},
        {rfc, "../../", "http://a/"},
        {rfc, "../../g", "http://a/g"},
        {rfc, "../../../g", "http://a/g"},
        {rfc, "../../../../g", "http://a/g"},
        {rfc, "/./g", "http://a/g"},
        {rfc, "/../g", "http://a/g"},
        {rfc, "g.", "http://a/b/c/g."},
        {rfc, ".g", "http://a/b/c/.g"},
        {rfc, "g..", "http://a/b/c/g.."},
        {rfc, "..g", "http://a/b/c/..g"},
        {rfc, "./../g", "http://a/b/g"},
        {rfc, "./g/.", "http://a/b/c/g/"},
        {rfc, "g/./h", "http://a/b/c/g/h"},
        {rfc, "g/../h", "http://a/b/c/h"},
        {rfc, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {rfc, "g;x=1/../y", "http://a/b/c/y"},
        {rfc, "g?y/./x", "http://a/b/c/g?y/./x"},
        {rfc, "g?y/../x", "http://a/b/c/g?y/../x"},
        {rfc, "g#s/./x", "http://a/b/c/g"},
        {rfc, "g#s/../x", "http://a/b/c/g"},
        {rfc, "http:g", "http:g"},
        {"http://h:8080", "f", "http://h:8080/f"},
        {"http://h:8080", "?q", "http://h:8080?q"},
        {"https://h/a/b", "HTTP://other:81/x/../y?z#f", "HTTP://other:81/y?z"},
        {"https://h/a/b", "//cdn.example.com/f.zip", "https://cdn.example.com/f.zip"},
        {"http://h/a/b?old", "?", "http://h/a/b?"},
        {"http://h/a/b", "c d/\xE9", "http://h/a/c d/\xE9"},
        {"http://[::1]:81/a/b", "../c", "http://[::1]:81/c"},
        {"http://h/a", "//u:p@g/x", "http://u:p@g/x"},
        {"http://h/a", "ftp://g/x", "ftp://g/x"},
        {"http://h/a", "/a//b/../c", "http://h/a//c"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.base) + " + " + row.reference);
        EXPECT_STREQ(row.target, resolveReference(row.base, row.reference).text);
    }
}

TEST(Reference, SchemeIsTheLeadingWordBeforeAColon) {
    struct Row {
        const char* text;
        const char* scheme;
    };
    const Row rows[] = {
        {"HTTPS://h/x", "HTTPS"},
        {"g:h", "g"},
        {"svn+ssh://h", "svn+ssh"},
        {"/a:b", ""},
        {"1a:b", ""},
        {"a/b:c", ""},
        {"a?b:c", ""},
        {"", ""},
        {"mailto:x@example.com", "mailto"},
        {"h:8080/x", "h"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_STREQ(row.scheme, referenceScheme(row.text).text);
    }
}

}  // namespace
