// URL: one parsed URL together with the one TCP connection made to its host.
//
// Accepted syntax, every piece optional:
//   scheme "://"  user-info "@"  host  ":" port  "/" path  "#" fragment
// The fragment, from the first '#' on, is dropped before anything else is
// looked at. The user-info ends at the last '@' before the first '/' or '?'
// after the scheme (RFC 3986, section 3.2): an '@' further on belongs to the
// path or the query. The host and the port end at the first '/' or '?' after
// the user-info; a query right after them is a query of the path "/". A
// port is all decimal digits up to 65535, the default one when empty;
// anything else is kInvalidPort. A host in brackets is an IPv6 address (RFC
// 3986, section 3.2.2): it ends at its ']', brackets kept, and a port may
// follow as ":" port; a '[' without its ']', or anything but ':' after the
// ']', makes the text no URL (hasValidHost). No other piece is validated or
// decoded; only the Basic credentials decode the
// percent escapes of the user-info (credentials()), and only the request
// escapes bytes (escapeForRequest, escapePathForRequest). The scheme word,
// compared without letter case, chooses the connection: "https" speaks TLS
// to port of host (443 when the text gives none, startTls), every other word
// plain HTTP (port 80 by default); beyond that it only shows in the text
// forms.
//
// The connection operations return 0 or a socket error number, and readers -1
// when no more data can come. Each prints its own failure when it meets it.
//
// The class is implemented by job: url_text.cc parses the text and makes its
// text forms and escapes, url_connection.cc resolves the host and holds the
// connection (the attempts, TLS, sending), url_reading.cc reads it (the
// receive buffer, bytes and lines).
#pragma once

#include <cstdint>

#include "platform/socket_address.h"
#include "text/estring.h"

class URL {
public:
    // The most one receive takes. Nothing a user or a server sees depends
    // on it; the benchmark chose it (16 and 64 KiB were no faster, and 64 KiB
    // took the peak memory past 2 MiB now and then).
    static constexpr int32_t kReceiveBufferSize = 32 * 1024;
    static constexpr int32_t kDefaultPort = 80;
    // The default port of an https URL.
    static constexpr int32_t kDefaultTlsPort = 443;
    // port of a URL whose port text is not a port: not all digits, or above
    // 65535 ("h:83949", "h:+80", "h:80x").
    static constexpr int32_t kInvalidPort = -1;
    // readLine keeps at most this many characters of a line and drops the rest.
    static constexpr int32_t kMaxLineLength = 65536;
    // Seconds that a connection may carry no byte, either way, before it
    // fails as timed out (idleLimit); 0 is no limit.
    static constexpr int32_t kDefaultIdleLimit = 300;
    // open() starts the next address's attempt when the ones before have not
    // connected after this long (RFC 8305, section 5).
    static constexpr int32_t kAttemptDelayMs = 250;

    // Whether construction resolves the host: kNever leaves addresses unset and
    // resolveFailed false, for a URL whose host only another machine (a proxy)
    // looks up.
    enum class Lookup { kNow, kNever };

    // Parses `text`, then resolves the host (resolveHost) unless lookup is
    // kNever; with port kInvalidPort nothing is resolved or printed, and
    // resolveFailed is set. idleLimit bounds the lookup as it does the
    // connection.
    explicit URL(Estring text, Lookup lookup = Lookup::kNow, int32_t idleLimit = kDefaultIdleLimit);
    // Closes the socket when one was asked for.
    ~URL();
    URL(const URL&) = delete;
    URL& operator=(const URL&) = delete;

    // ---- The text and its pieces (url_text.cc) ----

    // False when the URL `text` has a host that begins with '[' and has no
    // ']', or one whose ']' is followed by anything but ':' and the port.
    // Resolves nothing. "h/x", "[::1]/x", "[::1]:80/x" are true, "[::1/x",
    // "[::1]x/x" false.
    static bool hasValidHost(const Estring& text);
    // Whether the port that the URL `text` gives, if any, is one: false when
    // parsing it gives kInvalidPort. Resolves nothing. "h:8080/x", "h:/x" and
    // "h/x" are true, "h:65536/x" is false.
    static bool hasValidPort(const Estring& text);
    // host without the brackets of an IPv6 address: the name that is looked up.
    Estring hostName() const;
    // host as a request names it, in the Host line, a proxy's request line
    // and CONNECT: an IPv6 address without its zone, which means something
    // on this machine only (RFC 6874, section 4). "[fe80::1%25eth0]" gives
    // "[fe80::1]"; any other host is as typed.
    Estring requestHost() const;
    // The name that TLS sends as SNI and checks the certificate against:
    // hostName() without one dot at its end, which RFC 6066 keeps out of SNI
    // and no certificate names, and an IPv6 address without its zone.
    // "[::1]" gives "::1", "[fe80::1%25eth0]" gives "fe80::1", "host." gives
    // "host".
    Estring tlsServerName() const;

    // The scheme word that parsing `text` gives: as typed, "http" when the
    // text has none. Nothing is resolved.
    static Estring schemeOf(const Estring& text);
    // Whether a URL with this scheme word speaks TLS: "https", letter case
    // ignored.
    static bool isTlsScheme(const Estring& scheme);
    // Whether this URL speaks TLS (isTlsScheme of scheme).
    bool usesTls() const { return isTlsScheme(scheme); }
    // The port that the text forms and the Host line leave out: 443 for a
    // URL that speaks TLS, 80 otherwise.
    int32_t defaultPort() const { return usesTls() ? kDefaultTlsPort : kDefaultPort; }
    // port as the 16-bit number a connection goes to. A URL that connects
    // has a port of 0 to 65535: one with kInvalidPort is never resolved.
    uint16_t connectionPort() const;

    // scheme "://" [userInfo "@"] host [":" port, when port is not
    // defaultPort()] path.
    Estring toText() const;
    // toText with every character after the first ':' of userInfo shown as
    // '*': the same length. "http://u:pw@h/x" shows as "http://u:**@h/x".
    Estring toDisplayText() const;
    // toText without userInfo and its '@', and with requestHost() for host:
    // the form a request target may take.
    Estring toTargetText() const;
    // userInfo with its percent escapes decoded (decodeEscapes): the text that
    // Basic credentials encode. "a%40b:p%2Fw" gives "a@b:p/w"; a userInfo
    // without ':' is a user name with an empty password: "bob" gives "bob:".
    Estring credentials() const;

    // `text` with the host that parsing it gives replaced by `newHost`, every
    // other byte as typed: "http://u@h\xC3\xA9:81/p" with "xn--h-9fa" gives
    // "http://u@xn--h-9fa:81/p".
    static Estring withHost(const Estring& text, const Estring& newHost);
    // `text` up to its first '#': "a/b#c#d" gives "a/b".
    static Estring withoutFragment(const Estring& text);
    // The position in `afterScheme` (a URL text behind its scheme and "://",
    // without its fragment) of the '@' that ends the user-info: the last '@'
    // before the first '/' or '?'; -1 when there is none. "u@h/p@q" gives 1,
    // "h?q=a@b" gives -1.
    static int32_t userInfoEnd(const Estring& afterScheme);
    // `text` with every byte from 0x01 to 0x20 and from 0x7F to 0xFF, and
    // every '%' that two hex digits do not follow, written as '%' and two
    // upper-case hex digits, so that a request line or a Host line holds no
    // space, control byte or line break, nor a broken escape; every other
    // byte stays, an escape typed by the user too. "/a b\xE9%41%zz" gives
    // "/a%20b%E9%41%25zz". The rule of a host.
    static Estring escapeForRequest(const Estring& text);
    // escapeForRequest, and the characters RFC 3986 leaves out of URIs
    // written as escapes too: " < > [ \ ] ^ ` { | }. The rule of a path and
    // its query. "/a b[1]{x}" gives "/a%20b%5B1%5D%7Bx%7D".
    static Estring escapePathForRequest(const Estring& text);

    // ---- The connection (url_connection.cc) ----

    // Prints "Opening connection..." (flushed) and connects to one of
    // addresses at connectionPort(), as RFC 8305 has it: the
    // addresses in the resolver's order, the families taking turns from the
    // first one's on; each attempt starts when the one before it failed or
    // has not connected within kAttemptDelayMs, the first to connect is kept
    // and the others are closed. A single address is one plain attempt. The
    // connection then fails a send or receive that waits idleLimit seconds
    // (none when 0), and so do the attempts when the last one started has
    // waited that long. On success prints "open\n" and returns 0; otherwise
    // reports the last failure and returns its socket error number, also
    // stored in socketError.
    int32_t open();
    // Starts TLS on the open connection (platform::tls_start), with
    // serverName as SNI and as the name the certificate must be valid for.
    // Returns 0 when the session is up; otherwise prints
    // "Error: TLS: " and the reason as a line and returns the error number,
    // also stored in socketError. Nothing has been sent through the
    // connection either way.
    int32_t startTls(const Estring& serverName);
    // Sends all of sendText, printing for every piece the platform accepts the
    // same span of echoText (same length as sendText) without its CR bytes, so
    // that CR LF line ends show as LF. Returns socketError: 0 when every byte
    // went and nothing failed before, else the error number of the failed
    // send, reported.
    int32_t sendAll(Estring sendText, Estring echoText);
    // Closes the connection when one is open, with whatever it still holds
    // unread; it is then as after a failed open.
    void close();

    // ---- Reading the connection (url_reading.cc) ----

    // The next byte of the stream, 0 to 255, or -1 when no more can be had.
    // Refills receiveBuffer (refill()) when it is used up; after the end
    // every call asks the platform again.
    int32_t readByte() {
        if (bufferPos >= bufferFill && !refill()) {
            return -1;
        }
        return static_cast<unsigned char>(receiveBuffer[bufferPos++]);
    }
    // The buffer as a body copy takes it, a span at a time: bytesBuffered()
    // bytes from unread() on are the stream's next ones, and take(count)
    // passes count of them. Once none is left, refill() gets more.
    const char* unread() const { return receiveBuffer + bufferPos; }
    void take(int32_t count) { bufferPos += count; }
    // Fills the used-up receiveBuffer with one receive(): true when bytes
    // came, false at the end of the data or after a failure (reported). That
    // receive may wait for the network, so standard output is flushed first:
    // nothing the program has printed is held back while it waits, and what
    // it printed between two receives goes out together.
    bool refill();
    // Bytes received into receiveBuffer that no read has taken yet.
    int32_t bytesBuffered() const { return bufferFill - bufferPos; }

    // Overwrites line with the next line, reading at most `budget` bytes, the
    // line feed included, and taking those it read off `budget`; returns its
    // length (0 for an empty line), the line without its line feed and
    // without any CR or LF at its end. -1 when the data ended before any byte
    // of a new line, or when the budget is 0. A line that the budget cuts off
    // is returned like a last line without its line feed, and nothing past
    // the budget is asked for. At most kMaxLineLength characters are kept;
    // the rest up to the line feed is read and dropped.
    int32_t readLine(Estring& line, int64_t& budget);

    Estring userInfo;  // before userInfoEnd's '@', as typed; may hold ':' and '@'
    Estring host;      // name, numeric IPv4 address or IPv6 one in brackets, as typed
    int32_t port;      // defaultPort() when the text gives none or an empty one;
                       // kInvalidPort when it is not a port
    Estring scheme;    // as typed; "http" when the text gives none
    Estring path;      // from the first '/' after the host on, query included; "/" and
                       // the query when a '?' ends the host
    platform::Address addresses[platform::kMaxAddresses];  // of host; set by resolveHost
    int32_t addressCount;  // valid entries of addresses; 0 until resolved
    bool resolveFailed;    // the host was not resolved: its lookup failed (printed), or
                           // the port or the brackets make it no host to look up
    bool lookupAgain;      // resolveFailed, with a lookup that may succeed when tried
                           // again: the resolver answered "try again", or did not
                           // answer within the idle limit
    int32_t idleLimit;     // seconds without a byte before a send, receive or connect fails
    int32_t socketError;   // 0, or the error number of the failed open, TLS start or send
    int32_t socketHandle;  // 0 until open(), then what socket creation returned
    bool receiveFailed;    // a receive failed and was reported

private:
    // How compose() writes userInfo: with it, or without it and its '@'.
    enum class UserInfoForm { kPlain, kOmitted };

    // url_text.cc
    void parse(Estring rest);
    // The position in `hostPort` (a host with its port) of the ':' that
    // starts the port, -1 when there is none: the first ':', or for a host
    // in brackets the one right after its ']'.
    static int32_t portStart(const Estring& hostPort);
    // Whether `host`, as parse() leaves it, is a host in brackets ended by
    // its ']', or a host without a bracket in front.
    static bool bracketsClosed(const Estring& host);
    // The position of the first '/' or '?' in `text`, where an authority
    // ends; -1 when there is neither. "u@h:1?q/p" gives 6.
    static int32_t authorityEnd(const Estring& text);
    Estring compose(UserInfoForm form) const;
    // `text` with every "%XX" (two hex digits, either case) replaced by the
    // byte it names; a '%' without two hex digits after it stays, and so does
    // "%00", which no Estring can hold. "%41%2f%zz%4" gives "A/%zz%4".
    static Estring decodeEscapes(const Estring& text);
    // `text` with every byte from 0x01 to 0x20 and from 0x7F on, every '%'
    // that two hex digits do not follow, and every byte of `alsoEscaped`,
    // written as '%' and two upper-case hex digits.
    static Estring escaped(const Estring& text, const char* alsoEscaped);

    // url_connection.cc
    // Fills addresses from host, in the resolver's order (a numeric host
    // without a lookup, a host in brackets only as an IPv6 address), and
    // clears resolveFailed; when the host cannot be resolved, prints "Error
    // resolving host" and sets resolveFailed, and lookupAgain when the
    // failure may pass. A host that hasValidHost
    // refuses is not resolved: resolveFailed set, nothing printed.
    void resolveHost();
    // Prints "\nError " what, the platform's description of the last socket
    // error, and an empty line.
    void reportSocketError(const Estring& what);

    // url_reading.cc
    // Up to size bytes from the socket: their count, or 0 at the end of the
    // data or after a failure, which it reports and records in
    // receiveFailed; once that is set, 0 without asking the platform again.
    // socketError is not changed.
    int32_t receive(char* buffer, int32_t size);

    char receiveBuffer[kReceiveBufferSize];
    int32_t bufferFill;  // valid bytes in receiveBuffer
    int32_t bufferPos;   // next byte readByte returns, the first of unread()
};
