#include "driver/error_text.h"

#include "driver/server_text.h"

void echoErrorText(URL& connection, const Verdict& verdict) {
    if (!verdict.httpError) {
        return;
    }
    int64_t left = verdict.empty ? 0 : verdict.length > 0 ? verdict.length : INT64_MAX;
    Estring line;
    while (connection.readLine(line, left) > 0) {
        printServerLine("", line);
    }
}
