// The TLS interface of tls.h over OpenSSL 3, for the POSIX socket layer.
//
// A run has at most one session at a time. Its records go through a BIO of
// our own over the connected socket: OpenSSL's socket BIO writes with
// write(), which raises SIGPIPE when the peer has gone, and a process-wide
// change of that signal's disposition is not the platform layer's to make.
// Ours sends with MSG_NOSIGNAL, repeats a call that a signal cut short, and
// keeps the system's error number of a failed call, so that a reset shows as
// a reset and not as a TLS failure.
//
// The library is loaded when the first session starts (dlopen of libssl's
// soname), not with the program: mapping and relocating libssl and libcrypto
// at start would cost every plain-http run about 1.5 MiB of memory and a few
// milliseconds. Every OpenSSL call goes through the table `openssl` below, which
// a build that links OpenSSL outright (FETCHWICK_OPENSSL_LINKED, a static
// cross build) fills with the functions themselves.
#include <arpa/inet.h>
#include <dlfcn.h>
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
#include <cstring>
#include <string>

#include "platform/socket_posix.h"
#include "platform/tls.h"

namespace {

// The OpenSSL functions used here, by name.
#define FETCHWICK_OPENSSL_CALLS(X)   \
    X(TLS_client_method)             \
    X(SSL_CTX_new)                   \
    X(SSL_CTX_free)                  \
    X(SSL_CTX_ctrl)                  \
    X(SSL_CTX_set_verify)            \
    X(SSL_CTX_get_security_level)    \
    X(SSL_CTX_set_security_level)    \
    X(SSL_CTX_load_verify_file)      \
    X(SSL_CTX_load_verify_dir)       \
    X(SSL_new)                       \
    X(SSL_free)                      \
    X(SSL_set_bio)                   \
    X(SSL_get0_param)                \
    X(SSL_ctrl)                      \
    X(SSL_connect)                   \
    X(SSL_get_error)                 \
    X(SSL_get_verify_result)         \
    X(SSL_read)                      \
    X(SSL_write)                     \
    X(SSL_shutdown)                  \
    X(BIO_get_new_index)             \
    X(BIO_meth_new)                  \
    X(BIO_meth_set_write)            \
    X(BIO_meth_set_read)             \
    X(BIO_meth_set_ctrl)             \
    X(BIO_meth_set_create)           \
    X(BIO_new)                       \
    X(BIO_free)                      \
    X(BIO_set_data)                  \
    X(BIO_get_data)                  \
    X(BIO_set_init)                  \
    X(BIO_clear_flags)               \
    X(ERR_clear_error)               \
    X(ERR_peek_last_error)           \
    X(ERR_reason_error_string)       \
    X(X509_get_default_cert_dir)     \
    X(X509_verify_cert_error_string) \
    X(X509_VERIFY_PARAM_set1_host)   \
    X(X509_VERIFY_PARAM_set1_ip_asc) \
    X(X509_VERIFY_PARAM_set_hostflags)

struct Calls {
#define FETCHWICK_OPENSSL_POINTER(name) decltype(&::name) name = nullptr;
    FETCHWICK_OPENSSL_CALLS(FETCHWICK_OPENSSL_POINTER)
#undef FETCHWICK_OPENSSL_POINTER
};

Calls openssl;
std::string lastError;

#define FETCHWICK_TEXT(x) #x
#define FETCHWICK_SONAME(version) "libssl.so." FETCHWICK_TEXT(version)
// The library the headers belong to; it brings libcrypto with it.
constexpr char kLibrary[] = FETCHWICK_SONAME(OPENSSL_SHLIB_VERSION);

// Fills `openssl` once; false, with lastError set, when the library or one of
// its functions cannot be had. Later calls give the first one's answer.
bool loadLibrary() {
    static const bool loaded = [] {
#ifdef FETCHWICK_OPENSSL_LINKED
#define FETCHWICK_OPENSSL_LINK(name) openssl.name = &::name;
        FETCHWICK_OPENSSL_CALLS(FETCHWICK_OPENSSL_LINK)
#undef FETCHWICK_OPENSSL_LINK
        return true;
#else
        void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* reason = dlerror();
            lastError = std::string("cannot load the TLS library ") + kLibrary +
                        (reason != nullptr ? std::string(" (") + reason + ")" : "");
            return false;
        }
        bool complete = true;
        // dlsym gives a data pointer; POSIX guarantees that a function's
        // address survives the round trip.
#define FETCHWICK_OPENSSL_FIND(name)                                               \
    openssl.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));     \
    if (openssl.name == nullptr && complete) {                                     \
        complete = false;                                                          \
        lastError = std::string("the TLS library ") + kLibrary + " has no " #name; \
    }
        FETCHWICK_OPENSSL_CALLS(FETCHWICK_OPENSSL_FIND)
#undef FETCHWICK_OPENSSL_FIND
        // The library stays loaded for the rest of the run.
        return complete;
#endif
    }();
    return loaded;
}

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
    Channel channel;  // its socket is the session's
    // The peer closed, or a receive or send failed: a later receive reports
    // the end of the data.
    bool over = false;
    // A receive or send failed: the session sends no close_notify either.
    bool failed = false;
};

Session session;

// The socket's idle limit (SO_RCVTIMEO, SO_SNDTIMEO) ends a blocking call
// with EAGAIN: that is the time-out (timedOutAsSuch), and no retry flag is
// set for it, so that OpenSSL reports it as the failed socket call it is
// instead of asking to be called again, which would wait another whole limit
// each time.
using platform::posix::timedOutAsSuch;

Channel* channelOf(BIO* bio) {
    return static_cast<Channel*>(openssl.BIO_get_data(bio));
}

int channelWrite(BIO* bio, const char* data, int length) {
    Channel* channel = channelOf(bio);
    openssl.BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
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
    openssl.BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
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
    openssl.BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* channelMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* made = openssl.BIO_meth_new(openssl.BIO_get_new_index() | BIO_TYPE_SOURCE_SINK,
                                                "fetchwick socket");
        if (made != nullptr) {
            openssl.BIO_meth_set_write(made, channelWrite);
            openssl.BIO_meth_set_read(made, channelRead);
            openssl.BIO_meth_set_ctrl(made, channelControl);
            openssl.BIO_meth_set_create(made, channelCreate);
        }
        return made;
    }();
    return method;
}

bool isIpLiteral(const char* name) {
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, name, address) == 1 || inet_pton(AF_INET6, name, address) == 1;
}

// The trust store: the file of SSL_CERT_FILE and the hashed directory of
// SSL_CERT_DIR when either is set, in place of the system's; otherwise the
// system's hashed directory, from which OpenSSL reads only the certificates a
// chain asks for, not the whole bundle. Returns false with lastError set.
bool loadTrustStore(SSL_CTX* context) {
    const char* file = platform::tls_store_path("SSL_CERT_FILE");
    const char* dir = platform::tls_store_path("SSL_CERT_DIR");
    if (file == nullptr && dir == nullptr) {
        dir = openssl.X509_get_default_cert_dir();
    }
    if (file != nullptr && openssl.SSL_CTX_load_verify_file(context, file) != 1) {
        lastError = std::string(platform::kTlsUnreadableCertFile) + file + ")";
        return false;
    }
    if (dir != nullptr && openssl.SSL_CTX_load_verify_dir(context, dir) != 1) {
        lastError = std::string("cannot use the certificate directory ") + dir;
        return false;
    }
    return true;
}

// Plain words for a certificate that failed verification.
std::string verifyFailureText(long result) {
    switch (result) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return platform::kTlsExpired;
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return platform::kTlsNotYetValid;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return platform::kTlsWrongName;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
            return platform::kTlsSelfSigned;
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            return platform::kTlsUnknownAuthority;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
            return platform::kTlsIncompleteChain;
        case X509_V_ERR_EE_KEY_TOO_SMALL:
        case X509_V_ERR_CA_KEY_TOO_SMALL:
            return platform::kTlsWeakKey;
        case X509_V_ERR_CA_MD_TOO_WEAK:
            return platform::kTlsWeakSignature;
        default:
            return std::string("certificate was not accepted (") +
                   openssl.X509_verify_cert_error_string(result) + ")";
    }
}

// Plain words for a handshake that failed otherwise.
std::string handshakeFailureText(int sslError, unsigned long queued) {
    if (session.channel.systemError != 0) {
        return std::string("handshake failed: ") + std::strerror(session.channel.systemError);
    }
    if (session.channel.ended || (sslError == SSL_ERROR_SSL &&
                                  ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
        return platform::kTlsClosedInHandshake;
    }
    if (ERR_GET_REASON(queued) == SSL_R_WRONG_VERSION_NUMBER ||
        ERR_GET_REASON(queued) == SSL_R_PACKET_LENGTH_TOO_LONG) {
        return platform::kTlsNotTls;
    }
    // The server's answer to a hello of TLS 1.2 and later, or a hello of its
    // own for an older version.
    if (ERR_GET_REASON(queued) == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION ||
        ERR_GET_REASON(queued) == SSL_R_UNSUPPORTED_PROTOCOL) {
        return platform::kTlsOldProtocol;
    }
    const char* reason = queued != 0 ? openssl.ERR_reason_error_string(queued) : nullptr;
    return std::string("handshake failed (") + (reason != nullptr ? reason : "no reason given") +
           ")";
}

void endSession() {
    openssl.SSL_free(session.ssl);  // frees the BIO with it
    openssl.SSL_CTX_free(session.context);
    session = Session();
}

// One SSL_connect, SSL_read or SSL_write (`call`), made again while OpenSSL
// asks for that (on a blocking socket it has no reason to); its result, and
// OpenSSL's error class in *sslError when that is not above 0.
template <typename Call>
int repeated(const Call& call, int* sslError) {
    int result;
    do {
        openssl.ERR_clear_error();
        session.channel.systemError = 0;
        result = call();
        *sslError = result > 0 ? SSL_ERROR_NONE : openssl.SSL_get_error(session.ssl, result);
    } while (*sslError == SSL_ERROR_WANT_READ || *sslError == SSL_ERROR_WANT_WRITE);
    return result;
}

// The error number of a failed SSL_read or SSL_write: the system's number
// when the socket call failed, kTlsTruncated when the stream ended without
// close_notify, kTlsFailed otherwise.
int32_t sessionError(int sslError) {
    if (session.channel.systemError != 0) {
        return session.channel.systemError;
    }
    const unsigned long queued = openssl.ERR_peek_last_error();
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
    lastError.clear();
    if (!loadLibrary()) {
        return -1;
    }
    openssl.ERR_clear_error();
    session.channel.socketHandle = socketHandle;

    // The handshake is several small writes in turn with the server's
    // answers: without this, each would wait for the acknowledgement of the
    // one before (Nagle). A plain connection's request is one write.
    const int on = 1;
    ::setsockopt(socketHandle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    session.context = openssl.SSL_CTX_new(openssl.TLS_client_method());
    BIO* bio = channelMethod() != nullptr ? openssl.BIO_new(channelMethod()) : nullptr;
    if (session.context == nullptr || bio == nullptr) {
        openssl.BIO_free(bio);
        endSession();
        lastError = platform::kTlsNoSession;
        return -1;
    }
    openssl.BIO_set_data(bio, &session.channel);
    openssl.SSL_CTX_ctrl(session.context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    openssl.SSL_CTX_set_verify(session.context, SSL_VERIFY_PEER, nullptr);
    // Keys and signatures of the strength that security level 2 asks for
    // (Debian's configuration sets it), also where the configuration, or a
    // build's lack of one, sets less: RSA, DSA and DH keys of 2048 bits,
    // elliptic curves of 224, no MD5 or SHA-1 signature below the root.
    constexpr int kLeastSecurityLevel = 2;
    if (openssl.SSL_CTX_get_security_level(session.context) < kLeastSecurityLevel) {
        openssl.SSL_CTX_set_security_level(session.context, kLeastSecurityLevel);
    }
    // Whole records from one receive where the socket has them.
    openssl.SSL_CTX_ctrl(session.context, SSL_CTRL_SET_READ_AHEAD, 1, nullptr);
    if (!loadTrustStore(session.context)) {
        openssl.BIO_free(bio);
        endSession();
        return -1;
    }
    session.ssl = openssl.SSL_new(session.context);
    if (session.ssl == nullptr) {
        openssl.BIO_free(bio);
        endSession();
        lastError = platform::kTlsNoSession;
        return -1;
    }
    openssl.SSL_set_bio(session.ssl, bio, bio);

    X509_VERIFY_PARAM* check = openssl.SSL_get0_param(session.ssl);
    const bool ipLiteral = isIpLiteral(serverName);
    bool checkSet;
    if (ipLiteral) {
        checkSet = openssl.X509_VERIFY_PARAM_set1_ip_asc(check, serverName) == 1;
    } else {
        // The DNS name entries alone (RFC 9525, section 6.3): never the
        // subject's common name, even when the certificate has none.
        openssl.X509_VERIFY_PARAM_set_hostflags(
            check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        checkSet = openssl.X509_VERIFY_PARAM_set1_host(check, serverName, 0) == 1 &&
                   openssl.SSL_ctrl(session.ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME,
                                    TLSEXT_NAMETYPE_host_name, const_cast<char*>(serverName)) == 1;
    }
    if (!checkSet) {
        endSession();
        lastError = "the host name cannot be checked against a certificate";
        return -1;
    }

    int sslError;
    const int result = repeated([] { return openssl.SSL_connect(session.ssl); }, &sslError);
    if (result != 1) {
        const long verified = openssl.SSL_get_verify_result(session.ssl);
        lastError = verified != X509_V_OK
                        ? verifyFailureText(verified)
                        : handshakeFailureText(sslError, openssl.ERR_peek_last_error());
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
    return session.ssl != nullptr && session.channel.socketHandle == socketHandle;
}

int32_t tls_send(int32_t, const char* data, int32_t length, int32_t* error) {
    if (length == 0) {
        return 0;
    }
    if (session.over) {
        *error = kTlsFailed;
        return -1;
    }
    int sslError;
    const int sent =
        repeated([&] { return openssl.SSL_write(session.ssl, data, length); }, &sslError);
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
    int sslError;
    const int received =
        repeated([&] { return openssl.SSL_read(session.ssl, buffer, size); }, &sslError);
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
        openssl.ERR_clear_error();
        openssl.SSL_shutdown(session.ssl);
    }
    endSession();
}

const char* tls_describe(int32_t error) {
    return error == kTlsTruncated ? "connection ended without a TLS close"
           : error == kTlsFailed  ? "TLS session failed"
                                  : nullptr;
}

}  // namespace platform
