#!/usr/bin/env python3
"""A scripted TLS server of the tests, for what stock servers do not do.

    tls_server.py PORT CERT KEY RESPONSE END DIR

Listens on 127.0.0.1:PORT (PORT 0: a free port, written into DIR/port) and
serves each connection as it comes, several at once: the TLS handshake with
the chain CERT and its KEY, then the request up to its empty line, appended
to DIR/requests, then the bytes of the file RESPONSE, then the end END:

    close_notify  the TLS close; then what the client still sends is read
                  until it closes, and noted in DIR/after_close as one line
                  per connection: "records N" for N whole TLS records (a
                  client's close_notify is one), "plain" for any byte that
                  is not part of one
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

import os
import socket
import ssl
import sys
import threading

CUT_PIECE = 100
# How long a stalling connection is held at most.
STALL_SECONDS = 60
# The SNI name of each connection, by its TLS object.
server_names = {}
# One connection's notes are written whole, not interleaved with another's.
notes_lock = threading.Lock()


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
    with notes_lock:
        with open(path, "ab") as log:
            log.write(text)


def tls_records(data):
    """ "records N" when data is N whole TLS records, "plain" otherwise."""
    count = 0
    while data:
        length = 5 + int.from_bytes(data[3:5], "big")
        if len(data) < length or data[0] not in range(20, 25) or data[1] != 3:
            return "plain"
        count += 1
        data = data[length:]
    return "records %d" % count


def read_to_close(conn):
    """What the client sends until it closes (a minute at most)."""
    conn.settimeout(STALL_SECONDS)
    received = b""
    try:
        while True:
            data = conn.recv(65536)
            if not data:
                break
            received += data
    except OSError:
        pass
    return received


def serve(conn, context, response, end, folder):
    tls_in = ssl.MemoryBIO()
    tls_out = ssl.MemoryBIO()
    tls = context.wrap_bio(tls_in, tls_out, server_side=True)
    try:
        serve_tls(conn, tls, tls_in, tls_out, response, end, folder)
    finally:
        server_names.pop(tls, None)


def serve_tls(conn, tls, tls_in, tls_out, response, end, folder):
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
    name = server_names.get(tls, "-")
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
        after = tls_records(read_to_close(conn))
        note(os.path.join(folder, "after_close"), (after + "\n").encode())


def serve_connection(conn, context, response, end, folder):
    try:
        serve(conn, context, response, end, folder)
    except OSError as error:
        note(os.path.join(folder, "handshakes"), b"failed: %s\n" % str(error).encode())
    finally:
        conn.close()


def main():
    port, cert, key, response_path, end, folder = sys.argv[1:7]
    with open(response_path, "rb") as source:
        response = source.read()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.sni_callback = lambda tls, name, _context: server_names.update({tls: name or "-"})
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", int(port)))
    listener.listen(8)
    if int(port) == 0:
        with open(os.path.join(folder, "port"), "w") as chosen:
            chosen.write("%d\n" % listener.getsockname()[1])
    with open(os.path.join(folder, "ready"), "w") as ready:
        ready.write("%d\n" % os.getpid())
    while True:
        conn, _ = listener.accept()
        threading.Thread(
            target=serve_connection, args=(conn, context, response, end, folder), daemon=True
        ).start()


if __name__ == "__main__":
    main()
