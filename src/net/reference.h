// URI references (RFC 3986, section 5): a Location read against the URL
// that was asked for. Pure text work: nothing is looked up or decoded.
#pragma once

#include "text/estring.h"

// The target that `reference` names when read against the absolute URI
// `base` (RFC 3986, section 5.2: the strict parser): an absolute reference,
// a scheme-relative "//host/x", an absolute path, a relative one with "./"
// and "../" (dot segments removed), or a query alone; an empty reference is
// the base itself. Fragments, of either, are dropped. With the base
// "http://a/b/c/d;p?q": "g" gives "http://a/b/c/g", "../g" "http://a/b/g",
// "?y" "http://a/b/c/d;p?y", "//g" "http://g", "g:h" "g:h".
Estring resolveReference(const Estring& base, const Estring& reference);

// The scheme that `text` begins with, as typed, when it begins with one (a
// letter, then letters, digits, '+', '-' or '.', up to a ':' that comes
// before any '/', '?' or '#'); empty otherwise. "HTTPS://h" gives "HTTPS",
// "g:h" "g", "/a:b" and "1a:b" nothing.
Estring referenceScheme(const Estring& text);
