// The TLS interface of tls.h over OpenSSL 3, for the POSIX socket layer.
//
// A run has at most one session at a time. Its records go through a BIO of
// our own over the connected socket: OpenSSL's socket BIO writes with
// write(), which raises SIGPIPE when the peer has gone, and a process-wide
// change of that signal's disposition is not the platform layer's to make.
// Ours sends with MSG_NOSIGNAL, repeats a call that a signal cut short, and
// keeps the system's error number of a failed call, so that a reset shows as
// a reset and not as a TLS failure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/tls.h"

namespace {

// The state of the one BIO: its socket, the error number of its last failed
// call (0 when none failed), and whether the peer has ended the stream.
struct Channel {
    int socketHandle = -1;
    int systemError = 0;
    bool ended = false;
};

struct Session {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    int socketHandle = -1;
    Channel channel;
    // The peer closed, or a receive or send failed: a later receive reports
    // the end of the data.
    bool over = false;
    // A receive or send failed: the session sends no close_notify either.
    bool failed = false;
};

Session session;
std::string lastError;

// The socket's idle limit (SO_RCVTIMEO, SO_SNDTIMEO) ends a blocking call
// with EAGAIN: that is the time-out, and no retry flag is set for it, so
// that OpenSSL reports it as the failed socket call it is instead of asking
// to be called again, which would wait another whole limit each time.
int timedOutAsSuch(int error) {
    return error == EAGAIN || error == EWOULDBLOCK ? ETIMEDOUT : error;
}

Channel* channelOf(BIO* bio) {
    return static_cast<Channel*>(BIO_get_data(bio));
}

int channelWrite(BIO* bio, const char* data, int length) {
    Channel* channel = channelOf(bio);
    BIO_clear_retry_flags(bio);
    ssize_t sent;
    do {
        sent = ::send(channel->socketHandle, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        channel->systemError = timedOutAsSuch(errno);
        return -1;
    }
    return static_cast<int>(sent);
}

int channelRead(BIO* bio, char* buffer, int size) {
    Channel* channel = channelOf(bio);
    BIO_clear_retry_flags(bio);
    ssize_t received;
    do {
        received = ::recv(channel->socketHandle, buffer, static_cast<size_t>(size), 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        channel->systemError = timedOutAsSuch(errno);
        return -1;
    }
    if (received == 0) {
        channel->ended = true;
    }
    return static_cast<int>(received);
}

long channelControl(BIO* bio, int command, long, void*) {
    switch (command) {
        case BIO_CTRL_FLUSH:
            // Every write goes straight to the socket: nothing is held back.
            return 1;
        case BIO_CTRL_EOF:
            // OpenSSL asks this to tell the peer's end of the stream from a
            // failed read: the end without close_notify is a truncation.
            return channelOf(bio)->ended ? 1 : 0;
        default:
            return 0;
    }
}

int channelCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* channelMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* made =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "fetchwick socket");
        if (made != nullptr) {
            BIO_meth_set_write(made, channelWrite);
            BIO_meth_set_read(made, channelRead);
            BIO_meth_set_ctrl(made, channelControl);
            BIO_meth_set_create(made, channelCreate);
        }
        return made;
    }();
    return method;
}

bool isIpLiteral(const char* name) {
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, name, address) == 1 || inet_pton(AF_INET6, name, address) == 1;
}

const char* environmentPath(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// The trust store: the file of SSL_CERT_FILE and the hashed directory of
// SSL_CERT_DIR when either is set, in place of the system's; otherwise the
// system's hashed directory, from which OpenSSL reads only the certificates a
// chain asks for, not the whole bundle. Returns false with lastError set.
bool loadTrustStore(SSL_CTX* context) {
    const char* file = environmentPath("SSL_CERT_FILE");
    const char* dir = environmentPath("SSL_CERT_DIR");
    if (file == nullptr && dir == nullptr) {
        dir = X509_get_default_cert_dir();
    }
    if (file != nullptr && SSL_CTX_load_verify_file(context, file) != 1) {
        lastError = std::string("cannot read the certificates of SSL_CERT_FILE (") + file + ")";
        return false;
    }
    if (dir != nullptr && SSL_CTX_load_verify_dir(context, dir) != 1) {
        lastError = std::string("cannot use the certificate directory ") + dir;
        return false;
    }
    return true;
}

// Plain words for a certificate that failed verification.
std::string verifyFailureText(long result) {
    switch (result) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return "certificate has expired";
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return "certificate is not yet valid";
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return "certificate is not valid for the host";
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
            return "certificate is self-signed";
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            return "certificate is issued by an unknown authority";
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
            return "certificate chain is incomplete or its issuer is unknown";
        default:
            return std::string("certificate was not accepted (") +
                   X509_verify_cert_error_string(result) + ")";
    }
}

// Plain words for a handshake that failed otherwise.
std::string handshakeFailureText(int sslError, unsigned long queued) {
    if (session.channel.systemError != 0) {
        return std::string("handshake failed: ") + std::strerror(session.channel.systemError);
    }
    if (session.channel.ended || (sslError == SSL_ERROR_SSL &&
                                  ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
        return "the server closed the connection during the handshake";
    }
    if (ERR_GET_REASON(queued) == SSL_R_WRONG_VERSION_NUMBER ||
        ERR_GET_REASON(queued) == SSL_R_PACKET_LENGTH_TOO_LONG) {
        return "the server does not speak TLS";
    }
    const char* reason = queued != 0 ? ERR_reason_error_string(queued) : nullptr;
    return std::string("handshake failed (") + (reason != nullptr ? reason : "no reason given") +
           ")";
}

void endSession() {
    SSL_free(session.ssl);  // frees the BIO with it
    SSL_CTX_free(session.context);
    session = Session();
}

// The error number of a failed SSL_read or SSL_write: the system's number
// when the socket call failed, kTlsTruncated when the stream ended without
// close_notify, kTlsFailed otherwise.
int32_t sessionError(int sslError) {
    if (session.channel.systemError != 0) {
        return session.channel.systemError;
    }
    const unsigned long queued = ERR_peek_last_error();
    if (session.channel.ended || (sslError == SSL_ERROR_SSL &&
                                  ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
        return platform::kTlsTruncated;
    }
    return platform::kTlsFailed;
}

}  // namespace

namespace platform {

bool tls_supported() {
    return true;
}

int32_t tls_start(int32_t socketHandle, const char* serverName) {
    if (session.ssl != nullptr) {
        endSession();
    }
    ERR_clear_error();
    lastError.clear();
    session.socketHandle = socketHandle;
    session.channel.socketHandle = socketHandle;

    // The handshake is several small writes in turn with the server's
    // answers: without this, each would wait for the acknowledgement of the
    // one before (Nagle). A plain connection's request is one write.
    const int on = 1;
    ::setsockopt(socketHandle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    session.context = SSL_CTX_new(TLS_client_method());
    BIO* bio = channelMethod() != nullptr ? BIO_new(channelMethod()) : nullptr;
    if (session.context == nullptr || bio == nullptr) {
        BIO_free(bio);
        endSession();
        lastError = "cannot set up a TLS session";
        return -1;
    }
    BIO_set_data(bio, &session.channel);
    SSL_CTX_set_min_proto_version(session.context, TLS1_2_VERSION);
    SSL_CTX_set_verify(session.context, SSL_VERIFY_PEER, nullptr);
    // Whole records from one receive where the socket has them.
    SSL_CTX_set_read_ahead(session.context, 1);
    if (!loadTrustStore(session.context)) {
        BIO_free(bio);
        endSession();
        return -1;
    }
    session.ssl = SSL_new(session.context);
    if (session.ssl == nullptr) {
        BIO_free(bio);
        endSession();
        lastError = "cannot set up a TLS session";
        return -1;
    }
    SSL_set_bio(session.ssl, bio, bio);

    X509_VERIFY_PARAM* check = SSL_get0_param(session.ssl);
    const bool ipLiteral = isIpLiteral(serverName);
    bool checkSet;
    if (ipLiteral) {
        checkSet = X509_VERIFY_PARAM_set1_ip_asc(check, serverName) == 1;
    } else {
        X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        checkSet = X509_VERIFY_PARAM_set1_host(check, serverName, 0) == 1 &&
                   SSL_set_tlsext_host_name(session.ssl, serverName) == 1;
    }
    if (!checkSet) {
        endSession();
        lastError = "the host name cannot be checked against a certificate";
        return -1;
    }

    int result;
    int sslError;
    do {
        ERR_clear_error();
        result = SSL_connect(session.ssl);
        sslError = result == 1 ? SSL_ERROR_NONE : SSL_get_error(session.ssl, result);
    } while (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE);
    if (result != 1) {
        const long verified = SSL_get_verify_result(session.ssl);
        lastError = verified != X509_V_OK ? verifyFailureText(verified)
                                          : handshakeFailureText(sslError, ERR_peek_last_error());
        // No close_notify for a session that never was: only the socket
        // closes.
        endSession();
        return -1;
    }
    return 0;
}

const char* tls_error_text() {
    return lastError.c_str();
}

bool tls_active(int32_t socketHandle) {
    return session.ssl != nullptr && session.socketHandle == socketHandle;
}

int32_t tls_send(int32_t, const char* data, int32_t length, int32_t* error) {
    if (length == 0) {
        return 0;
    }
    if (session.over) {
        *error = kTlsFailed;
        return -1;
    }
    int sent;
    int sslError;
    do {
        ERR_clear_error();
        session.channel.systemError = 0;
        sent = SSL_write(session.ssl, data, length);
        sslError = sent > 0 ? SSL_ERROR_NONE : SSL_get_error(session.ssl, sent);
    } while (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE);
    if (sent > 0) {
        return sent;
    }
    session.over = true;
    session.failed = true;
    *error = sessionError(sslError);
    return -1;
}

int32_t tls_recv(int32_t, char* buffer, int32_t size, int32_t* error) {
    // After the close or a failure the data has ended, as for a plain
    // socket whose receive failed once.
    if (size == 0 || session.over) {
        return 0;
    }
    int received;
    int sslError;
    do {
        ERR_clear_error();
        session.channel.systemError = 0;
        received = SSL_read(session.ssl, buffer, size);
        sslError = received > 0 ? SSL_ERROR_NONE : SSL_get_error(session.ssl, received);
    } while (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE);
    if (received > 0) {
        return received;
    }
    session.over = true;
    if (sslError == SSL_ERROR_ZERO_RETURN) {
        return 0;
    }
    session.failed = true;
    *error = sessionError(sslError);
    return -1;
}

void tls_close(int32_t socketHandle) {
    if (!tls_active(socketHandle)) {
        return;
    }
    // close_notify, without waiting for the server's: the socket closes next.
    // Not after a failure, when the session may not send another record.
    if (!session.failed) {
        ERR_clear_error();
        SSL_shutdown(session.ssl);
    }
    endSession();
}

const char* tls_describe(int32_t error) {
    return error == kTlsTruncated ? "connection ended without a TLS close"
           : error == kTlsFailed  ? "TLS session failed"
                                  : nullptr;
}

}  // namespace platform
