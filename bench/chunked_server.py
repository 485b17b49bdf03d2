#!/usr/bin/env python3
"""A loopback server for the benchmark's chunked case: answers every GET with
the bytes of FILE in the chunked transfer coding, in chunks of CHUNK bytes
(default 8192), then closes the connection.

    bench/chunked_server.py FILE [CHUNK]

It listens on 127.0.0.1 on a port the system picks, prints that port on a
line of its own once it listens, and serves one connection at a time until it
is ended (SIGTERM). Standard library only.
"""

import socket
import sys


def chunked(data, size):
    pieces = []
    for at in range(0, len(data), size):
        piece = data[at:at + size]
        pieces.append(b"%x\r\n" % len(piece) + piece + b"\r\n")
    pieces.append(b"0\r\n\r\n")
    return b"".join(pieces)


def main(argv):
    if len(argv) not in (2, 3):
        print("usage: bench/chunked_server.py FILE [CHUNK]", file=sys.stderr)
        return 2
    with open(argv[1], "rb") as f:
        body = chunked(f.read(), int(argv[2]) if len(argv) == 3 else 8192)
    answer = (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
              body)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    print(listener.getsockname()[1], flush=True)
    while True:
        client, _ = listener.accept()
        with client:
            request = b""
            while b"\r\n\r\n" not in request and b"\n\n" not in request:
                piece = client.recv(4096)
                if not piece:
                    break
                request += piece
            if request:
                try:
                    client.sendall(answer)
                except OSError:
                    pass


if __name__ == "__main__":
    sys.exit(main(sys.argv))
