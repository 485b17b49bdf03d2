// Sockets on 127.0.0.1 for the loopback servers of the end-to-end tests. Every
// wait here is bounded and also ends once `stopping` is set, so the thread of
// a server can always be joined.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

// A TCP socket listening on 127.0.0.1 on a port the system picks; the port
// goes to *port. Throws std::runtime_error when it cannot listen.
int listenOnLoopback(int* port);

// The loopback address of each family.
enum class Loopback { kIpv4, kIpv6 };
// "127.0.0.1" or "[::1]", as a URL writes it.
const char* loopbackUrlHost(Loopback family);
// A TCP socket on the loopback address of `family` at *port (0: one the
// system picks, written to *port), listening with `backlog` unless listening
// is false: a socket bound but not listening holds the port and refuses every
// connection to it. -1 when the port is taken or the family is missing.
int bindLoopback(Loopback family, int* port, bool listening, int backlog);
// Whether the loopback address of `family` takes a listening socket here.
bool familyAvailable(Loopback family);

// Waits a tick at a time until fd has one of `events` (POLLIN, POLLOUT) or an
// error or hang-up, for up to timeoutMs and only while stopping is not set.
// Returns whether it has.
bool waitForSocket(int fd, short events, const std::atomic<bool>& stopping, int timeoutMs);

// The bytes read from client up to the empty line that ends a request header
// (LF LF or CR LF CR LF; what came in the same read after it as well), or what
// came before the client closed or failed, or before timeoutMs passed without
// anything to read.
std::string receiveRequestHeader(int client, const std::atomic<bool>& stopping, int timeoutMs);

// Hands the count bytes at `bytes` to the socket, waiting up to timeoutMs at a
// time for room. Gives up when the client has gone away, the wait runs out or
// stopping is set: the test judges what the client saw. Never raises SIGPIPE.
void sendAllBytes(int fd, const char* bytes, size_t count, const std::atomic<bool>& stopping,
                  int timeoutMs);
