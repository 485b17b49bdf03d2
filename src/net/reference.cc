#include "net/reference.h"

#include <cstring>
#include <string>

namespace {

constexpr uint32_t kTextRoom = 20;

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isSchemeCharacter(char c) {
    return isLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// A reference split into its parts (RFC 3986, appendix B), the fragment
// left out; a part that is absent is not "defined", unlike one that is
// there and empty ("?" has an empty query).
struct Parts {
    Estring scheme;
    bool hasScheme = false;
    Estring authority;
    bool hasAuthority = false;
    Estring path;
    Estring query;
    bool hasQuery = false;
};

Parts split(const Estring& text) {
    Parts parts;
    const int32_t fragment = text.find('#');
    Estring rest = fragment == -1 ? text : text.left(fragment);
    parts.scheme = referenceScheme(rest);
    parts.hasScheme = parts.scheme.length() != 0;
    if (parts.hasScheme) {
        rest = rest.mid(static_cast<uint32_t>(parts.scheme.length()) + 1);
    }
    if (rest.at(0) == '/' && rest.at(1) == '/') {
        rest = rest.mid(2);
        const size_t end = strcspn(rest.text, "/?");
        parts.authority = rest.left(static_cast<int32_t>(end));
        parts.hasAuthority = true;
        rest = rest.mid(static_cast<uint32_t>(end));
    }
    const int32_t query = rest.find('?');
    if (query != -1) {
        parts.query = rest.mid(static_cast<uint32_t>(query) + 1);
        parts.hasQuery = true;
        rest = rest.left(query);
    }
    parts.path = rest;
    return parts;
}

// RFC 3986, section 5.2.4: the path with its "." and ".." segments taken out,
// step by step as the section writes it.
Estring removeDotSegments(const Estring& path) {
    std::string input(path.text);
    std::string output;
    auto begins = [&input](const char* prefix) {
        return input.compare(0, strlen(prefix), prefix) == 0;
    };
    while (!input.empty()) {
        if (begins("../")) {
            input.erase(0, 3);
        } else if (begins("./")) {
            input.erase(0, 2);
        } else if (begins("/./")) {
            input.erase(0, 2);
        } else if (input == "/.") {
            input = "/";
        } else if (begins("/../") || input == "/..") {
            // Either becomes "/", and the output's last segment goes.
            input = input == "/.." ? std::string("/") : input.substr(3);
            const size_t last = output.rfind('/');
            output.erase(last == std::string::npos ? 0 : last);
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            // The first segment, its leading "/" included, moves to the output.
            const size_t end = input.find('/', 1);
            output += input.substr(0, end);
            input.erase(0, end);
        }
    }
    return output.c_str();
}

// RFC 3986, section 5.2.3: a relative path after the base's directory.
Estring merge(const Parts& base, const Estring& path) {
    if (base.hasAuthority && base.path.length() == 0) {
        return "/" + path;
    }
    return base.path.left(base.path.findLast('/') + 1) + path;
}

}  // namespace

Estring referenceScheme(const Estring& text) {
    if (!isLetter(text.at(0))) {
        return "";
    }
    int32_t at = 1;
    while (isSchemeCharacter(text.at(static_cast<uint32_t>(at)))) {
        ++at;
    }
    return text.at(static_cast<uint32_t>(at)) == ':' ? text.left(at) : Estring("");
}

Estring resolveReference(const Estring& baseText, const Estring& reference) {
    const Parts base = split(baseText);
    const Parts relative = split(reference);
    Parts target;
    if (relative.hasScheme) {
        target = relative;
        target.path = removeDotSegments(relative.path);
    } else {
        if (relative.hasAuthority) {
            target = relative;
            target.path = removeDotSegments(relative.path);
        } else {
            if (relative.path.length() == 0) {
                target.path = base.path;
                target.query = relative.hasQuery ? relative.query : base.query;
                target.hasQuery = relative.hasQuery || base.hasQuery;
            } else {
                target.path = removeDotSegments(
                    relative.path.at(0) == '/' ? relative.path : merge(base, relative.path));
                target.query = relative.query;
                target.hasQuery = relative.hasQuery;
            }
            target.authority = base.authority;
            target.hasAuthority = base.hasAuthority;
        }
        target.scheme = base.scheme;
        target.hasScheme = base.hasScheme;
    }
    // Section 5.3: the parts put together again.
    Estring result(Estring::Room{kTextRoom});
    if (target.hasScheme) {
        result += target.scheme;
        result += ':';
    }
    if (target.hasAuthority) {
        result += "//";
        result += target.authority;
    }
    result += target.path;
    if (target.hasQuery) {
        result += '?';
        result += target.query;
    }
    return result;
}
