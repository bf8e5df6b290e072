#!/usr/bin/python3
"""Prints what the server's own primitives make, in hex, so that a C++ test
can hold them against Talvine's: "cipher N KEY PLAIN..." encrypts each PLAIN
in turn with one chain (one hex line each), "crc DATA" is the packet CRC,
"attack" the misbehaving packet after its length field."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import ssh1_cipher  # noqa: E402
from ssh1_login import attack_packet  # noqa: E402
from ssh1_packet import crc32  # noqa: E402


def main(args):
    if args[0] == "cipher":
        sending, _ = ssh1_cipher.make(int(args[1]), bytes.fromhex(args[2]))
        for plain in args[3:]:
            print(sending.encrypt(bytes.fromhex(plain)).hex())
    elif args[0] == "crc":
        print("%08x" % crc32(bytes.fromhex(args[1])))
    elif args[0] == "attack":
        print(attack_packet()[4:].hex())


main(sys.argv[1:])
