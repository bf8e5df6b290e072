#!/usr/bin/python3
"""Prints what the server's own primitives make, in hex, so that a C++ test
can hold them against Talvine's: "cipher N KEY PLAIN..." encrypts each PLAIN
in turn with one chain (one hex line each), "crc DATA" is the packet CRC,
"attack" the misbehaving packet after its length field; "frames N KEY LEVEL
DATA..." the packets SMSG_STDOUT_DATA(DATA) under cipher N and compression
LEVEL (0 none) as one stream, and "unframe N KEY LEVEL STREAM" the packets
of a stream, one "TYPE PAYLOAD" line each; "encrypt PUBFILE VALUE" encrypts
to the key line in PUBFILE, "decrypt KEYFILE VALUE" decrypts with the SSH1
key file KEYFILE (no pass-phrase)."""
import os
import sys

sys.dont_write_bytecode = True  # the source tree stays clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import ssh1_cipher  # noqa: E402
import ssh1_keyfile  # noqa: E402
import ssh1_rsa  # noqa: E402
from ssh1_login import attack_packet  # noqa: E402
from ssh1_packet import Closed, PacketLayer, crc32  # noqa: E402
from ssh1_wire import SMSG_STDOUT_DATA, int_bytes, string  # noqa: E402


class Bytes:
    """A socket that has `data` to give and keeps what it is sent."""

    def __init__(self, data=b""):
        self.data = data
        self.sent = b""

    def recv(self, n):
        chunk, self.data = self.data[:n], self.data[n:]
        return chunk

    def sendall(self, data):
        self.sent += data


def keyed_layer(args, data=b""):
    """A packet layer keyed by "N KEY LEVEL" over Bytes(data)."""
    layer = PacketLayer(Bytes(data), lambda text: None)
    layer.set_ciphers(*ssh1_cipher.make(int(args[0]), bytes.fromhex(args[1])))
    if int(args[2]):
        layer.start_compression(int(args[2]))
    return layer


def main(args):
    if args[0] == "cipher":
        sending, _ = ssh1_cipher.make(int(args[1]), bytes.fromhex(args[2]))
        for plain in args[3:]:
            print(sending.encrypt(bytes.fromhex(plain)).hex())
    elif args[0] == "crc":
        print("%08x" % crc32(bytes.fromhex(args[1])))
    elif args[0] == "frames":
        layer = keyed_layer(args[1:4])
        for data in args[4:]:
            layer.send(SMSG_STDOUT_DATA, string(bytes.fromhex(data)))
        print(layer.sock.sent.hex())
    elif args[0] == "unframe":
        layer = keyed_layer(args[1:4], bytes.fromhex(args[4]))
        try:
            while True:
                ptype, payload = layer.read()
                print(ptype, payload.hex())
        except Closed:
            pass
    elif args[0] == "encrypt":
        with open(args[1]) as f:
            n, e, _ = ssh1_rsa.parse_public_line(f.read())
        print(int_bytes(ssh1_rsa.public_encrypt(ssh1_rsa.Key(n, e), int(args[2], 16))).hex())
    elif args[0] == "decrypt":
        with open(args[1], "rb") as f:
            key = ssh1_keyfile.decode(f.read())
        print(int_bytes(ssh1_rsa.private_decrypt(key, int(args[2], 16))).hex())
    elif args[0] == "attack":
        print(attack_packet()[4:].hex())


main(sys.argv[1:])
