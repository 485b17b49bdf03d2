// URL's connection: the host's resolution, the attempts that open the
// connection, TLS on it, and sending.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "net/url.h"
#include "platform/socket.h"
#include "platform/tls.h"

namespace {

constexpr char kBracketOpen = '[';
constexpr char kEscapeStart = '%';
constexpr char kZoneEscape[] = "%25";
constexpr uint32_t kZoneEscapeLength = sizeof kZoneEscape - 1;
constexpr char kCarriageReturn = '\r';

constexpr int32_t kMillisecondsPerSecond = 1000;

using Clock = std::chrono::steady_clock;

// Whether an IPv6 address needs a zone to say which interface it is on: a
// link-local one (fe80::/10), or a multicast one of interface- or link-local
// scope (RFC 4291, section 2.7).
bool hasScope(const platform::Address& address) {
    const uint8_t first = address.bytes[0];
    const uint8_t second = address.bytes[1];
    constexpr uint8_t kLinkLocalMask = 0xC0;
    constexpr uint8_t kLinkLocalBits = 0x80;
    constexpr uint8_t kScopeMask = 0x0F;
    constexpr uint8_t kLinkLocalScope = 0x02;
    return (first == 0xFE && (second & kLinkLocalMask) == kLinkLocalBits) ||
           (first == 0xFF && (second & kScopeMask) <= kLinkLocalScope);
}

// The last failure of open()'s attempts: its error number, and whether it was
// the socket's creation that failed.
struct Failure {
    int32_t error;
    bool creating;
};

// The `count` addresses in the order open() tries them (RFC 8305, section
// 4): the families take turns, starting with that of the first address, and
// each family keeps the resolver's order; when one family runs out, the rest
// of the other follow. Returns count.
int32_t familiesInTurn(const platform::Address* addresses, int32_t count,
                       platform::Address* order) {
    int32_t taken[2] = {0, 0};  // of the first address's family, of the other
    int32_t placed = 0;
    int32_t turn = 0;
    while (placed < count) {
        const int32_t family = addresses[0].family;
        // The next address of the family whose turn it is, from taken[turn] on.
        int32_t found = -1;
        for (int32_t i = taken[turn]; i < count && found == -1; ++i) {
            if ((addresses[i].family == family) == (turn == 0)) {
                found = i;
            }
        }
        if (found != -1) {
            order[placed++] = addresses[found];
            taken[turn] = found + 1;
        } else {
            taken[turn] = count;
        }
        turn = 1 - turn;
    }
    return count;
}

// Connects to one of the `count` addresses at port (network byte order) as
// URL::open() describes: each attempt starts when the one before it failed
// or has not connected within URL::kAttemptDelayMs; the first to connect is
// kept, the others are closed. The connected socket, still non-blocking; or
// -1, with the last failure in *last (a time-out once idleLimit seconds have
// passed since the first attempt started, when that is not 0: the limit
// bounds the whole connect, however many addresses it tries).
int32_t connectFirst(const platform::Address* order, int32_t count, uint16_t port,
                     int32_t idleLimit, Failure* last) {
    const Clock::duration attemptDelay = std::chrono::milliseconds(URL::kAttemptDelayMs);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(idleLimit);
    // The attempts under way, in the order they started.
    int32_t attempts[platform::kMaxAddresses];
    int32_t running = 0;
    int32_t next = 0;
    int32_t connected = -1;
    Clock::time_point lastStart = Clock::now();
    // An attempt that failed lets the next one start at once.
    bool startNext = true;
    while (connected < 0) {
        const Clock::time_point now = Clock::now();
        if (idleLimit > 0 && now >= deadline) {
            *last = Failure{platform::timed_out_error(), false};
            break;
        }
        if (next < count && (startNext || now - lastStart >= attemptDelay)) {
            const platform::Address& address = order[next++];
            startNext = true;
            const int32_t handle =
                platform::socket(address.family, platform::SOCK_STREAM, platform::IPPROTO_TCP);
            if (handle < 0) {
                *last = Failure{platform::sock_errno(), true};
                continue;
            }
            const int32_t started = platform::connect_start(handle, address, port);
            if (started == 0) {
                connected = handle;
            } else if (started < 0) {
                *last = Failure{platform::sock_errno(), false};
                platform::soclose(handle);
            } else {
                attempts[running++] = handle;
                lastStart = now;
                startNext = false;
            }
            continue;
        }
        if (running == 0) {
            break;
        }
        // Until the next attempt is due or the limit has passed, whichever
        // comes first.
        Clock::duration wait = Clock::duration::max();
        if (next < count) {
            wait = lastStart + attemptDelay - now;
        }
        if (idleLimit > 0 && deadline - now < wait) {
            wait = deadline - now;
        }
        const int32_t waitMs =
            wait == Clock::duration::max()
                ? -1
                : static_cast<int32_t>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
        int32_t error = 0;
        const int32_t finished = platform::connect_wait(attempts, running, waitMs, &error);
        if (finished == -2) {
            *last = Failure{platform::sock_errno(), false};
            break;
        }
        if (finished >= 0) {
            const int32_t handle = attempts[finished];
            for (int32_t i = finished + 1; i < running; ++i) {
                attempts[i - 1] = attempts[i];
            }
            --running;
            if (error == 0) {
                connected = handle;
            } else {
                *last = Failure{error, false};
                platform::soclose(handle);
                startNext = true;
            }
        }
    }
    for (int32_t i = 0; i < running; ++i) {
        platform::soclose(attempts[i]);
    }
    return connected;
}

// Writes the count bytes at text to standard output, leaving out every CR:
// the request's CR LF line ends show as the console's LF. Each run of bytes
// between two CRs goes out with one write.
void printWithoutCarriageReturns(const char* text, int32_t count) {
    const char* end = text + count;
    while (text < end) {
        const void* found = std::memchr(text, kCarriageReturn, static_cast<size_t>(end - text));
        const char* stop = found != nullptr ? static_cast<const char*>(found) : end;
        std::fwrite(text, 1, static_cast<size_t>(stop - text), stdout);
        text = stop == end ? end : stop + 1;
    }
}

}  // namespace

URL::~URL() {
    // Negative after a failed open: its sockets are closed already.
    if (socketHandle > 0) {
        platform::soclose(socketHandle);
    }
}

void URL::close() {
    if (socketHandle > 0) {
        platform::soclose(socketHandle);
        socketHandle = -1;
    }
}

void URL::resolveHost() {
    addressCount = 0;
    lookupAgain = false;
    if (!bracketsClosed(host)) {
        resolveFailed = true;
        return;
    }
    const bool ipv6Literal = host.at(0) == kBracketOpen;
    const int32_t timeoutMs = idleLimit > 0 ? idleLimit * kMillisecondsPerSecond : -1;
    Estring name = hostName();
    const int32_t zone = ipv6Literal ? name.find(kEscapeStart) : -1;
    if (zone != -1) {
        // A zone only names an interface for an address that needs one; on
        // any other it is ignored, as the address alone is read.
        const int32_t found = platform::resolve(name.left(zone).text, true, timeoutMs, addresses,
                                                platform::kMaxAddresses);
        if (found == 1 && !hasScope(addresses[0])) {
            addressCount = found;
            resolveFailed = false;
            return;
        }
        // A zone is written "%25" and its name (RFC 6874); the resolver
        // reads it after a plain '%'.
        if (name.mid(static_cast<uint32_t>(zone), kZoneEscapeLength) == kZoneEscape) {
            name = name.left(zone + 1) + name.mid(static_cast<uint32_t>(zone) + kZoneEscapeLength);
        }
    }
    const int32_t found =
        platform::resolve(name.text, ipv6Literal, timeoutMs, addresses, platform::kMaxAddresses);
    if (found <= 0) {
        std::puts(found < 0 ? "Error resolving host: the lookup timed out"
                            : "Error resolving host");
        resolveFailed = true;
        // A resolver that did not answer in time may yet answer, as one
        // that answered "try again" (no name server answered) may.
        lookupAgain = found < 0 || platform::sock_errno() == platform::try_again_error();
        return;
    }
    addressCount = found;
    resolveFailed = false;
}

int32_t URL::open() {
    std::fputs("Opening connection...", stdout);
    std::fflush(stdout);
    platform::Address order[platform::kMaxAddresses];
    const int32_t count = familiesInTurn(addresses, addressCount, order);
    const uint16_t networkPort = platform::bswap(connectionPort());
    Failure last{platform::timed_out_error(), false};
    int32_t connected = connectFirst(order, count, networkPort, idleLimit, &last);
    if (connected >= 0 && platform::set_idle_limit(connected, idleLimit) != 0) {
        last = Failure{platform::sock_errno(), false};
        platform::soclose(connected);
        connected = -1;
    }

    if (connected < 0) {
        socketHandle = -1;
        socketError = last.error;
        platform::set_sock_errno(last.error);
        if (last.creating) {
            reportSocketError("creating socket");
        } else {
            std::fputs("\n", stdout);
            reportSocketError("connecting socket");
        }
        return socketError;
    }
    socketHandle = connected;
    socketError = 0;
    std::fputs("open\n", stdout);
    return socketError;
}

int32_t URL::startTls(const Estring& serverName) {
    if (platform::tls_start(socketHandle, serverName.text) == 0) {
        return 0;
    }
    socketError = platform::kTlsFailed;
    std::fputs("Error: TLS: ", stdout);
    std::puts(platform::tls_error_text());
    return socketError;
}

int32_t URL::sendAll(Estring sendText, Estring echoText) {
    int32_t length = sendText.length();
    while (length != 0) {
        const int32_t sent = platform::send(socketHandle, sendText.text, length, 0);
        if (sent < 1) {
            socketError = platform::sock_errno();
            std::fputs("\n", stdout);
            reportSocketError("sending data");
            break;
        }
        // Written as bytes, never as a format: a '%' in the echo is plain text.
        const int32_t echoLength = echoText.length();
        printWithoutCarriageReturns(echoText.text, sent < echoLength ? sent : echoLength);
        sendText = sendText.mid(static_cast<uint32_t>(sent));
        echoText = echoText.mid(static_cast<uint32_t>(sent));
        length -= sent;
    }
    return socketError;
}

void URL::reportSocketError(const Estring& what) {
    platform::psock_errno(("\nError " + what).text);
    std::fputs("\n", stdout);
}
