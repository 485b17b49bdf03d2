#!/usr/bin/env python3
"""A scripted TLS server of the tests, for what stock servers do not do.

    tls_server.py PORT CERT KEY RESPONSE END DIR [OPTION...]

Listens on 127.0.0.1:PORT (PORT 0: a free port, written into DIR/port), and
on [::1] at the same port where the system has that address (a client or
proxy given `localhost` may take either; a port taken there ends the server
with exit 1, so that the test starts it on another), and serves each
connection as it comes, several at once: the TLS handshake with the chain
CERT and its KEY, then the request up to its empty line, appended to
DIR/requests (with a line "(not a TLS record)" for bytes that are none),
then the bytes of the file RESPONSE, then the end END:

    close_notify  the TLS close; then what the client still sends is read
                  until it closes, and noted in DIR/after_close as one line
                  per connection: "records N" for N whole TLS records (a
                  client's close_notify is one), "plain" for any byte that
                  is not part of one
    no_close      the socket closed without the TLS close
    cut_record    the last 100 bytes of RESPONSE in a record of their own, of
                  which only half is sent; then the socket closed
    stall         nothing more until the client closes (a minute at most)

and three ends whose records the server writes itself after the handshake
(TLS 1.2 with AES-128-GCM, its keys taken from the handshake's key log), so
that it can send what Python's ssl never does:

    empty_records  RESPONSE in records with empty ones among them: one
                   between two records of data in the same packet, one
                   alone in a packet of its own (at the end of what the
                   client's receive has); then the TLS close
    alert_close    all but the last 100 bytes of RESPONSE, then a
                   user_canceled alert, then the TLS close
    close_more     RESPONSE, then the TLS close followed at once, in the same
                   packet, by a record of data and plain bytes

after each of which the server stops sending and waits for the client's
close.

Each handshake is noted in DIR/handshakes: "ok NAME" with the server name
the client sent (SNI), "-" for none; "failed: reason" for one that failed
(a client that refuses the certificate), after which the server takes the
next connection.
It writes its PID into DIR/ready once it listens. The TLS runs over memory
buffers, so the server decides every byte that reaches the socket. It takes
keys and signatures of any strength: the client is the one that judges them.

OPTION:

    tls1.1        TLS 1.0 and 1.1 only
    aia           CERT and KEY issue the chain served: a leaf made at the
                  start for localhost and 127.0.0.1, sent alone, whose
                  authorityInfoAccess names CERT at an http URL of a listener
                  of this server on 127.0.0.1. That listener serves CERT to
                  whoever asks, and notes each request in DIR/aia: a client
                  that verifies with what it holds and what the server sent
                  never reaches it.
"""

import errno
import hashlib
import hmac
import os
import select
import socket
import ssl
import subprocess
import sys
import threading
import time

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

CUT_PIECE = 100
# How long a stalling connection is held at most.
STALL_SECONDS = 60
# The ends whose records the server writes itself.
CRAFTED_ENDS = ("empty_records", "alert_close", "close_more")
# How long the server waits between packets that must reach the client
# apart.
PACKET_GAP_SECONDS = 0.3
# The record types and alerts of TLS.
CHANGE_CIPHER_SPEC = 20
ALERT = 21
HANDSHAKE = 22
APPLICATION_DATA = 23
WARNING = 1
CLOSE_NOTIFY = 0
USER_CANCELED = 90
MAX_FRAGMENT = 16384
# The SNI name of each connection, by its TLS object.
server_names = {}
# One connection's notes are written whole, not interleaved with another's.
notes_lock = threading.Lock()


def send_out(sock, tls_out, wire):
    data = tls_out.read()
    if data:
        wire["sent"] += data
        sock.sendall(data)


def receive_in(sock, tls_in, wire):
    data = sock.recv(65536)
    if not data:
        tls_in.write_eof()
        return False
    wire["received"] += data
    tls_in.write(data)
    return True


def records(data):
    """The (type, payload) of each whole record of data."""
    found = []
    while len(data) >= 5:
        length = int.from_bytes(data[3:5], "big")
        found.append((data[0], data[5 : 5 + length]))
        data = data[5 + length :]
    return found


def prf(secret, label, seed, size):
    """The TLS 1.2 PRF with SHA-256."""
    out = b""
    a = label + seed
    while len(out) < size:
        a = hmac.new(secret, a, hashlib.sha256).digest()
        out += hmac.new(secret, a + label + seed, hashlib.sha256).digest()
    return out[:size]


class RecordWriter:
    """The server's records after the handshake, written here instead of by
    Python's ssl: the keys come from the master secret of the key log and
    the two hello randoms, and the sequence number goes on from the records
    the server has sent since its ChangeCipherSpec."""

    def __init__(self, wire, keylog):
        client_hello = records(bytes(wire["received"]))[0][1]
        client_random = client_hello[6:38]
        sent = records(bytes(wire["sent"]))
        server_random = next(p for t, p in sent if t == HANDSHAKE and p[0] == 2)[6:38]
        master = None
        with open(keylog) as log:
            for line in log:
                words = line.split()
                if len(words) == 3 and words[0] == "CLIENT_RANDOM":
                    if bytes.fromhex(words[1]) == client_random:
                        master = bytes.fromhex(words[2])
        block = prf(master, b"key expansion", server_random + client_random, 40)
        self.cipher = AESGCM(block[16:32])
        self.salt = block[36:40]
        types = [t for t, _ in sent]
        self.sequence = len(types) - 1 - types.index(CHANGE_CIPHER_SPEC)

    def record(self, kind, plain):
        explicit = self.sequence.to_bytes(8, "big")
        header = bytes([kind, 3, 3])
        sealed = self.cipher.encrypt(
            self.salt + explicit, plain, explicit + header + len(plain).to_bytes(2, "big")
        )
        self.sequence += 1
        return header + (len(explicit) + len(sealed)).to_bytes(2, "big") + explicit + sealed

    def data(self, plain):
        return b"".join(
            self.record(APPLICATION_DATA, plain[at : at + MAX_FRAGMENT])
            for at in range(0, max(len(plain), 1), MAX_FRAGMENT)
        )

    def alert(self, description):
        return self.record(ALERT, bytes([WARNING, description]))


def send_crafted(conn, writer, response, end):
    """The records of a crafted end, in the packets it names."""
    half = len(response) // 2
    if end == "empty_records":
        packets = [
            writer.data(response[:half]) + writer.data(b"") + writer.data(response[half:-1]),
            writer.data(b""),
            writer.data(response[-1:]) + writer.alert(CLOSE_NOTIFY),
        ]
    elif end == "alert_close":
        packets = [
            writer.data(response[:-CUT_PIECE])
            + writer.alert(USER_CANCELED)
            + writer.alert(CLOSE_NOTIFY)
        ]
    else:
        packets = [
            writer.data(response)
            + writer.alert(CLOSE_NOTIFY)
            + writer.data(b"after the close")
            + b"HTTP/1.1 200 OK\r\n\r\nafter the close"
        ]
    for packet in packets:
        conn.sendall(packet)
        time.sleep(PACKET_GAP_SECONDS)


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
    wire = {"sent": bytearray(), "received": bytearray()}
    try:
        serve_tls(conn, tls, tls_in, tls_out, wire, response, end, folder)
    finally:
        server_names.pop(tls, None)


def serve_tls(conn, tls, tls_in, tls_out, wire, response, end, folder):
    started = False
    while True:
        try:
            tls.do_handshake()
            break
        except ssl.SSLWantReadError:
            send_out(conn, tls_out, wire)
            if not receive_in(conn, tls_in, wire):
                # A connection closed before its first byte is a probe of
                # the port, not a client.
                if tls_in.pending or started:
                    note(os.path.join(folder, "handshakes"), b"failed: closed by the client\n")
                return
            started = True
        except ssl.SSLError as error:
            send_out(conn, tls_out, wire)
            note(os.path.join(folder, "handshakes"), b"failed: %s\n" % str(error).encode())
            return
    send_out(conn, tls_out, wire)
    name = server_names.get(tls, "-")
    note(os.path.join(folder, "handshakes"), b"ok %s\n" % name.encode())

    request = b""
    while b"\r\n\r\n" not in request:
        try:
            request += tls.read(65536)
        except ssl.SSLWantReadError:
            send_out(conn, tls_out, wire)
            if not receive_in(conn, tls_in, wire):
                break
        except ssl.SSLEOFError:
            break
        except ssl.SSLError:
            # Bytes that are no record of the session: plain ones, say.
            request += b"(not a TLS record)\n"
            break
    note(os.path.join(folder, "requests"), request)

    if end in CRAFTED_ENDS:
        send_crafted(conn, RecordWriter(wire, os.path.join(folder, "keylog")), response, end)
        conn.shutdown(socket.SHUT_WR)
        read_to_close(conn)
        return

    if end == "cut_record" and len(response) > CUT_PIECE:
        tls.write(response[:-CUT_PIECE])
        send_out(conn, tls_out, wire)
        tls.write(response[-CUT_PIECE:])
        last = tls_out.read()
        conn.sendall(last[: len(last) // 2])
        return
    tls.write(response)
    send_out(conn, tls_out, wire)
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
        send_out(conn, tls_out, wire)
        after = tls_records(read_to_close(conn))
        note(os.path.join(folder, "after_close"), (after + "\n").encode())


def serve_connection(conn, context, response, end, folder):
    try:
        serve(conn, context, response, end, folder)
    except OSError as error:
        note(os.path.join(folder, "handshakes"), b"failed: %s\n" % str(error).encode())
    finally:
        conn.close()


def listen(family, address, port):
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if family == socket.AF_INET6:
        listener.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    listener.bind((address, port))
    listener.listen(8)
    return listener


def serve_issuer(listener, issuer_der, folder):
    """The AIA URL's server: notes each request, answers it with the issuer."""
    while True:
        conn, _ = listener.accept()
        with conn:
            conn.settimeout(10)
            request = b""
            try:
                while b"\r\n\r\n" not in request:
                    data = conn.recv(65536)
                    if not data:
                        break
                    request += data
            except OSError:
                pass
            note(os.path.join(folder, "aia"), request.split(b"\r\n")[0] + b"\n")
            try:
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/pkix-cert\r\n"
                             b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(issuer_der)
                             + issuer_der)
            except OSError:
                pass


def issue_aia_leaf(issuer, issuer_key, folder):
    """A leaf of issuer whose AIA URL is a listener of ours: its chain files."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    with open(issuer) as source:
        issuer_der = ssl.PEM_cert_to_DER_cert(source.read())
    url = "http://127.0.0.1:%d/issuer.cer" % listener.getsockname()[1]
    threading.Thread(target=serve_issuer, args=(listener, issuer_der, folder), daemon=True).start()
    key = os.path.join(folder, "aia-leaf.key")
    request = os.path.join(folder, "aia-leaf.csr")
    extensions = os.path.join(folder, "aia-leaf.ext")
    leaf = os.path.join(folder, "aia-leaf.pem")
    quiet = {"check": True, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    subprocess.run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-subj", "/CN=aia", "-out", request], **quiet)
    with open(extensions, "w") as text:
        text.write("basicConstraints=critical,CA:FALSE\n"
                   "keyUsage=critical,digitalSignature,keyEncipherment\n"
                   "extendedKeyUsage=serverAuth\n"
                   "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                   "authorityInfoAccess=caIssuers;URI:%s\n" % url)
    subprocess.run(["openssl", "x509", "-req", "-in", request, "-CA", issuer, "-CAkey",
                    issuer_key, "-set_serial", "7", "-sha256", "-days", "3650", "-extfile",
                    extensions, "-out", leaf], **quiet)
    return leaf, key


def main():
    port, cert, key, response_path, end, folder = sys.argv[1:7]
    options = sys.argv[7:]
    with open(response_path, "rb") as source:
        response = source.read()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.set_ciphers("DEFAULT:@SECLEVEL=0")
    if "tls1.1" in options:
        context.minimum_version = ssl.TLSVersion.TLSv1
        context.maximum_version = ssl.TLSVersion.TLSv1_1
    if "aia" in options:
        cert, key = issue_aia_leaf(cert, key, folder)
    context.load_cert_chain(cert, key)
    if end in CRAFTED_ENDS:
        context.maximum_version = ssl.TLSVersion.TLSv1_2
        context.set_ciphers("ECDHE-RSA-AES128-GCM-SHA256")
        context.keylog_filename = os.path.join(folder, "keylog")
    context.sni_callback = lambda tls, name, _context: server_names.update({tls: name or "-"})
    listeners = [listen(socket.AF_INET, "127.0.0.1", int(port))]
    chosen = listeners[0].getsockname()[1]
    try:
        listeners.append(listen(socket.AF_INET6, "::1", chosen))
    except OSError as error:
        if error.errno not in (errno.EADDRNOTAVAIL, errno.EAFNOSUPPORT):
            sys.exit("cannot listen on [::1]:%s: %s" % (chosen, error))
    if int(port) == 0:
        with open(os.path.join(folder, "port"), "w") as written:
            written.write("%d\n" % chosen)
    with open(os.path.join(folder, "ready"), "w") as ready:
        ready.write("%d\n" % os.getpid())
    while True:
        waiting, _, _ = select.select(listeners, [], [])
        conn, _ = waiting[0].accept()
        threading.Thread(
            target=serve_connection, args=(conn, context, response, end, folder), daemon=True
        ).start()


if __name__ == "__main__":
    main()
