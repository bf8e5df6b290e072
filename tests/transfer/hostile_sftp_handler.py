"""An SFTP subsystem that misbehaves on purpose, for paramiko_sftp_server.py.
Every file is 100000 bytes of a known pattern; the last component of the
path asked for picks the lie told about it. Before its VERSION it writes a
line of "debug:" text in the same write, as some servers' start-up does."""
import os
import struct

SIZE = 100000
DATA = bytes(i % 251 for i in range(SIZE))
FILES = [b"good", b"wrong-type", b"status-error", b"open-denied", b"zero-length", b"huge-length", b"short-mid",
         b"short-end", b"too-much", b"ends", b"x"]


def packet(kind, body):
    return struct.pack(">IB", len(body) + 1, kind) + body


def string(b):
    return struct.pack(">I", len(b)) + b


def status(rid, code, text):
    return packet(101, struct.pack(">II", rid, code) + string(text) + string(b""))


def attrs(directory=False):
    return struct.pack(">IQI", 0x5, SIZE, 0o40755 if directory else 0o100644)


def name_reply(rid, names, count=None):
    body = struct.pack(">II", rid, len(names) if count is None else count)
    for n in names:
        body += string(n) + string(n) + attrs()
    return packet(104, body)


def handler(transport, channel):
    buf = b""
    listed = set()

    def recv_packet():
        nonlocal buf
        while len(buf) < 4 or len(buf) < 4 + struct.unpack(">I", buf[:4])[0]:
            got = channel.recv(65536)
            if not got:
                return None
            buf += got
        n = struct.unpack(">I", buf[:4])[0]
        body, buf = buf[4:4 + n], buf[4 + n:]
        return body[0], body[1:]

    while True:
        got = recv_packet()
        if got is None:
            return
        kind, body = got
        if kind == 1:
            channel.sendall(b"debug: starting\n" + packet(2, struct.pack(">I", 3)))
            continue
        rid = struct.unpack(">I", body[:4])[0]
        rest = body[4:]
        path = rest[4:4 + struct.unpack(">I", rest[:4])[0]] if len(rest) >= 4 else b""
        mode = os.path.basename(path).decode()
        if kind == 16:  # REALPATH
            channel.sendall(name_reply(rid, [b"/"]))
        elif kind == 17:  # STAT: the files are files, every other path a directory
            directory = os.path.basename(path) not in FILES
            channel.sendall(packet(105, struct.pack(">I", rid) + attrs(directory)))
        elif kind == 11:  # OPENDIR
            channel.sendall(packet(102, struct.pack(">I", rid) + string(path)))
        elif kind == 12:  # READDIR
            if path in listed:
                channel.sendall(status(rid, 1, b"end"))
            elif mode == "bad-count":
                listed.add(path)
                channel.sendall(name_reply(rid, [b"x"], count=1000))
            elif mode == "list-denied":
                channel.sendall(status(rid, 3, b"Permission denied"))
            elif mode == "evil-name":
                listed.add(path)
                channel.sendall(name_reply(rid, [b"../evil"]))
            else:
                listed.add(path)
                channel.sendall(name_reply(rid, FILES))
        elif kind == 3:  # OPEN
            if mode == "open-denied":
                channel.sendall(status(rid, 3, b"Permission denied"))
            else:
                channel.sendall(packet(102, struct.pack(">I", rid) + string(path)))
        elif kind == 5:  # READ
            offset, length = struct.unpack(">QI", rest[4 + len(path):])
            piece = DATA[offset:offset + length]
            if mode == "wrong-type":
                channel.sendall(packet(102, struct.pack(">I", rid) + string(b"h")))
            elif mode == "status-error" and offset >= 32768:
                channel.sendall(status(rid, 4, b"disk on fire\x1b]0;owned\x07"))
            elif mode == "zero-length":
                channel.sendall(struct.pack(">I", 0))
            elif mode == "huge-length":
                channel.sendall(struct.pack(">IB", 0xFFFFFFFF, 103) + b"x" * 100)
            elif mode == "ends" and offset >= 65536:
                transport.close()
                return
            elif mode in ("short-mid", "short-end") and offset == 32768:
                channel.sendall(packet(103, struct.pack(">I", rid) + string(piece[:1000])))
            elif mode == "short-mid" and 32768 < offset < 65536:
                channel.sendall(status(rid, 1, b"end"))
            elif mode == "short-end" and offset > 32768:
                channel.sendall(status(rid, 1, b"end"))
            elif mode == "too-much":
                channel.sendall(packet(103, struct.pack(">I", rid) + string(b"y" * (length + 100))))
            elif not piece:
                channel.sendall(status(rid, 1, b"end"))
            else:
                channel.sendall(packet(103, struct.pack(">I", rid) + string(piece)))
        elif kind == 6:  # WRITE
            offset = struct.unpack(">Q", rest[4 + len(path):12 + len(path)])[0]
            if mode == "write-refused" and offset >= 65536:
                channel.sendall(status(rid, 4, b"quota exceeded"))
            else:
                channel.sendall(status(rid, 0, b"ok"))
        else:  # CLOSE, MKDIR
            channel.sendall(status(rid, 0, b"ok"))
