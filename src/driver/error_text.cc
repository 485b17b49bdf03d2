#include "driver/error_text.h"

#include "driver/server_text.h"

bool echoErrorText(URL& connection, const Verdict& verdict) {
    if (!verdict.httpError) {
        return false;
    }
    const int64_t length = verdict.empty ? 0 : verdict.length > 0 ? verdict.length : INT64_MAX;
    int64_t left = length < kMaxErrorTextBytes ? length : kMaxErrorTextBytes;
    Estring line;
    int32_t result;
    while ((result = connection.readLine(line, left)) > 0) {
        printServerLine("", line);
    }
    // Whether the bound, not the text, ended the reading (no empty line, the
    // budget spent): a byte more of it is at hand or comes.
    return result < 0 && left == 0 && length > kMaxErrorTextBytes &&
           (connection.bytesBuffered() > 0 || connection.refill());
}
