// TLS on a connected stream socket of socket.h, as a client.
//
// One implementation per TLS stack: tls_openssl.cc (OpenSSL, POSIX),
// tls_schannel.cc (Schannel, Windows), tls_none.cc (a build without TLS, in
// which tls_start always fails). A port to another stack replaces that one
// file. The socket files route send(), recv() and soclose() of a handle
// through the session functions below once tls_start() has succeeded on it,
// so nothing above the platform layer knows whether a connection is
// encrypted.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace platform {

// False in a build without TLS.
bool tls_supported();

// Starts TLS on the connected socketHandle: TLS 1.2 at least, serverName as
// SNI unless it is an IP address literal, the server's certificate chain
// verified against the trust store (the certificates of the file named by
// SSL_CERT_FILE and of the hashed directory named by SSL_CERT_DIR when either
// is set, the system's store otherwise: on POSIX OpenSSL's default directory
// and, where that holds no hashed names, its default file) and the
// certificates the server sent, nothing fetched from elsewhere, with keys and
// signatures of the strength kTlsWeakKey and kTlsWeakSignature name; and
// serverName, a host name in ASCII without a trailing dot, matched against the
// certificate's DNS name entries only (never its subject's common name), or an
// IP address literal against its IP address entries only. Returns 0 when the
// session is up; from then on send(), recv() and soclose() of the handle go
// through it. Otherwise -1, with the reason in tls_error_text(); no application byte
// has been sent, and the socket is left for soclose().
int32_t tls_start(int32_t socketHandle, const char* serverName);

// The path that the environment variable `name` (SSL_CERT_FILE or
// SSL_CERT_DIR) names for the trust store, or null when it is unset or empty:
// an empty value counts as unset on every stack.
inline const char* tls_store_path(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// Why the last tls_start failed, in plain words: one line, without a line
// end. Every implementation gives the texts below for the faults they name,
// so that the console is the same on every platform; other failures name
// what went wrong in words of their own.
const char* tls_error_text();

constexpr char kTlsExpired[] = "certificate has expired";
constexpr char kTlsNotYetValid[] = "certificate is not yet valid";
// The name, or the IP address, is not the certificate's.
constexpr char kTlsWrongName[] = "certificate is not valid for the host";
// The server's own certificate, alone.
constexpr char kTlsSelfSigned[] = "certificate is self-signed";
// A chain that ends in a root the store does not hold, sent by the server.
constexpr char kTlsUnknownAuthority[] = "certificate is issued by an unknown authority";
// No issuer found for a certificate of the chain.
constexpr char kTlsIncompleteChain[] = "certificate chain is incomplete or its issuer is unknown";
// A key of the chain below the strength the stacks require (RSA, DSA and DH
// of 2048 bits, elliptic curves of 224), or a signature below the root over
// MD5 or SHA-1.
constexpr char kTlsWeakKey[] = "certificate chain holds a key that is too weak";
constexpr char kTlsWeakSignature[] = "certificate chain holds a signature that is too weak";
// The server offers no TLS version from 1.2 on.
constexpr char kTlsOldProtocol[] = "the server offers only TLS versions before 1.2";
constexpr char kTlsClosedInHandshake[] = "the server closed the connection during the handshake";
constexpr char kTlsNotTls[] = "the server does not speak TLS";
constexpr char kTlsNoSession[] = "cannot set up a TLS session";
// Followed by the file's name and ")".
constexpr char kTlsUnreadableCertFile[] = "cannot read the certificates of SSL_CERT_FILE (";
// Followed by the directory's name and ")": SSL_CERT_DIR names something
// other than a directory, or (once the chain's issuer is not found) a
// directory that is missing or holds no certificate.
constexpr char kTlsUnreadableCertDir[] = "cannot read the certificates of SSL_CERT_DIR (";

// Error numbers that sock_errno() reports for a TLS session beside the
// system's own, and that psock_errno() describes through tls_describe().
constexpr int32_t kTlsErrorBase = 0x7E000000;
// The data ended without the peer's TLS close (close_notify): the stream may
// have been cut, so this is a failed receive, never a clean end.
constexpr int32_t kTlsTruncated = kTlsErrorBase;
// The session failed (a bad record, an alert from the peer, a protocol error).
constexpr int32_t kTlsFailed = kTlsErrorBase + 1;
// A send after the peer's TLS close: the session has ended, and the
// connection carries nothing more.
constexpr int32_t kTlsEnded = kTlsErrorBase + 2;

// The description of a kTls* error number, or null for any other number.
inline const char* tls_describe(int32_t error) {
    return error == kTlsTruncated ? "connection ended without a TLS close"
           : error == kTlsFailed  ? "TLS session failed"
           : error == kTlsEnded   ? "the TLS session has ended"
                                  : nullptr;
}

// The session seam, for the socket files only.
//
// Whether socketHandle has a TLS session.
bool tls_active(int32_t socketHandle);
// Sends through the session: the bytes sent (at least 1), or -1 with the
// error number (system or kTls*) in *error.
int32_t tls_send(int32_t socketHandle, const char* data, int32_t length, int32_t* error);
// Receives through the session: the bytes received, 0 at the peer's TLS
// close, or -1 with the error number in *error.
int32_t tls_recv(int32_t socketHandle, char* buffer, int32_t size, int32_t* error);
// Ends the session of socketHandle, when it has one, before the socket closes.
void tls_close(int32_t socketHandle);

}  // namespace platform
