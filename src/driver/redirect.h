// The rules of redirects (-L): which answers are followed, where to, and
// which origin the site's credentials go to. Pure: no socket, no file and no
// printing.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/response_fields.h"
#include "text/estring.h"

// The most redirects one run follows; the answer after them that redirects
// again ends the run.
constexpr int32_t kMaxRedirects = 20;

// What a run makes of an answer, when it follows redirects.
enum class Redirect {
    kNone,         // no redirect: the answer is judged as any other
    kFollow,       // a new request to RedirectChoice::url
    kTooMany,      // past kMaxRedirects, or to a URL this run has asked for already
    kToClearText,  // from https to http: the rest would travel in the clear
    kOtherScheme,  // to a scheme that is neither http nor https
    kUserInfo,     // to a URL with user-info
    kInvalidUrl,   // to a URL without a host, or with a '[' without its ']'
    kInvalidPort,  // to a URL whose port is none
};

struct RedirectChoice {
    Redirect kind = Redirect::kNone;
    Estring url;  // for kFollow: the URL to ask for next, as hopText gives it
};

// Whether a status is one that redirects: 301, 302, 303, 307 or 308.
bool isRedirectStatus(const Estring& code);

// The URL `text` (as URL parses it: "h/x" is "http://h/x") without its
// user-info and fragment, the scheme and host as typed, the port only when
// it is not the scheme's default: "HTTP://u:p@h:80/x#y" gives "HTTP://h/x".
// The form that references are read against and that visits compare.
Estring hopText(const Estring& text);

// Whether two URLs have one origin: the same scheme and host (letter case
// ignored) and the same port, a default one counted as the number it is.
// "http://h/a" and "HTTP://H:80/b" do; "http://h/" and "https://h:80/",
// "http://h/" and "http://h:8080/" do not.
bool sameOrigin(const Estring& left, const Estring& right);

// Whether two URLs are the same visit: one origin, and the same path and
// query, byte for byte.
bool sameVisit(const Estring& left, const Estring& right);

// The choice for an answer read whole to a request for `from` (hopText
// form), `visited` holding every URL this run has asked for, `from` the
// last: kNone unless the status redirects, a Location is there and the
// header was neither cut nor too long. Else the Location read against
// `from` (resolveReference), its fragment dropped, and then in this order:
// kUserInfo when it has user-info; kOtherScheme when its scheme is not http
// or https (letter case ignored); kToClearText from https to http;
// kInvalidUrl without "//" and a host, or with brackets that do not close;
// kInvalidPort; kTooMany when it is a visit of `visited` or `visited`
// already holds kMaxRedirects redirects; kFollow otherwise.
RedirectChoice chooseRedirect(const ResponseFields& fields, const Estring& from,
                              const std::vector<Estring>& visited);
