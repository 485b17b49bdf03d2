#!/usr/bin/env python3
"""A scripted TLS server of the tests, for what stock servers do not do.

    tls_server.py PORT CERT KEY RESPONSE END DIR

Listens on 127.0.0.1:PORT, and on [::1]:PORT where the system has that
address (a client or proxy given `localhost` may take either; a port taken
there ends the server with exit 1, so that the test starts it on another),
and serves one connection after another: the TLS
handshake with the chain CERT and its KEY, then the request up to its empty
line, appended to DIR/requests, then the bytes of the file RESPONSE, then the
end END:

    close_notify  the TLS close, then the socket's close
    no_close      the socket closed without the TLS close
    cut_record    the last 100 bytes of RESPONSE in a record of their own, of
                  which only half is sent; then the socket closed
    stall         nothing more until the client closes (a minute at most)

Each handshake is noted in DIR/handshakes: "ok NAME" with the server name
the client sent (SNI), "-" for none; "failed: reason" for one that failed
(a client that refuses the certificate), after which the server takes the
next connection.
It writes its PID into DIR/ready once it listens. The TLS runs over memory
buffers, so the server decides every byte that reaches the socket.
"""

import errno
import os
import select
import socket
import ssl
import sys

CUT_PIECE = 100
# How long a stalling connection is held at most.
STALL_SECONDS = 60
# The SNI name of the connection being served.
server_names = []


def send_out(sock, tls_out):
    data = tls_out.read()
    if data:
        sock.sendall(data)


def receive_in(sock, tls_in):
    data = sock.recv(65536)
    if not data:
        tls_in.write_eof()
        return False
    tls_in.write(data)
    return True


def note(path, text):
    with open(path, "ab") as log:
        log.write(text)


def serve(conn, context, response, end, folder):
    server_names.clear()
    tls_in = ssl.MemoryBIO()
    tls_out = ssl.MemoryBIO()
    tls = context.wrap_bio(tls_in, tls_out, server_side=True)
    started = False
    while True:
        try:
            tls.do_handshake()
            break
        except ssl.SSLWantReadError:
            send_out(conn, tls_out)
            if not receive_in(conn, tls_in):
                # A connection closed before its first byte is a probe of
                # the port, not a client.
                if tls_in.pending or started:
                    note(os.path.join(folder, "handshakes"), b"failed: closed by the client\n")
                return
            started = True
        except ssl.SSLError as error:
            send_out(conn, tls_out)
            note(os.path.join(folder, "handshakes"), b"failed: %s\n" % str(error).encode())
            return
    send_out(conn, tls_out)
    name = server_names[0] if server_names else "-"
    note(os.path.join(folder, "handshakes"), b"ok %s\n" % name.encode())

    request = b""
    while b"\r\n\r\n" not in request:
        try:
            request += tls.read(65536)
        except ssl.SSLWantReadError:
            send_out(conn, tls_out)
            if not receive_in(conn, tls_in):
                break
        except (ssl.SSLError, ssl.SSLEOFError):
            break
    note(os.path.join(folder, "requests"), request)

    if end == "cut_record" and len(response) > CUT_PIECE:
        tls.write(response[:-CUT_PIECE])
        send_out(conn, tls_out)
        tls.write(response[-CUT_PIECE:])
        last = tls_out.read()
        conn.sendall(last[: len(last) // 2])
        return
    tls.write(response)
    send_out(conn, tls_out)
    if end == "stall":
        conn.settimeout(STALL_SECONDS)
        try:
            while conn.recv(65536):
                pass
        except OSError:
            pass
        return
    if end == "close_notify":
        try:
            tls.unwrap()
        except ssl.SSLWantReadError:
            pass
        send_out(conn, tls_out)


def listen(family, address, port):
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if family == socket.AF_INET6:
        listener.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    listener.bind((address, port))
    listener.listen(8)
    return listener


def main():
    port, cert, key, response_path, end, folder = sys.argv[1:7]
    with open(response_path, "rb") as source:
        response = source.read()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.sni_callback = lambda _tls, name, _context: server_names.append(name or "-")
    listeners = [listen(socket.AF_INET, "127.0.0.1", int(port))]
    try:
        listeners.append(listen(socket.AF_INET6, "::1", int(port)))
    except OSError as error:
        if error.errno not in (errno.EADDRNOTAVAIL, errno.EAFNOSUPPORT):
            sys.exit("cannot listen on [::1]:%s: %s" % (port, error))
    with open(os.path.join(folder, "ready"), "w") as ready:
        ready.write("%d\n" % os.getpid())
    while True:
        waiting, _, _ = select.select(listeners, [], [])
        conn, _ = waiting[0].accept()
        try:
            serve(conn, context, response, end, folder)
        except OSError as error:
            note(os.path.join(folder, "handshakes"), b"failed: %s\n" % str(error).encode())
        finally:
            conn.close()


if __name__ == "__main__":
    main()
