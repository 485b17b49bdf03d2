#include "driver/redirect.h"

#include <cstring>

#include "net/reference.h"
#include "net/url.h"

namespace {

const char* const kRedirectStatuses[] = {"301", "302", "303", "307", "308"};
constexpr char kSchemeEnd[] = "://";

}  // namespace

bool isRedirectStatus(const Estring& code) {
    for (const char* status : kRedirectStatuses) {
        if (strcmp(code.text, status) == 0) {
            return true;
        }
    }
    return false;
}

Estring hopText(const Estring& text) {
    const URL url(text, URL::Lookup::kNever);
    Estring result = url.scheme + kSchemeEnd + url.host;
    if (url.port != url.defaultPort()) {
        result += ':';
        result += Estring(Estring::Decimal{url.port});
    }
    return result + url.path;
}

bool sameOrigin(const Estring& left, const Estring& right) {
    const URL one(left, URL::Lookup::kNever);
    const URL other(right, URL::Lookup::kNever);
    return one.scheme == other.scheme && one.host == other.host && one.port == other.port;
}

bool sameVisit(const Estring& left, const Estring& right) {
    return sameOrigin(left, right) && strcmp(URL(left, URL::Lookup::kNever).path.text,
                                             URL(right, URL::Lookup::kNever).path.text) == 0;
}

RedirectChoice chooseRedirect(const ResponseFields& fields, const Estring& from,
                              const std::vector<Estring>& visited) {
    RedirectChoice choice;
    if (!isRedirectStatus(fields.statusCode) || !fields.locationSeen || fields.cut ||
        fields.tooLong) {
        return choice;
    }
    const Estring target = resolveReference(from, fields.location);
    const Estring scheme = referenceScheme(target);
    const bool web = scheme == "http" || URL::isTlsScheme(scheme);
    const bool authority =
        web && target.mid(static_cast<uint32_t>(scheme.length()), 3) == kSchemeEnd;
    const Estring afterScheme = target.mid(static_cast<uint32_t>(scheme.length()) + 3);
    if (authority && URL::userInfoEnd(afterScheme) != -1) {
        choice.kind = Redirect::kUserInfo;
    } else if (!web) {
        choice.kind = Redirect::kOtherScheme;
    } else if (URL::isTlsScheme(URL::schemeOf(from)) && !URL::isTlsScheme(scheme)) {
        choice.kind = Redirect::kToClearText;
    } else if (!authority || URL(target, URL::Lookup::kNever).host.length() == 0 ||
               !URL::hasValidHost(target)) {
        choice.kind = Redirect::kInvalidUrl;
    } else if (!URL::hasValidPort(target)) {
        choice.kind = Redirect::kInvalidPort;
    } else {
        const Estring next = hopText(target);
        bool seen = visited.size() > static_cast<size_t>(kMaxRedirects);
        for (const Estring& earlier : visited) {
            seen = seen || sameVisit(earlier, next);
        }
        choice.kind = seen ? Redirect::kTooMany : Redirect::kFollow;
        choice.url = seen ? Estring("") : next;
    }
    return choice;
}
