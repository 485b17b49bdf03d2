// The TLS interface of tls.h in a build without TLS: no session ever starts.
#include "platform/tls.h"

namespace platform {

bool tls_supported() {
    return false;
}

int32_t tls_start(int32_t, const char*) {
    return -1;
}

const char* tls_error_text() {
    return "this build has no TLS";
}

bool tls_active(int32_t) {
    return false;
}

int32_t tls_send(int32_t, const char*, int32_t, int32_t* error) {
    *error = kTlsFailed;
    return -1;
}

int32_t tls_recv(int32_t, char*, int32_t, int32_t* error) {
    *error = kTlsFailed;
    return -1;
}

void tls_close(int32_t) {}

}  // namespace platform
