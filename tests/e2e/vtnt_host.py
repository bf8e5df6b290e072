#!/usr/bin/python3
# A scripted VTNT host on 127.0.0.1: a greeting, then a picture of its
# console, then for each key record it gets a row saying which key came.
# It listens on a free port and writes the port to READY_FILE once it does.
# Usage: vtnt_host.py READY_FILE
import os
import socket
import struct
import sys


def screen_header(x, y):
    return struct.pack("<4H", 80, 25, x, y) + bytes(22)


def region(left, top, text, attribute):
    right = left + len(text) - 1
    cells = b"".join(struct.pack("<2H", ord(c), attribute) for c in text)
    return struct.pack("<6H", len(text), 1, left, top, right, top) + cells


def send_slowly(conn, data):
    # A byte at a time: the client must put the records together itself.
    for i in range(len(data)):
        conn.sendall(data[i:i + 1])


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    with open(sys.argv[1] + ".new", "w") as ready:
        ready.write("%d\n" % server.getsockname()[1])
    os.rename(sys.argv[1] + ".new", sys.argv[1])
    server.settimeout(60)
    conn, _ = server.accept()
    conn.settimeout(60)
    # Every region follows a screen header; an empty region ends an update.
    send_slowly(conn, b"VTNT greeting\r\n" + screen_header(5, 6) + region(2, 3, "painted by the host", 0x1e)
                + screen_header(5, 6) + struct.pack("<6H", 0, 0, 0, 0, 0, 0))
    row = 4
    received = b""
    while row < 10:
        chunk = conn.recv(64)
        if not chunk:
            break
        received += chunk
        while len(received) >= 20 and row < 10:
            record, received = received[:20], received[20:]
            event_type, key_down, vk, char = struct.unpack("<H2xI2xH2xB", record[:15])
            text = "key %d vk %d char %s" % (event_type, vk, chr(char) if char else "-")
            conn.sendall(screen_header(0, row + 1) + region(2, row, text, 0x07))
            row += 1
    conn.close()


main()
