// Basic credentials: the user-info of a URL in Base64.
#pragma once

#include "text/estring.h"

// The Base64 encoding of the bytes of `text` (RFC 4648, section 4: the basic
// alphabet, '=' padding to a multiple of 4). "" gives "", "f" gives "Zg==".
Estring encodeBase64(Estring text);
