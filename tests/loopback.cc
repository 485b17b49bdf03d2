/*
 * Opens TCP sockets on the loopback addresses and moves bytes over connected ones, in waits that a
 * stop flag can cut short. The functions that bind read the port back with getsockname, which is
 * how a caller that asked for port 0 learns the number. Reading a request and sending an answer
 * both loop over waitForSocket, so each pass gets a fresh timeout. The caller owns a returned
 * descriptor and has to close it.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace {

constexpr int kTickMs = 50;
constexpr int kListenBacklog = 8;
constexpr size_t kReadBufferSize = 4096;

// Both searches are needed: CR LF CR LF has a CR between its line feeds, so it does not contain LF
// LF.
bool headerEnded(const std::string& request) {
    return request.find("\n\n") != std::string::npos ||
           request.find("\r\n\r\n") != std::string::npos;
}

}  // namespace

int listenOnLoopback(int* port) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still zero at bind, and getsockname then overwrites it with the one
    // picked.
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, kListenBacklog) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0) {
            close(listener);
        }
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    *port = ntohs(address.sin_port);
    return listener;
}

const char* loopbackUrlHost(Loopback family) {
    return family == Loopback::kIpv6 ? "[::1]" : "127.0.0.1";
}

int bindLoopback(Loopback family, int* port, bool listening, int backlog) {
    const bool ipv6 = family == Loopback::kIpv6;
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    // Large enough for either family; length carries the size of the record actually filled in.
    sockaddr_storage address = {};
    socklen_t length;
    if (ipv6) {
        auto* record = reinterpret_cast<sockaddr_in6*>(&address);
        record->sin6_family = AF_INET6;
        record->sin6_addr = in6addr_loopback;
        record->sin6_port = htons(static_cast<uint16_t>(*port));
        length = sizeof *record;
    } else {
        auto* record = reinterpret_cast<sockaddr_in*>(&address);
        record->sin_family = AF_INET;
        record->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        record->sin_port = htons(static_cast<uint16_t>(*port));
        length = sizeof *record;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        (listening && listen(fd, backlog) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return fd;
}

bool familyAvailable(Loopback family) {
    int port = 0;
    // Port 0 keeps the probe from failing just because some fixed port is taken.
    const int fd = bindLoopback(family, &port, true, 1);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

bool waitForSocket(int fd, short events, const std::atomic<bool>& stopping, int timeoutMs) {
    // Time is counted in whole ticks, so a timeout rounds up: 120 ms allows three polls, up to 150
    // ms. With a timeout of 0 nothing is polled.
    for (int waited = 0; waited < timeoutMs && !stopping; waited += kTickMs) {
        pollfd pfd = {fd, events, 0};
        if (poll(&pfd, 1, kTickMs) > 0) {
            return true;
        }
    }
    return false;
}

std::string receiveRequestHeader(int client, const std::atomic<bool>& stopping, int timeoutMs) {
    std::string request;
    // The whole request is searched again after each read, so an ending split across two reads is
    // still found.
    while (!headerEnded(request) && waitForSocket(client, POLLIN, stopping, timeoutMs)) {
        char buffer[kReadBufferSize];
        ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        request.append(buffer, static_cast<size_t>(n));
    }
    return request;
}

void sendAllBytes(int fd, const char* bytes, size_t count, const std::atomic<bool>& stopping,
                  int timeoutMs) {
    size_t sent = 0;
    while (sent < count && waitForSocket(fd, POLLOUT, stopping, timeoutMs)) {
        // POLLOUT promises only some room. Without MSG_DONTWAIT a large send on a blocking socket
        // could block past the timeout and the stop flag.
        ssize_t n = send(fd, bytes + sent, count - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        sent += static_cast<size_t>(n);
    }
}
