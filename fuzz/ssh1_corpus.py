#!/usr/bin/env python3
"""Writes the SSH1 seeds of fuzz_ssh_packet: what a server sends after the
key exchange, framed under 3des, des and blowfish with the target's key
(7 and 31 zero bytes), from the SSH1 test server's own packet code.

The first byte is the target's mode: 4 plus 8 times the cipher's place in
its list (3des, des, blowfish)."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "peers", "ssh1_server"))

import ssh1_cipher  # noqa: E402
from ssh1_packet import PacketLayer  # noqa: E402

KEY = bytes([7]) + bytes(31)
CIPHERS = [("3des", 3), ("des", 2), ("blowfish", 6)]


def string(data):
    return struct.pack(">I", len(data)) + data


def session(layer):
    """A session's worth of server messages, one of each kind."""
    out = layer.frame(32, string(b"IgnoreMe_1"))
    out += layer.frame(14)
    out += layer.frame(17, string(b"ssh1-test$ echo hello\r\nhello\r\n"))
    out += layer.frame(18, string(b"warning\n"))
    out += layer.frame(27, struct.pack(">I", 3))
    out += layer.frame(23, struct.pack(">I", 3) + string(b"\x6c\x00\x0b\x00" + bytes(8)))
    out += layer.frame(23, struct.pack(">I", 4242) + string(b"stray"))
    out += layer.frame(24, struct.pack(">I", 3))
    out += layer.frame(17, string(bytes(range(256)) * 40))
    out += layer.frame(20, struct.pack(">I", 7))
    return out


def main():
    target = os.path.join(HERE, "corpus", "fuzz_ssh_packet")
    os.makedirs(target, exist_ok=True)
    for place, (name, number) in enumerate(CIPHERS):
        layer = PacketLayer(None, lambda text: None)
        sending, _ = ssh1_cipher.make(number, KEY)
        layer.set_ciphers(sending, None)
        mode = bytes([4 + 8 * place])
        with open(os.path.join(target, "ssh1_session_" + name), "wb") as f:
            f.write(mode + session(layer))
        # A wrong check value after a good packet.
        layer.corrupt_next = False
        good = layer.frame(14)
        layer.corrupt_next = True
        with open(os.path.join(target, "ssh1_badcrc_" + name), "wb") as f:
            f.write(mode + good + layer.frame(17, string(b"corrupted")))


if __name__ == "__main__":
    main()
