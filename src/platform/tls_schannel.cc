// The TLS interface of tls.h over Schannel, the system's TLS stack of
// Windows, through SSPI (secur32) and the certificate functions of crypt32.
//
// Schannel is asked to leave the server's certificate alone
// (SCH_CRED_MANUAL_CRED_VALIDATION); once the handshake is done, the chain is
// built from the stores and what the server sent, nothing fetched, and judged
// here to the POSIX side's standard: the chain's own trust status (which is
// where a partial chain shows, one that the SSL policy lets through), the
// strength of its keys and signatures (certificate_rules.h), the name
// against the certificate's DNS entries by the rules of RFC 9525, or for an
// IP address literal against its IP entries, and the SSL policy without a
// name. Only then does tls_start() hand the session on.
//
// A session keeps one buffer of the bytes received from the socket:
// DecryptMessage decrypts a record in place, so the decrypted bytes of the
// last record (which the caller may take in pieces) and the bytes after that
// record (the start of the next one) both live there.
#include "platform/certificate_rules.h"
#include "platform/tls.h"

#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS
// The order matters: winsock2.h before windows.h, which would pull in the
// old winsock.h; windows.h before the crypto and SSPI headers that build on
// its types; schannel.h, with its current credential form, after those.
#include <winsock2.h>
#include <ws2tcpip.h>
// (kept in this order)
#include <windows.h>
// (kept in this order)
#include <subauth.h>
#include <wincrypt.h>
#include <wininet.h>
// (kept in this order)
#include <schannel.h>
#include <security.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The files of this layer that need the system's types, after them.
#include "platform/socket_bsd.h"
#include "platform/socket_win32.h"

namespace {

using platform::kTlsFailed;
using platform::kTlsTruncated;

// The reasons for a failed start: those of tls.h, which every TLS stack gives
// for the same fault, and those that only Schannel tells apart.
constexpr const char* kExpired = platform::kTlsExpired;
constexpr const char* kNotYetValid = platform::kTlsNotYetValid;
constexpr const char* kWrongName = platform::kTlsWrongName;
constexpr const char* kSelfSigned = platform::kTlsSelfSigned;
constexpr const char* kUnknownAuthority = platform::kTlsUnknownAuthority;
constexpr const char* kIncompleteChain = platform::kTlsIncompleteChain;
constexpr const char* kBadSignature = "certificate was not accepted (signature failure)";
constexpr const char* kRevoked = "certificate was not accepted (revoked)";
constexpr const char* kWrongUsage = "certificate was not accepted (not for a server)";
constexpr const char* kNotTrusted = "certificate was not accepted (chain not valid)";
constexpr const char* kClosedInHandshake = platform::kTlsClosedInHandshake;
constexpr const char* kNotTls = platform::kTlsNotTls;
constexpr const char* kClientCertificate =
    "handshake failed (the server asks for a client certificate)";
constexpr const char* kNoCredentials = platform::kTlsNoSession;

// Room for one record of any size Schannel may give while the handshake's
// sizes are not known yet; StreamSizes tells the real bound afterwards.
constexpr size_t kHandshakeRoom = 16 * 1024 + 512;
// The most bytes one read from the socket asks for.
constexpr int kReadSize = 16 * 1024;
// The content type of a TLS record that holds an alert (TLS 1.3 hides it
// behind that of data).
constexpr unsigned char kAlertRecord = 21;

std::string lastError = "no TLS session was started";

struct Session {
    SOCKET handle = INVALID_SOCKET;
    CredHandle credentials{};
    bool haveCredentials = false;
    CtxtHandle context{};
    bool haveContext = false;
    SecPkgContext_StreamSizes sizes{};
    // Bytes from the socket: [plainBegin, plainEnd) decrypted and not yet
    // handed out, [dataBegin, dataEnd) received and not yet decrypted.
    std::vector<char> buffer;
    size_t plainBegin = 0;
    size_t plainEnd = 0;
    size_t dataBegin = 0;
    size_t dataEnd = 0;
    // The peer's TLS close arrived: every later receive returns 0, every
    // later send fails.
    bool peerClosed = false;
    // A receive or a send failed and was reported: every later receive
    // returns 0, as the socket layer does after a failed receive, and every
    // later send fails; no close_notify goes out either.
    bool failed = false;
    // The peer sent handshake messages after the handshake (SEC_I_RENEGOTIATE):
    // they are taken before the next record.
    bool renegotiating = false;
    // The certificate that was verified, to tell a renegotiation that
    // changes the server's identity.
    std::vector<BYTE> certificate;
    // What the server's certificate is verified for, and against: the trust
    // anchors of SSL_CERT_FILE and SSL_CERT_DIR, null for the system's store.
    std::string serverName;
    std::wstring wideName;
    HCERTSTORE anchors = nullptr;
    // SSL_CERT_DIR, the whole store, when it is missing or holds no
    // certificate: the reason when no trusted issuer is found.
    std::string emptyDirectory;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        if (anchors != nullptr) {
            ::CertCloseStore(anchors, 0);
        }
        if (haveContext) {
            ::DeleteSecurityContext(&context);
        }
        if (haveCredentials) {
            ::FreeCredentialsHandle(&credentials);
        }
    }
};

// Every session that tls_start made, live, ended or failed, until its
// socket closes: the socket layer routes the handle here all that time, so
// that no byte of the connection goes out or comes in plain.
std::vector<std::unique_ptr<Session>> sessions;

Session* find(int32_t socketHandle) {
    const SOCKET handle = static_cast<SOCKET>(static_cast<uint32_t>(socketHandle));
    for (const auto& session : sessions) {
        if (session->handle == handle) {
            return session.get();
        }
    }
    return nullptr;
}

void forget(const Session* session) {
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
        if (it->get() == session) {
            sessions.erase(it);
            return;
        }
    }
}

// Sends all of data on the raw socket: 0, or the Winsock error number.
int32_t sendRaw(SOCKET handle, const char* data, size_t length) {
    while (length > 0) {
        const int piece =
            length > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(length);
        const int sent = ::send(handle, data, piece, 0);
        if (sent == SOCKET_ERROR) {
            return ::WSAGetLastError();
        }
        data += sent;
        length -= static_cast<size_t>(sent);
    }
    return 0;
}

// Receives into the end of the session's buffer, growing it to hold `room`
// more bytes: the bytes received, 0 at the end of the data, or -1 with the
// Winsock error number in *error. A reset that Winsock (Wine, at least)
// returns as the end of the data still shows as an error condition of the
// socket, and is reported as the reset it was.
int receiveRaw(Session& session, size_t room, int32_t* error) {
    if (session.buffer.size() < session.dataEnd + room) {
        session.buffer.resize(session.dataEnd + room);
    }
    const int wanted = room > static_cast<size_t>(kReadSize) ? kReadSize : static_cast<int>(room);
    const int received = ::recv(session.handle, session.buffer.data() + session.dataEnd, wanted, 0);
    if (received == SOCKET_ERROR) {
        *error = ::WSAGetLastError();
        return -1;
    }
    if (received == 0) {
        *error = platform::win32::closingError(session.handle);
        return *error != 0 ? -1 : 0;
    }
    session.dataEnd += static_cast<size_t>(received);
    return received;
}

// Moves the undecrypted bytes to the buffer's start; only when no decrypted
// bytes wait, as they may lie before them.
void compact(Session& session) {
    if (session.dataBegin > 0) {
        std::memmove(session.buffer.data(), session.buffer.data() + session.dataBegin,
                     session.dataEnd - session.dataBegin);
        session.dataEnd -= session.dataBegin;
        session.dataBegin = 0;
    }
    session.plainBegin = session.plainEnd = 0;
}

// Keeps the last `extra` undecrypted bytes, which an SSPI call left
// unprocessed (SECBUFFER_EXTRA); drops the rest, which it consumed.
void keepExtra(Session& session, const SecBuffer& second) {
    if (second.BufferType == SECBUFFER_EXTRA && second.cbBuffer > 0 &&
        second.cbBuffer <= session.dataEnd - session.dataBegin) {
        session.dataBegin = session.dataEnd - second.cbBuffer;
    } else {
        session.dataBegin = session.dataEnd;
    }
    compact(session);
}

bool startCredentials(Session& session) {
    // TLS 1.2 and later: the current credential form names the protocols to
    // refuse; systems that know only the older form (SCHANNEL_CRED) get it
    // with the protocols to allow.
    TLS_PARAMETERS parameters{};
    parameters.grbitDisabledProtocols =
        static_cast<DWORD>(~(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT));
    SCH_CREDENTIALS current{};
    current.dwVersion = SCH_CREDENTIALS_VERSION;
    current.dwFlags =
        SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    current.cTlsParameters = 1;
    current.pTlsParameters = &parameters;
    TimeStamp expiry;
    if (::AcquireCredentialsHandleW(nullptr, const_cast<SEC_WCHAR*>(UNISP_NAME_W),
                                    SECPKG_CRED_OUTBOUND, nullptr, &current, nullptr, nullptr,
                                    &session.credentials, &expiry) == SEC_E_OK) {
        return true;
    }
    SCHANNEL_CRED older{};
    older.dwVersion = SCHANNEL_CRED_VERSION;
    older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
    older.dwFlags = current.dwFlags;
    if (::AcquireCredentialsHandleW(nullptr, const_cast<SEC_WCHAR*>(UNISP_NAME_W),
                                    SECPKG_CRED_OUTBOUND, nullptr, &older, nullptr, nullptr,
                                    &session.credentials, &expiry) == SEC_E_OK) {
        return true;
    }
    older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    return ::AcquireCredentialsHandleW(nullptr, const_cast<SEC_WCHAR*>(UNISP_NAME_W),
                                       SECPKG_CRED_OUTBOUND, nullptr, &older, nullptr, nullptr,
                                       &session.credentials, &expiry) == SEC_E_OK;
}

constexpr ULONG kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                ISC_REQ_EXTENDED_ERROR | ISC_REQ_MANUAL_CRED_VALIDATION;

bool isAddressLiteral(const char* name, std::vector<BYTE>* address) {
    std::string bare = name;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') {
        bare = bare.substr(1, bare.size() - 2);
    }
    platform::Address literal;
    const int32_t length = platform::bsd::addressLiteral(bare.c_str(), &literal);
    address->assign(literal.bytes, literal.bytes + length);
    return length > 0;
}

// The subjectAltName of the certificate, decoded; null when it has none.
struct AltNamesFree {
    void operator()(CERT_ALT_NAME_INFO* names) const { ::LocalFree(names); }
};
using AltNames = std::unique_ptr<CERT_ALT_NAME_INFO, AltNamesFree>;

AltNames altNames(PCCERT_CONTEXT certificate) {
    const CERT_INFO* info = certificate->pCertInfo;
    const CERT_EXTENSION* extension =
        ::CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    if (extension == nullptr ||
        !::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                               extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                               &size)) {
        return nullptr;
    }
    return AltNames(names);
}

// Whether the certificate names `address` among its IP entries (the
// subject's common name never counts for an address).
bool hasAddress(PCCERT_CONTEXT certificate, const std::vector<BYTE>& address) {
    const AltNames names = altNames(certificate);
    for (DWORD i = 0; names != nullptr && i < names->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
            entry.IPAddress.cbData == address.size() &&
            std::memcmp(entry.IPAddress.pbData, address.data(), address.size()) == 0) {
            return true;
        }
    }
    return false;
}

// Whether one of the certificate's DNS name entries names host
// (dnsNameMatches); the subject's common name never counts. The SSL policy
// of the chain engine is not asked: it reads the common name where the
// certificate has no DNS entry, and its wildcards may stand for a name with
// one label after them ("*.test" for "example.test").
bool hasDnsName(PCCERT_CONTEXT certificate, const char* host) {
    const AltNames names = altNames(certificate);
    for (DWORD i = 0; names != nullptr && i < names->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        if (entry.dwAltNameChoice != CERT_ALT_NAME_DNS_NAME || entry.pwszDNSName == nullptr) {
            continue;
        }
        // The entry is an IA5String: one that does not narrow to ASCII
        // names nothing.
        std::string pattern;
        bool ascii = true;
        for (const wchar_t* c = entry.pwszDNSName; *c != L'\0' && ascii; ++c) {
            ascii = *c < 0x80;
            pattern += static_cast<char>(*c);
        }
        if (ascii && platform::dnsNameMatches(pattern.data(), pattern.size(), host)) {
            return true;
        }
    }
    return false;
}

// Whether the chain holds a key weaker than keyStrongEnough allows: the
// minimums of OpenSSL's security level 2 on the POSIX side, which checks
// every key of the chain, its top's included.
bool hasWeakKey(const CERT_SIMPLE_CHAIN* chain) {
    for (DWORD i = 0; i < chain->cElement; ++i) {
        const CERT_INFO* info = chain->rgpElement[i]->pCertContext->pCertInfo;
        const DWORD bits = ::CertGetPublicKeyLength(
            X509_ASN_ENCODING, const_cast<CERT_PUBLIC_KEY_INFO*>(&info->SubjectPublicKeyInfo));
        const char* algorithm = info->SubjectPublicKeyInfo.Algorithm.pszObjId;
        // A length that cannot be read (0) is too weak for any algorithm
        // with a minimum.
        if (algorithm == nullptr || !platform::keyStrongEnough(algorithm, bits)) {
            return true;
        }
    }
    return false;
}

// Whether a certificate of the chain below its top is signed by an
// algorithm that signatureStrongEnough refuses. The top's own signature
// proves nothing: it is trusted as it is.
bool hasWeakSignature(const CERT_SIMPLE_CHAIN* chain) {
    for (DWORD i = 0; i + 1 < chain->cElement; ++i) {
        const char* algorithm =
            chain->rgpElement[i]->pCertContext->pCertInfo->SignatureAlgorithm.pszObjId;
        if (algorithm == nullptr || !platform::signatureStrongEnough(algorithm)) {
            return true;
        }
    }
    return false;
}

// Whether `name` is a file on a disk, not a directory, a device or a pipe
// (whose read could hold the run).
bool isRegularFile(const std::string& name) {
    const DWORD attributes = ::GetFileAttributesA(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return false;
    }
    const HANDLE file = ::CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool disk = ::GetFileType(file) == FILE_TYPE_DISK;
    ::CloseHandle(file);
    return disk;
}

// The bytes of the file `name`; false when it cannot be read.
bool readFile(const std::string& name, std::string* bytes) {
    bytes->clear();
    const HANDLE file = ::CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    char chunk[4096];
    DWORD got = 0;
    bool read = true;
    while ((read = ::ReadFile(file, chunk, sizeof chunk, &got, nullptr) != 0) && got > 0) {
        bytes->append(chunk, got);
    }
    ::CloseHandle(file);
    return read;
}

// Adds the PEM certificates of text to store: how many there were.
int addCertificates(HCERTSTORE store, const std::string& text) {
    static const std::string begin = "-----BEGIN CERTIFICATE-----";
    static const std::string end = "-----END CERTIFICATE-----";
    size_t from = 0;
    int added = 0;
    for (;;) {
        const size_t start = text.find(begin, from);
        if (start == std::string::npos) {
            return added;
        }
        const size_t stop = text.find(end, start);
        if (stop == std::string::npos) {
            return added;
        }
        from = stop + end.size();
        const std::string block = text.substr(start, from - start);
        DWORD size = 0;
        if (!::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                    CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
            continue;
        }
        std::vector<BYTE> der(size);
        if (::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                   CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                                   nullptr) &&
            ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                               CERT_STORE_ADD_USE_EXISTING, nullptr)) {
            ++added;
        }
    }
}

// The trust anchors of SSL_CERT_FILE and SSL_CERT_DIR, when either is set,
// in a store of their own that replaces the system's: every certificate of
// the file, and of each file of the directory (a hashed directory names its
// files after the certificates' subjects; they are all read here). Null in
// *anchors when neither is set. Returns false with lastError set for a file
// that is no regular file, cannot be read or holds no certificate, and for a
// directory name that is something else; a directory that is missing or
// holds no certificate adds nothing, as for OpenSSL, and when it is the
// whole store its name goes into *emptyDirectory.
bool loadAnchors(HCERTSTORE* anchors, std::string* emptyDirectory) {
    *anchors = nullptr;
    const char* file = platform::tls_store_path("SSL_CERT_FILE");
    const char* directory = platform::tls_store_path("SSL_CERT_DIR");
    if (file == nullptr && directory == nullptr) {
        return true;
    }
    *anchors = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (*anchors == nullptr) {
        lastError = kNoCredentials;
        return false;
    }
    std::string text;
    if (file != nullptr &&
        (!isRegularFile(file) || !readFile(file, &text) || addCertificates(*anchors, text) == 0)) {
        lastError = std::string(platform::kTlsUnreadableCertFile) + file + ")";
        return false;
    }
    if (directory != nullptr) {
        const DWORD attributes = ::GetFileAttributesA(directory);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            lastError = std::string(platform::kTlsUnreadableCertDir) + directory + ")";
            return false;
        }
        const std::string folder = directory;
        WIN32_FIND_DATAA entry;
        int added = 0;
        const HANDLE search = ::FindFirstFileA((folder + "\\*").c_str(), &entry);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                    isRegularFile(folder + "\\" + entry.cFileName) &&
                    readFile(folder + "\\" + entry.cFileName, &text)) {
                    added += addCertificates(*anchors, text);
                }
            } while (::FindNextFileA(search, &entry));
            ::FindClose(search);
        }
        if (added == 0 && file == nullptr) {
            *emptyDirectory = directory;
        }
    }
    return true;
}

bool inStore(HCERTSTORE store, PCCERT_CONTEXT certificate) {
    PCCERT_CONTEXT candidate = nullptr;
    while ((candidate = ::CertEnumCertificatesInStore(store, candidate)) != nullptr) {
        if (candidate->cbCertEncoded == certificate->cbCertEncoded &&
            std::memcmp(candidate->pbCertEncoded, certificate->pbCertEncoded,
                        certificate->cbCertEncoded) == 0) {
            ::CertFreeCertificateContext(candidate);
            return true;
        }
    }
    return false;
}

// The SSL policy's verdict on chain for serverName (null: no name check),
// with the checks in `ignored` (SECURITY_FLAG_IGNORE_*) left out.
DWORD policyError(PCCERT_CHAIN_CONTEXT chain, const wchar_t* serverName, DWORD ignored,
                  DWORD flags) {
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = ignored;
    ssl.pwszServerName = const_cast<wchar_t*>(serverName);
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.dwFlags = flags;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
        return static_cast<DWORD>(CERT_E_CHAINING);
    }
    return static_cast<DWORD>(status.dwError);
}

// The reason the server's certificate fails for serverName, or null when it
// passes. The faults are told in the order the POSIX side finds them: the
// chain to a trust anchor, the strength of its keys and signatures, the
// signatures themselves, then the name, then the validity dates.
const char* verify(PCCERT_CONTEXT server, const char* serverName, HCERTSTORE anchors) {
    // The chain may use the certificates the server sent besides the
    // system's; with anchors of the environment, those too, and only a chain
    // that ends in one of them counts as trusted.
    HCERTSTORE extra = ::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    if (extra == nullptr) {
        return kNotTrusted;
    }
    ::CertAddStoreToCollection(extra, server->hCertStore, 0, 0);
    if (anchors != nullptr) {
        ::CertAddStoreToCollection(extra, anchors, 0, 0);
    }
    static const char* serverUsage[] = {const_cast<char*>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = const_cast<char**>(serverUsage);
    // Nothing is fetched to build or judge the chain: no issuer named by an
    // AIA URL, no revocation list, no root from Windows Update. A chain the
    // server sent incomplete stays incomplete, as on the POSIX side, and
    // no connection but the server's is made on its word.
    constexpr DWORD kOffline = CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_DISABLE_AIA |
                               CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    const char* reason = nullptr;
    if (!::CertGetCertificateChain(nullptr, server, nullptr, extra, &parameters, kOffline, nullptr,
                                   &chain) ||
        chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) {
        reason = kNotTrusted;
    } else {
        const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
        PCCERT_CONTEXT top = simple->rgpElement[simple->cElement - 1]->pCertContext;
        DWORD status = chain->TrustStatus.dwErrorStatus;
        // No revocation check was asked for, so none can be missing.
        status &= ~static_cast<DWORD>(CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                                      CERT_TRUST_IS_OFFLINE_REVOCATION);
        if (anchors != nullptr) {
            // The environment's anchors replace the system's store.
            const bool anchored =
                (status & CERT_TRUST_IS_PARTIAL_CHAIN) == 0 && inStore(anchors, top);
            status &= ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
            if (!anchored && (status & CERT_TRUST_IS_PARTIAL_CHAIN) == 0) {
                status |= CERT_TRUST_IS_UNTRUSTED_ROOT;
            }
        }
        // A chain of the server's certificate alone, which names itself as
        // its issuer.
        const bool selfSigned =
            simple->cElement == 1 &&
            ((simple->rgpElement[0]->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED) != 0 ||
             ::CertCompareCertificateName(X509_ASN_ENCODING, &server->pCertInfo->Subject,
                                          &server->pCertInfo->Issuer));
        const DWORD anchorChecks = anchors != nullptr ? SECURITY_FLAG_IGNORE_UNKNOWN_CA : 0;
        const DWORD anchorFlags = anchors != nullptr ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0;
        std::vector<BYTE> address;
        const bool literal = isAddressLiteral(serverName, &address);
        if ((status & CERT_TRUST_IS_UNTRUSTED_ROOT) != 0) {
            reason = selfSigned ? kSelfSigned : kUnknownAuthority;
        } else if ((status & CERT_TRUST_IS_PARTIAL_CHAIN) != 0) {
            reason = kIncompleteChain;
        } else if (hasWeakKey(simple)) {
            // Before the signatures, as OpenSSL judges: the chain engine
            // cannot check one made by a key on a curve it lacks (P-192).
            reason = platform::kTlsWeakKey;
        } else if (hasWeakSignature(simple)) {
            reason = platform::kTlsWeakSignature;
        } else if ((status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) != 0) {
            reason = kBadSignature;
        } else if (literal ? !hasAddress(server, address) : !hasDnsName(server, serverName)) {
            reason = kWrongName;
        } else if ((status & CERT_TRUST_IS_NOT_TIME_VALID) != 0) {
            FILETIME now;
            ::GetSystemTimeAsFileTime(&now);
            reason = ::CompareFileTime(&now, &server->pCertInfo->NotBefore) < 0 ? kNotYetValid
                                                                                : kExpired;
        } else if ((status & CERT_TRUST_IS_REVOKED) != 0) {
            reason = kRevoked;
        } else if ((status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) != 0) {
            reason = kWrongUsage;
        } else if (status != CERT_TRUST_NO_ERROR ||
                   policyError(chain, nullptr, anchorChecks | SECURITY_FLAG_IGNORE_REVOCATION,
                               anchorFlags) != 0) {
            reason = kNotTrusted;
        }
    }
    if (chain != nullptr) {
        ::CertFreeCertificateChain(chain);
    }
    ::CertCloseStore(extra, 0);
    return reason;
}

std::vector<BYTE> remoteCertificate(Session& session, PCCERT_CONTEXT* context) {
    PCCERT_CONTEXT remote = nullptr;
    std::vector<BYTE> bytes;
    if (::QueryContextAttributesW(&session.context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote) ==
            SEC_E_OK &&
        remote != nullptr) {
        bytes.assign(remote->pbCertEncoded, remote->pbCertEncoded + remote->cbCertEncoded);
        if (context != nullptr) {
            *context = remote;
        } else {
            ::CertFreeCertificateContext(remote);
        }
    }
    return bytes;
}

std::wstring wide(const char* text) {
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (length <= 0) {
        return std::wstring();
    }
    std::wstring result(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text, -1, &result[0], length);
    result.resize(static_cast<size_t>(length - 1));
    return result;
}

// Why a handshake failed, from the status of the call that failed.
std::string handshakeFailureText(SECURITY_STATUS status) {
    switch (status) {
        case SEC_I_INCOMPLETE_CREDENTIALS:
            return kClientCertificate;
        case SEC_E_ILLEGAL_MESSAGE:
        case SEC_E_INVALID_TOKEN:
            return kNotTls;
        case SEC_E_ALGORITHM_MISMATCH:
        case SEC_E_UNSUPPORTED_FUNCTION:
            return "handshake failed (no protocol version or cipher in common)";
        default:
            break;
    }
    char text[64];
    std::snprintf(text, sizeof text, "handshake failed (SSPI status 0x%08lx)",
                  static_cast<unsigned long>(static_cast<uint32_t>(status)));
    return text;
}

// The system's description of a Winsock error number, on one line.
std::string systemText(int32_t error) {
    char description[512];
    DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                         static_cast<DWORD>(error), 0, description, sizeof description, nullptr);
    while (length > 0 && (description[length - 1] == '\r' || description[length - 1] == '\n' ||
                          description[length - 1] == ' ')) {
        --length;
    }
    if (length == 0) {
        return "socket error " + std::to_string(error);
    }
    std::string text(description, length);
    for (char& c : text) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return text;
}

// Whether the server's bytes so far can start TLS records: a content type of
// 20 to 24 and a major version of 3 (a web server's plain "HTTP/1.1 400"
// reply cannot).
bool looksLikeTls(const Session& session) {
    constexpr unsigned char kFirstType = 20;
    constexpr unsigned char kLastType = 24;
    constexpr unsigned char kMajorVersion = 3;
    const size_t length = session.dataEnd - session.dataBegin;
    const auto* bytes =
        reinterpret_cast<const unsigned char*>(session.buffer.data() + session.dataBegin);
    return (length < 1 || (bytes[0] >= kFirstType && bytes[0] <= kLastType)) &&
           (length < 2 || bytes[1] == kMajorVersion);
}

// Verifies the server's certificate once Schannel has it: on the first
// handshake that is before the client's second flight goes out, so that a
// server that fails never sees the handshake finished. Returns false with
// the reason in lastError.
bool verifyPeer(Session& session) {
    PCCERT_CONTEXT remote = nullptr;
    session.certificate = remoteCertificate(session, &remote);
    if (remote == nullptr) {
        return false;
    }
    const char* reason = verify(remote, session.serverName.c_str(), session.anchors);
    ::CertFreeCertificateContext(remote);
    if (reason != nullptr) {
        lastError =
            (reason == kIncompleteChain || reason == kUnknownAuthority) &&
                    !session.emptyDirectory.empty()
                ? std::string(platform::kTlsUnreadableCertDir) + session.emptyDirectory + ")"
                : std::string(reason);
        return false;
    }
    return true;
}

// Why the session that the handshake set up falls short of the POSIX side's
// standard, or null: a protocol before TLS 1.2, which the credentials refuse
// but which Schannel (Wine's, at least) may still agree to; an ephemeral
// Diffie-Hellman group of fewer than 2048 bits.
const char* sessionRefusal(Session& session) {
    SecPkgContext_ConnectionInfo info{};
    if (::QueryContextAttributesW(&session.context, SECPKG_ATTR_CONNECTION_INFO, &info) !=
        SEC_E_OK) {
        return kNoCredentials;
    }
    constexpr DWORD kLeastDiffieHellmanBits = 2048;
    if ((info.dwProtocol & (SP_PROT_TLS1_2 | SP_PROT_TLS1_3)) == 0) {
        return platform::kTlsOldProtocol;
    }
    if (info.aiExch == CALG_DH_EPHEM && info.dwExchStrength < kLeastDiffieHellmanBits) {
        return platform::kTlsWeakKey;
    }
    return nullptr;
}

// Runs the handshake (or the messages of one after it, for a renegotiation
// or a ticket) to its end: the context's first call when `first`, otherwise
// the bytes already in the buffer as the input token. On the first
// handshake the server's certificate is verified as soon as it has come.
// Returns 0, or -1 with the reason in lastError and, for a socket failure,
// its number in *error.
int32_t handshake(Session& session, const wchar_t* target, bool first, int32_t* error) {
    *error = 0;
    // A renegotiation starts with a call on what is there (the client's
    // hello answers the server's request); a first handshake with the call
    // that makes the client's hello.
    bool needInput = false;
    bool verified = !first;
    for (;;) {
        if (needInput) {
            const int received = receiveRaw(session, kHandshakeRoom, error);
            if (received <= 0) {
                if (received == 0) {
                    lastError = kClosedInHandshake;
                    *error = kTlsTruncated;
                } else {
                    lastError = "handshake failed: " + systemText(*error);
                }
                return -1;
            }
            needInput = false;
            if (first && !looksLikeTls(session)) {
                lastError = kNotTls;
                return -1;
            }
        }
        SecBuffer input[2] = {};
        input[0].BufferType = SECBUFFER_TOKEN;
        input[0].pvBuffer = session.buffer.data() + session.dataBegin;
        input[0].cbBuffer = static_cast<ULONG>(session.dataEnd - session.dataBegin);
        input[1].BufferType = SECBUFFER_EMPTY;
        SecBufferDesc inputDescription{SECBUFFER_VERSION, 2, input};
        SecBuffer output[1] = {};
        output[0].BufferType = SECBUFFER_TOKEN;
        SecBufferDesc outputDescription{SECBUFFER_VERSION, 1, output};
        ULONG attributes = 0;
        const bool start = first && !session.haveContext;
        const SECURITY_STATUS status = ::InitializeSecurityContextW(
            &session.credentials, start ? nullptr : &session.context,
            const_cast<SEC_WCHAR*>(target), kContextFlags, 0, 0,
            start ? nullptr : &inputDescription, 0, start ? &session.context : nullptr,
            &outputDescription, &attributes, nullptr);
        if (start && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) {
            session.haveContext = true;
        }
        const bool going = status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED;
        if (going && !start && !verified && session.haveContext &&
            !remoteCertificate(session, nullptr).empty()) {
            verified = true;
            if (!verifyPeer(session)) {
                // The next flight stays unsent: the socket's close ends the
                // handshake.
                if (output[0].pvBuffer != nullptr) {
                    ::FreeContextBuffer(output[0].pvBuffer);
                }
                return -1;
            }
        }
        if (output[0].pvBuffer != nullptr) {
            // Sent even for a failure: with ISC_REQ_EXTENDED_ERROR it is the
            // alert that tells the server why.
            const int32_t sendError = sendRaw(
                session.handle, static_cast<const char*>(output[0].pvBuffer), output[0].cbBuffer);
            ::FreeContextBuffer(output[0].pvBuffer);
            if (sendError != 0 && going) {
                lastError = "handshake failed: " + systemText(sendError);
                *error = sendError;
                return -1;
            }
        }
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            needInput = true;
            continue;
        }
        if (status == SEC_I_CONTINUE_NEEDED) {
            if (!start) {
                keepExtra(session, input[1]);
            }
            needInput = session.dataEnd == session.dataBegin;
            continue;
        }
        if (status == SEC_E_OK) {
            if (!start) {
                keepExtra(session, input[1]);
            }
            if (!verified) {
                // Not seen: Schannel has the certificate before it finishes.
                if (!verifyPeer(session)) {
                    if (lastError.empty()) {
                        lastError = kNotTrusted;
                    }
                    return -1;
                }
            }
            return 0;
        }
        lastError = handshakeFailureText(status);
        return -1;
    }
}

// Decrypts the next record of the buffer, reading from the socket as needed:
// 1 with decrypted bytes waiting, 0 at the peer's TLS close, -1 with the
// error in *error.
int32_t nextRecord(Session& session, int32_t* error) {
    for (;;) {
        if (session.renegotiating) {
            // No decrypted bytes wait here, so the buffer may move. A new
            // certificate must be the one already verified.
            session.renegotiating = false;
            compact(session);
            if (handshake(session, nullptr, false, error) != 0) {
                if (*error == 0) {
                    *error = kTlsFailed;
                }
                return -1;
            }
            const std::vector<BYTE> now = remoteCertificate(session, nullptr);
            if (!now.empty() && now != session.certificate) {
                *error = kTlsFailed;
                return -1;
            }
        }
        if (session.dataEnd > session.dataBegin) {
            SecBuffer buffers[4] = {};
            buffers[0].BufferType = SECBUFFER_DATA;
            buffers[0].pvBuffer = session.buffer.data() + session.dataBegin;
            buffers[0].cbBuffer = static_cast<ULONG>(session.dataEnd - session.dataBegin);
            for (int i = 1; i < 4; ++i) {
                buffers[i].BufferType = SECBUFFER_EMPTY;
            }
            SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
            // The record's content type, read before the decryption works
            // in place: under TLS 1.2 it tells an alert from data.
            const bool alertRecord =
                static_cast<unsigned char>(session.buffer[session.dataBegin]) == kAlertRecord;
            const SECURITY_STATUS status =
                ::DecryptMessage(&session.context, &description, 0, nullptr);
            if (status == SEC_E_OK || status == SEC_I_RENEGOTIATE ||
                status == SEC_I_CONTEXT_EXPIRED) {
                const SecBuffer* data = nullptr;
                const SecBuffer* extra = nullptr;
                for (const SecBuffer& buffer : buffers) {
                    if (buffer.BufferType == SECBUFFER_DATA && data == nullptr) {
                        data = &buffer;
                    } else if (buffer.BufferType == SECBUFFER_EXTRA && extra == nullptr) {
                        extra = &buffer;
                    }
                }
                const size_t dataLength = data != nullptr ? data->cbBuffer : 0;
                if (dataLength > 0) {
                    session.plainBegin = static_cast<size_t>(
                        static_cast<const char*>(data->pvBuffer) - session.buffer.data());
                    session.plainEnd = session.plainBegin + dataLength;
                }
                if (extra != nullptr && extra->cbBuffer > 0 &&
                    extra->cbBuffer <= session.dataEnd - session.dataBegin) {
                    session.dataBegin = session.dataEnd - extra->cbBuffer;
                } else {
                    session.dataBegin = session.dataEnd;
                }
                if (status == SEC_I_CONTEXT_EXPIRED) {
                    session.peerClosed = true;
                    return dataLength > 0 ? 1 : 0;
                }
                if (status == SEC_I_RENEGOTIATE) {
                    // The peer sent handshake messages (a TLS 1.3 ticket or
                    // key update, or a TLS 1.2 renegotiation): the extra bytes
                    // are their input, once any data of this record is out.
                    session.renegotiating = true;
                    if (dataLength > 0) {
                        return 1;
                    }
                    continue;
                }
                if (dataLength > 0) {
                    return 1;
                }
                // An alert record that Schannel took without a failure is the
                // peer's close, in the form Wine gives it where Windows says
                // SEC_I_CONTEXT_EXPIRED (another alert fails the call there):
                // the data ends here, whatever bytes come after it. An empty
                // record of data is no end: the next record follows.
                if (alertRecord) {
                    session.peerClosed = true;
                    return 0;
                }
                continue;
            }
            if (status != SEC_E_INCOMPLETE_MESSAGE) {
                *error = kTlsFailed;
                return -1;
            }
        }
        compact(session);
        const size_t room =
            session.sizes.cbHeader + session.sizes.cbMaximumMessage + session.sizes.cbTrailer;
        const int received =
            receiveRaw(session, room > session.dataEnd ? room - session.dataEnd : kReadSize, error);
        if (received < 0) {
            return -1;
        }
        if (received == 0) {
            *error = kTlsTruncated;
            return -1;
        }
    }
}

}  // namespace

namespace platform {

bool tls_supported() {
    return true;
}

int32_t tls_start(int32_t socketHandle, const char* serverName) {
    if (find(socketHandle) != nullptr || serverName == nullptr) {
        // A handle's session is its own until the socket closes: never
        // replaced, so that its connection cannot go on in plain.
        lastError = kNoCredentials;
        return -1;
    }
    auto owned = std::make_unique<Session>();
    Session& session = *owned;
    session.handle = static_cast<SOCKET>(static_cast<uint32_t>(socketHandle));
    session.serverName = serverName;
    session.wideName = wide(serverName);
    lastError.clear();
    if (!loadAnchors(&session.anchors, &session.emptyDirectory)) {
        return -1;
    }
    if (!startCredentials(session)) {
        lastError = kNoCredentials;
        return -1;
    }
    session.haveCredentials = true;
    platform::bsd::setNoDelay(socketHandle);
    std::vector<BYTE> address;
    // SNI carries a host name only: the target name of the first call is
    // what Schannel sends, so an address literal gives none.
    const wchar_t* target =
        isAddressLiteral(serverName, &address) ? nullptr : session.wideName.c_str();
    int32_t error = 0;
    if (handshake(session, target, true, &error) != 0) {
        return -1;
    }
    if (const char* refusal = sessionRefusal(session)) {
        lastError = refusal;
        return -1;
    }
    if (::QueryContextAttributesW(&session.context, SECPKG_ATTR_STREAM_SIZES, &session.sizes) !=
        SEC_E_OK) {
        lastError = kNoCredentials;
        return -1;
    }
    sessions.push_back(std::move(owned));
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
    if (session->failed || session->peerClosed) {
        *error = session->failed ? kTlsFailed : platform::kTlsEnded;
        return -1;
    }
    if (length == 0) {
        return 0;
    }
    const ULONG piece = static_cast<ULONG>(length) < session->sizes.cbMaximumMessage
                            ? static_cast<ULONG>(length)
                            : session->sizes.cbMaximumMessage;
    std::vector<char> record(session->sizes.cbHeader + piece + session->sizes.cbTrailer);
    std::memcpy(record.data() + session->sizes.cbHeader, data, piece);
    SecBuffer buffers[4] = {};
    buffers[0].BufferType = SECBUFFER_STREAM_HEADER;
    buffers[0].pvBuffer = record.data();
    buffers[0].cbBuffer = session->sizes.cbHeader;
    buffers[1].BufferType = SECBUFFER_DATA;
    buffers[1].pvBuffer = record.data() + session->sizes.cbHeader;
    buffers[1].cbBuffer = piece;
    buffers[2].BufferType = SECBUFFER_STREAM_TRAILER;
    buffers[2].pvBuffer = record.data() + session->sizes.cbHeader + piece;
    buffers[2].cbBuffer = session->sizes.cbTrailer;
    buffers[3].BufferType = SECBUFFER_EMPTY;
    SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
    if (::EncryptMessage(&session->context, 0, &description, 0) != SEC_E_OK) {
        session->failed = true;
        *error = kTlsFailed;
        return -1;
    }
    const size_t total =
        static_cast<size_t>(buffers[0].cbBuffer) + buffers[1].cbBuffer + buffers[2].cbBuffer;
    if (const int32_t sendError = sendRaw(session->handle, record.data(), total)) {
        session->failed = true;
        *error = sendError;
        return -1;
    }
    return static_cast<int32_t>(piece);
}

int32_t tls_recv(int32_t socketHandle, char* buffer, int32_t size, int32_t* error) {
    Session* session = find(socketHandle);
    if (session == nullptr || size < 0) {
        *error = kTlsFailed;
        return -1;
    }
    if (session->plainEnd == session->plainBegin) {
        if (session->peerClosed || session->failed) {
            return 0;
        }
        const int32_t got = nextRecord(*session, error);
        if (got < 0) {
            session->failed = true;
            return -1;
        }
        if (got == 0) {
            return 0;
        }
    }
    const size_t waiting = session->plainEnd - session->plainBegin;
    const size_t taken = waiting < static_cast<size_t>(size) ? waiting : static_cast<size_t>(size);
    std::memcpy(buffer, session->buffer.data() + session->plainBegin, taken);
    session->plainBegin += taken;
    return static_cast<int32_t>(taken);
}

void tls_close(int32_t socketHandle) {
    Session* session = find(socketHandle);
    if (session == nullptr) {
        return;
    }
    if (!session->failed) {
        // The TLS close (close_notify), best effort: the socket closes next
        // whatever happens here.
        DWORD type = SCHANNEL_SHUTDOWN;
        SecBuffer control{sizeof type, SECBUFFER_TOKEN, &type};
        SecBufferDesc controlDescription{SECBUFFER_VERSION, 1, &control};
        if (::ApplyControlToken(&session->context, &controlDescription) == SEC_E_OK) {
            SecBuffer output{0, SECBUFFER_TOKEN, nullptr};
            SecBufferDesc outputDescription{SECBUFFER_VERSION, 1, &output};
            ULONG attributes = 0;
            const SECURITY_STATUS status = ::InitializeSecurityContextW(
                &session->credentials, &session->context, nullptr, kContextFlags, 0, 0, nullptr, 0,
                nullptr, &outputDescription, &attributes, nullptr);
            if (output.pvBuffer != nullptr) {
                if (status == SEC_E_OK || status == SEC_I_CONTEXT_EXPIRED) {
                    sendRaw(session->handle, static_cast<const char*>(output.pvBuffer),
                            output.cbBuffer);
                }
                ::FreeContextBuffer(output.pvBuffer);
            }
        }
    }
    forget(session);
}

}  // namespace platform
