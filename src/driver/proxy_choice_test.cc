#include "driver/proxy_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// One row of the choice table: the URL and the variables a row sets (every
// other one unset), then the variable whose proxy the URL takes.
struct Row {
    Row(const char* note, const char* url) : note(note), url(url) {}
    Row& set(const char* name, const char* value) {
        variables.emplace_back(name, value);
        return *this;
    }
    // The variable expected to name the proxy; without it the URL goes
    // direct.
    Row& via(const char* name) {
        variable = name;
        return *this;
    }

    const char* note;
    const char* url;
    std::vector<std::pair<const char*, const char*>> variables;
    const char* variable = nullptr;
};

TEST(ProxyChoice, VariablesAndTheirPrecedence) {
    const Row rows[] = {
        Row("nothing set", "http://example.com/x"),
        Row("http_proxy for http", "http://example.com/x")
            .set("http_proxy", "http://127.0.0.1:3128/")
            .via("http_proxy"),
        Row("a URL without a scheme is http", "example.com/x")
            .set("http_proxy", "127.0.0.1:3128")
            .via("http_proxy"),
        Row("http_proxy is not for https", "https://example.com/x")
            .set("http_proxy", "http://127.0.0.1:3128/"),
        Row("upper-case HTTP_PROXY is never read", "http://example.com/x")
            .set("HTTP_PROXY", "http://127.0.0.1:3128/"),
        Row("https_proxy for https, scheme in any case", "HTTPS://example.com/x")
            .set("http_proxy", "http://127.0.0.1:1/")
            .set("https_proxy", "http://127.0.0.1:3128/")
            .via("https_proxy"),
        Row("HTTPS_PROXY for https", "https://example.com/x")
            .set("HTTPS_PROXY", "http://127.0.0.1:3128/")
            .via("HTTPS_PROXY"),
        Row("https_proxy before HTTPS_PROXY", "https://example.com/x")
            .set("HTTPS_PROXY", "http://127.0.0.1:1/")
            .set("https_proxy", "http://127.0.0.1:3128/")
            .via("https_proxy"),
        Row("an empty https_proxy counts as unset", "https://example.com/x")
            .set("https_proxy", "")
            .set("HTTPS_PROXY", "http://127.0.0.1:3128/")
            .via("HTTPS_PROXY"),
        Row("https_proxy is not for http", "http://example.com/x")
            .set("https_proxy", "http://127.0.0.1:3128/")
            .set("HTTPS_PROXY", "http://127.0.0.1:3128/"),
        Row("all_proxy when http_proxy is unset", "http://example.com/x")
            .set("all_proxy", "http://127.0.0.1:3128/")
            .via("all_proxy"),
        Row("all_proxy when https_proxy is unset", "https://example.com/x")
            .set("all_proxy", "http://127.0.0.1:3128/")
            .via("all_proxy"),
        Row("ALL_PROXY when all_proxy is empty", "https://example.com/x")
            .set("all_proxy", "")
            .set("ALL_PROXY", "http://127.0.0.1:3128/")
            .via("ALL_PROXY"),
        Row("the scheme's own before all_proxy", "http://example.com/x")
            .set("ALL_PROXY", "http://127.0.0.1:1/")
            .set("all_proxy", "http://127.0.0.1:1/")
            .set("http_proxy", "http://127.0.0.1:3128/")
            .via("http_proxy"),
        Row("no_proxy sends it direct", "http://www.example.com/x")
            .set("http_proxy", "http://127.0.0.1:3128/")
            .set("no_proxy", "example.com"),
        Row("NO_PROXY sends it direct", "https://www.example.com/x")
            .set("all_proxy", "http://127.0.0.1:3128/")
            .set("NO_PROXY", "example.com"),
        Row("no_proxy before NO_PROXY", "http://www.example.com/x")
            .set("http_proxy", "http://127.0.0.1:3128/")
            .set("no_proxy", "example.org")
            .set("NO_PROXY", "example.com")
            .via("http_proxy"),
        Row("an empty no_proxy counts as unset", "http://www.example.com/x")
            .set("http_proxy", "http://127.0.0.1:3128/")
            .set("no_proxy", "")
            .set("NO_PROXY", "example.com"),
        Row("no_proxy of another host", "http://example.org/x")
            .set("http_proxy", "http://127.0.0.1:3128/")
            .set("no_proxy", "example.com")
            .via("http_proxy"),
        Row("the host, not the user-info or the path", "http://example.com@example.org/example.com")
            .set("http_proxy", "http://127.0.0.1:3128/")
            .set("no_proxy", "example.com")
            .via("http_proxy"),
        Row("the host without its port", "http://example.com:8080/x")
            .set("http_proxy", "http://127.0.0.1:3128/")
            .set("no_proxy", "example.com"),
        Row("an IPv6 host without its brackets", "http://[::1]:8080/x")
            .set("http_proxy", "http://127.0.0.1:3128/")
            .set("no_proxy", "::1"),
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        ProxyEnvironment environment;
        for (const auto& variable : row.variables) {
            Estring* value = environment.find(variable.first);
            if (value != nullptr) {
                *value = variable.second;
            }
        }
        const ProxyChoice choice = chooseProxy(row.url, environment);
        if (row.variable == nullptr) {
            EXPECT_EQ(nullptr, choice.variable) << choice.variable;
            EXPECT_EQ("", std::string(choice.proxy.text));
        } else {
            ASSERT_NE(nullptr, choice.variable);
            EXPECT_EQ(std::string(row.variable), choice.variable);
            EXPECT_EQ(std::string(environment.find(row.variable)->text), choice.proxy.text);
        }
    }
}

TEST(ProxyChoice, NoProxyForms) {
    struct Case {
        const char* noProxy;
        const char* host;  // as a URL holds it
        bool direct;
    };
    static const Case cases[] = {
        {"example.com", "example.com", true},
        {"example.com", "www.example.com", true},
        {"example.com", "a.b.example.com", true},
        {"example.com", "badexample.com", false},
        {"example.com", "example.com.evil.net", false},
        {"example.com", "com", false},
        {"www.example.com", "example.com", false},
        {".example.com", "example.com", true},
        {".example.com", "www.example.com", true},
        {"EXAMPLE.Com", "www.example.COM", true},
        {"example.com.", "example.com", true},
        {"example.com", "www.example.com.", true},
        {"example.org, example.com", "example.com", true},
        {" example.org ,\texample.com ", "www.example.com", true},
        {",,example.com,", "example.com", true},
        {"example.org,example.net", "example.com", false},
        {"", "example.com", false},
        {" , ", "example.com", false},
        {".", "example.com", false},
        {"*", "example.com", true},
        {"*", "[::1]", true},
        {"example.org, *", "10.1.2.3", true},
        {"*.example.com", "www.example.com", false},
        {"**", "example.com", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"0.0.1", "127.0.0.1", false},
        {"1", "127.0.0.1", false},
        {"127.0.0.1", "127.0.0.1.example.com", false},
        {"localhost", "127.0.0.1", false},
        {"::1", "[::1]", true},
        {"[::1]", "[::1]", true},
        {"0:0:0:0:0:0:0:1", "[::1]", true},
        {"::1", "[::2]", false},
        {"::ffff:127.0.0.1", "[::ffff:7f00:1]", true},
        {"::ffff:127.0.0.1", "127.0.0.1", false},
        {"10.0.0.0/8", "10.200.3.4", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"10.0.0.0/8", "ten.example.com", false},
        {"192.168.0.0/23", "192.168.1.255", true},
        {"192.168.0.0/23", "192.168.2.0", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"0.0.0.0/0", "[::1]", false},
        {"127.0.0.1/32", "127.0.0.1", true},
        {"10.0.0.0/33", "10.0.0.1", false},
        {"10.0.0.0/", "10.0.0.1", false},
        {"10.0.0.0/8x", "10.0.0.1", false},
        {"10.0.0.0/99999999999", "10.0.0.1", false},
        {"fd00::/8", "[fd12:3456::1]", true},
        {"fd00::/8", "[fe80::1]", false},
        {"[fd00::]/8", "[fdff::1]", true},
        {"fd00::/8", "253.0.0.1", false},
        {"2001:db8::/127", "[2001:db8::1]", true},
        {"2001:db8::/128", "[2001:db8::1]", false},
        {"::/0", "[2001:db8::1]", true},
        {"2001:db8::/129", "[2001:db8::]", false},
        {"1:2:3:4:5:6:7:8", "[1:2:3:4:5:6:7:8]", true},
        {"1:2:3:4:5:6:7:8:9", "[1:2:3:4:5:6:7:8:9]", false},
        {"1::2::3", "[1::2::3]", false},
        {"12345::1", "[12345::1]", false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(std::string("no_proxy \"") + item.noProxy + "\", host " + item.host);
        EXPECT_EQ(item.direct, bypassesProxy(item.host, item.noProxy));
    }
}

TEST(ProxyChoice, DisplayTextMasksThePassword) {
    struct Case {
        const char* value;
        const char* shown;
    };
    static const Case cases[] = {
        {"http://127.0.0.1:3128/", "http://127.0.0.1:3128/"},
        {"127.0.0.1:3128", "http://127.0.0.1:3128"},
        {"http://user:pw@127.0.0.1:3128/", "http://user:**@127.0.0.1:3128/"},
        {"user:p:w@127.0.0.1:3128", "http://user:***@127.0.0.1:3128"},
        {"http://user@127.0.0.1:3128/", "http://user@127.0.0.1:3128/"},
        // Values that are no URL show as they are, the password masked.
        {"http://user:pw@127.0.0.1:99999/", "http://user:**@127.0.0.1:99999/"},
        {"user:pw@[::1:3128", "user:**@[::1:3128"},
        {"HTTP://user:pw@h:x/#f", "HTTP://user:**@h:x/"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.value);
        EXPECT_EQ(std::string(item.shown), proxyDisplayText(item.value).text);
    }
}

}  // namespace
