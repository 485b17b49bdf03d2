// The TLS layer of the fuzz targets, beside the in-memory socket layer
// (fake_socket.cc): every session starts, and its bytes are the socket's, as
// they come. A tunnel's site answer is then read like any other.
#include "platform/tls.h"

namespace platform {

bool tls_supported() {
    return true;
}

int32_t tls_start(int32_t, const char*) {
    return 0;
}

const char* tls_error_text() {
    return "no TLS failure is told";
}

// No session is active for the socket layer: the fake one reads and writes
// its bytes itself.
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
