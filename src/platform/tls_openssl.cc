// The TLS interface of tls.h over OpenSSL 3, for the POSIX socket layer.
//
// Each connection has a session of its own, kept in a table by socket
// handle (`sessions`) from tls_start until soclose. A session that has ended
// (the peer's close) or failed stays in the table, marked so, until then: the
// socket layer keeps routing the handle here, and every later send fails and
// every later receive reports the end of the data, so that no byte of the
// connection ever goes out or comes in plain.
//
// A session's records go through a BIO of our own over the connected socket:
// OpenSSL's socket BIO writes with write(), which raises SIGPIPE when the
// peer has gone, and a process-wide change of that signal's disposition is
// not the platform layer's to make. Ours sends and receives through the
// socket layer's own loops (socket_posix.h), so that a reset shows as a reset
// and not as a TLS failure, and the idle limit as the time-out it is.
//
// The library is loaded when the first session starts (dlopen of libssl's
// soname), not with the program: mapping and relocating libssl and libcrypto
// at start would cost every plain-http run about 1.5 MiB of memory and a few
// milliseconds. Every OpenSSL call goes through the table `openssl` below, which
// a build that links OpenSSL outright (FETCHWICK_OPENSSL_LINKED, a static
// cross build) fills with the functions themselves.
#include <dirent.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The files of this layer that need the system's types, after them.
#include "platform/socket_bsd.h"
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
    X(SSL_set_info_callback)         \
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
    X(X509_get_default_cert_file)    \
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

// The state of a session's BIO: its socket, the error number of its last
// failed call (0 when none failed), and whether the peer has ended the stream.
struct Channel {
    int32_t socketHandle = -1;
    int32_t systemError = 0;
    bool ended = false;
};

struct Session {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    Channel channel;  // its socket is the session's
    // The peer closed, or a receive or send failed: a later receive reports
    // the end of the data, a later send fails.
    bool over = false;
    // A receive or send failed: the session sends no close_notify either.
    bool failed = false;
    // The peer sent an alert other than close_notify: its close_notify,
    // should one follow, is then no clean end of the data.
    bool alerted = false;
    // SSL_CERT_DIR, the whole store, when it is missing or holds no hashed
    // name: the reason when no trusted issuer is found.
    std::string emptyDirectory;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        if (ssl != nullptr) {
            openssl.SSL_free(ssl);  // frees the BIO with it
        }
        if (context != nullptr) {
            openssl.SSL_CTX_free(context);
        }
    }
};

// Every session that tls_start made, live, ended or failed, until its
// socket closes. Never destroyed: OpenSSL's own clean-up at exit may run
// before this file's destructors would.
std::vector<std::unique_ptr<Session>>& sessions = *new std::vector<std::unique_ptr<Session>>();

Session* find(int32_t socketHandle) {
    for (const auto& session : sessions) {
        if (session->channel.socketHandle == socketHandle) {
            return session.get();
        }
    }
    return nullptr;
}

// Notes an alert of the peer's other than close_notify on its session.
void noteAlert(const SSL* ssl, int where, int alert) {
    constexpr int kDescription = 0xFF;
    if ((where & SSL_CB_READ_ALERT) == 0 || (alert & kDescription) == SSL_AD_CLOSE_NOTIFY) {
        return;
    }
    for (const auto& session : sessions) {
        if (session->ssl == ssl) {
            session->alerted = true;
        }
    }
}

// The socket's idle limit ends a send or receive of plainSend and
// plainReceive with ETIMEDOUT, the one rule of the plain calls too, and no
// retry flag is set for it, so that OpenSSL reports it as the failed socket
// call it is instead of asking to be called again, which would wait another
// whole limit each time.
Channel* channelOf(BIO* bio) {
    return static_cast<Channel*>(openssl.BIO_get_data(bio));
}

int channelWrite(BIO* bio, const char* data, int length) {
    Channel* channel = channelOf(bio);
    openssl.BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    return platform::posix::plainSend(channel->socketHandle, data, length, 0,
                                      &channel->systemError);
}

int channelRead(BIO* bio, char* buffer, int size) {
    Channel* channel = channelOf(bio);
    openssl.BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    const int32_t received = platform::posix::plainReceive(channel->socketHandle, buffer, size, 0,
                                                           &channel->systemError);
    if (received == 0) {
        channel->ended = true;
    }
    return received;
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

// What a path of the trust store names.
enum class PathKind { kMissing, kFile, kDirectory, kOther };

PathKind kindOf(const char* path) {
    struct stat status {};
    if (::stat(path, &status) != 0) {
        return PathKind::kMissing;
    }
    return S_ISREG(status.st_mode)   ? PathKind::kFile
           : S_ISDIR(status.st_mode) ? PathKind::kDirectory
                                     : PathKind::kOther;
}

// Whether the directory holds a certificate under a subject-hash name
// ("9d66eef0.0"): the only names OpenSSL's directory lookup asks for.
bool hasHashedNames(const char* path) {
    constexpr size_t kHashDigits = 8;
    DIR* folder = ::opendir(path);
    if (folder == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = found ? nullptr : ::readdir(folder)) {
        const char* name = entry->d_name;
        size_t digits = 0;
        while (digits < kHashDigits && std::isxdigit(static_cast<unsigned char>(name[digits]))) {
            ++digits;
        }
        found = digits == kHashDigits && name[digits] == '.' &&
                std::isdigit(static_cast<unsigned char>(name[digits + 1]));
    }
    ::closedir(folder);
    return found;
}

// The trust store, into the session's context: the file of SSL_CERT_FILE
// and the hashed directory of SSL_CERT_DIR when either is set, in place of
// the system's. Otherwise the system's store as OpenSSL's defaults name it:
// the default directory where it is hashed (OpenSSL then reads only the
// certificates a chain asks for), and the default file, the bundle of every
// root, only where the directory has no hashed names (a layout that keeps
// its roots in the bundle alone). A name of SSL_CERT_FILE that is no regular
// file, or of SSL_CERT_DIR that is there but no directory, is refused before
// anything is read (a FIFO would hold the run); a directory of SSL_CERT_DIR
// that is missing or holds no hashed name, with no SSL_CERT_FILE beside it,
// is kept in session.emptyDirectory, to be named when no trusted issuer is
// found. Returns false with lastError set.
bool loadTrustStore(Session& session) {
    const char* file = platform::tls_store_path("SSL_CERT_FILE");
    const char* dir = platform::tls_store_path("SSL_CERT_DIR");
    if (file == nullptr && dir == nullptr) {
        const char* systemDir = openssl.X509_get_default_cert_dir();
        const char* systemFile = openssl.X509_get_default_cert_file();
        // An empty or missing store verifies nothing, and is no failure
        // here: the chain's issuer is then not found.
        if (hasHashedNames(systemDir)) {
            openssl.SSL_CTX_load_verify_dir(session.context, systemDir);
        } else if (kindOf(systemFile) == PathKind::kFile) {
            openssl.SSL_CTX_load_verify_file(session.context, systemFile);
        }
        openssl.ERR_clear_error();
        return true;
    }
    if (file != nullptr && (kindOf(file) != PathKind::kFile ||
                            openssl.SSL_CTX_load_verify_file(session.context, file) != 1)) {
        lastError = std::string(platform::kTlsUnreadableCertFile) + file + ")";
        return false;
    }
    if (dir != nullptr) {
        const PathKind kind = kindOf(dir);
        if (kind == PathKind::kFile || kind == PathKind::kOther ||
            (kind == PathKind::kDirectory &&
             openssl.SSL_CTX_load_verify_dir(session.context, dir) != 1)) {
            lastError = std::string(platform::kTlsUnreadableCertDir) + dir + ")";
            return false;
        }
        if (file == nullptr && !hasHashedNames(dir)) {
            session.emptyDirectory = dir;
        }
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
std::string handshakeFailureText(const Session& session, int sslError, unsigned long queued) {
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

// One SSL_connect, SSL_read or SSL_write (`call`) of `session`, made again
// while OpenSSL asks for that (on a blocking socket it has no reason to); its
// result, and OpenSSL's error class in *sslError when that is not above 0.
template <typename Call>
int repeated(Session& session, const Call& call, int* sslError) {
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
int32_t sessionError(const Session& session, int sslError) {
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

// Sets up the session of socketHandle and runs its handshake: 0, or -1 with
// the reason in lastError. The caller keeps the session only on success.
int32_t startSession(Session& session, int32_t socketHandle, const char* serverName) {
    session.channel.socketHandle = socketHandle;
    platform::bsd::setNoDelay(socketHandle);

    session.context = openssl.SSL_CTX_new(openssl.TLS_client_method());
    BIO* bio = channelMethod() != nullptr ? openssl.BIO_new(channelMethod()) : nullptr;
    if (session.context == nullptr || bio == nullptr) {
        openssl.BIO_free(bio);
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
    if (!loadTrustStore(session)) {
        openssl.BIO_free(bio);
        return -1;
    }
    session.ssl = openssl.SSL_new(session.context);
    if (session.ssl == nullptr) {
        openssl.BIO_free(bio);
        lastError = platform::kTlsNoSession;
        return -1;
    }
    openssl.SSL_set_bio(session.ssl, bio, bio);
    openssl.SSL_set_info_callback(session.ssl, noteAlert);

    X509_VERIFY_PARAM* check = openssl.SSL_get0_param(session.ssl);
    platform::Address address;
    const bool ipLiteral = platform::bsd::addressLiteral(serverName, &address) > 0;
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
        lastError = "the host name cannot be checked against a certificate";
        return -1;
    }

    int sslError;
    const int result = repeated(
        session, [&] { return openssl.SSL_connect(session.ssl); }, &sslError);
    if (result != 1) {
        const long verified = openssl.SSL_get_verify_result(session.ssl);
        lastError = verified != X509_V_OK
                        ? verifyFailureText(verified)
                        : handshakeFailureText(session, sslError, openssl.ERR_peek_last_error());
        if ((verified == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
             verified == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN) &&
            !session.emptyDirectory.empty()) {
            lastError = std::string(platform::kTlsUnreadableCertDir) + session.emptyDirectory + ")";
        }
        // No close_notify for a session that never was: only the socket
        // closes.
        return -1;
    }
    return 0;
}

}  // namespace

namespace platform {

bool tls_supported() {
    return true;
}

int32_t tls_start(int32_t socketHandle, const char* serverName) {
    lastError.clear();
    if (find(socketHandle) != nullptr || serverName == nullptr) {
        // A handle's session is its own until the socket closes: never
        // replaced, so that its connection cannot go on in plain.
        lastError = kTlsNoSession;
        return -1;
    }
    if (!loadLibrary()) {
        return -1;
    }
    openssl.ERR_clear_error();
    auto session = std::make_unique<Session>();
    if (startSession(*session, socketHandle, serverName) != 0) {
        return -1;
    }
    sessions.push_back(std::move(session));
    return 0;
}

const char* tls_error_text() {
    return lastError.c_str();
}

bool tls_active(int32_t socketHandle) {
    return find(socketHandle) != nullptr;
}

int32_t tls_send(int32_t socketHandle, const char* data, int32_t length, int32_t* error) {
    Session* session = find(socketHandle);
    if (session == nullptr || length < 0) {
        *error = kTlsFailed;
        return -1;
    }
    if (session->over) {
        *error = session->failed ? kTlsFailed : kTlsEnded;
        return -1;
    }
    if (length == 0) {
        return 0;
    }
    int sslError;
    const int sent = repeated(
        *session, [&] { return openssl.SSL_write(session->ssl, data, length); }, &sslError);
    if (sent > 0) {
        return sent;
    }
    session->over = true;
    session->failed = true;
    *error = sessionError(*session, sslError);
    return -1;
}

int32_t tls_recv(int32_t socketHandle, char* buffer, int32_t size, int32_t* error) {
    Session* session = find(socketHandle);
    if (session == nullptr || size < 0) {
        *error = kTlsFailed;
        return -1;
    }
    // After the close or a failure the data has ended, as for a plain
    // socket whose receive failed once.
    if (size == 0 || session->over) {
        return 0;
    }
    int sslError;
    const int received = repeated(
        *session, [&] { return openssl.SSL_read(session->ssl, buffer, size); }, &sslError);
    if (received > 0) {
        return received;
    }
    session->over = true;
    // Only a close_notify with no alert before it (a user_canceled, say,
    // which OpenSSL passes over) ends the data cleanly.
    if (sslError == SSL_ERROR_ZERO_RETURN && !session->alerted) {
        return 0;
    }
    session->failed = true;
    *error = sessionError(*session, sslError);
    return -1;
}

void tls_close(int32_t socketHandle) {
    Session* session = find(socketHandle);
    if (session == nullptr) {
        return;
    }
    // close_notify, without waiting for the server's: the socket closes next.
    // Not after a failure, when the session may not send another record.
    if (!session->failed) {
        openssl.ERR_clear_error();
        openssl.SSL_shutdown(session->ssl);
    }
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
        if (it->get() == session) {
            sessions.erase(it);
            return;
        }
    }
}

}  // namespace platform
