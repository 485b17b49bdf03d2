// What the loopback file servers of the tests and of the demo share: the
// file's bytes and the reading of a request's Range line. Free of GoogleTest,
// so the demo server builds without it.
#pragma once

#include <cstddef>
#include <string>

// rangeStart's answers other than a start offset.
constexpr long long kNoRange = -1;     // no Range line
constexpr long long kOtherRange = -2;  // a Range line of another form

// N of the first "Range: bytes=N-" line of a request header (the name in any
// letter case, spaces after the colon, lines ended by LF or CR LF); kNoRange
// without a Range line; kOtherRange for any other value, N of more than 18
// digits included ("bytes=5-9", "bytes=-5", "items=5-", "bytes=").
long long rangeStart(const std::string& request);

// Bytes from a generator seeded with `seed`: the same for the same seed on
// every platform.
std::string randomBytes(size_t count, unsigned long long seed);
