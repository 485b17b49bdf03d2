// The proxy that the environment names for a URL, when -p names none.
//
// The rule is a pure function of the URL and the variables' values, read
// from the environment once (readProxyEnvironment) and passed in, so that
// any URL of a run can be asked about again with the same values.
#pragma once

#include <cstdint>

#include "text/estring.h"

struct RunState;

// The variables the rule reads, each named exactly so: a lower-case name
// first, its upper-case twin after it. There is no upper-case HTTP_PROXY: a
// CGI program's environment carries the client's "Proxy:" header under that
// name.
constexpr int32_t kProxyVariableCount = 7;
extern const char* const kProxyVariables[kProxyVariableCount];

// The values of kProxyVariables, in that order; empty for a variable that is
// unset, and for one set to the empty text, which counts as unset.
struct ProxyEnvironment {
    Estring values[kProxyVariableCount];

    // The value of the variable named exactly `name` (letter case counts);
    // nullptr when it is not one of kProxyVariables.
    Estring* find(const char* name);
    const Estring* find(const char* name) const;
};

// The values that the environment of this process gives.
ProxyEnvironment readProxyEnvironment();

// What the environment says for one URL.
struct ProxyChoice {
    Estring proxy;                   // the proxy URL as the variable gives it; empty: direct
    const char* variable = nullptr;  // the name of that variable; nullptr: direct
};

// The proxy for the URL `url`: an https URL (one that speaks TLS) takes
// https_proxy, else HTTPS_PROXY; any other takes http_proxy; either then
// falls back to all_proxy, else ALL_PROXY. None when that gives nothing or
// when the URL's host bypasses proxies by no_proxy, else NO_PROXY
// (bypassesProxy). Looks nothing up.
ProxyChoice chooseProxy(const Estring& url, const ProxyEnvironment& environment);

// Whether `host` (a URL's host as typed: a name, an IPv4 address, or an IPv6
// address in brackets) is one that `noProxy` lists to go direct. noProxy is
// a list of entries split at commas, white space around each ignored:
//   "*" matches every host;
//   an IPv4 or IPv6 address (the latter in brackets or not) matches a host
//   that is that address;
//   a CIDR block ("10.0.0.0/8", "fd00::/8") matches a host that is an
//   address of its family within it;
//   any other entry is a name, which matches a host of that name or one of
//   its subdomains ("example.com" matches "example.com" and
//   "www.example.com", not "badexample.com"); a leading dot is the same.
// Names compare without letter case and without one trailing dot. A host
// that is an address matches only the address and CIDR entries. Entries
// that are none of these (an address with a bad prefix length) match
// nothing.
bool bypassesProxy(const Estring& host, const Estring& noProxy);

// The text that the console shows for the proxy URL `text`: the URL's
// display text (URL::toDisplayText, the password masked) when its host and
// port are valid; otherwise the text itself with every character of the
// password masked as there.
Estring proxyDisplayText(const Estring& text);

// For a run without -p: reads the environment into run.proxyEnvironment and
// puts the proxy that chooseProxy gives for run.urlArgument, if any, into
// run.proxyArgument, where it is then used as one given with -p. Prints
// "Proxy from NAME: " and proxyDisplayText of it as one line, with control
// bytes in caret notation (printServerLine); nothing when the run goes
// direct.
void takeEnvironmentProxy(RunState& run);
