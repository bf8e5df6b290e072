#!/usr/bin/env python3
"""Writes the seeds of fuzz_zmodem_reader: what a sender says in a whole
transfer (a file, an empty file, three files), one offering names that
point outside the directory, and one with a damaged subpacket; each for
both modes of the target (first byte even: frames, odd: a receive)."""
import binascii
import os
import sys

ZDLE = 0x18


def escaped(data):
    out = bytearray()
    for c in data:
        if (c & 0x60) == 0 or c in (0x11, 0x13, 0x18, 0x91, 0x93):
            out += bytes([ZDLE, c ^ 0x40])
        else:
            out.append(c)
    return bytes(out)


def hex_header(kind, pos=0):
    body = bytes([kind]) + pos.to_bytes(4, "little")
    crc = binascii.crc_hqx(body, 0)
    return b"**\x18B" + (body + crc.to_bytes(2, "big")).hex().encode() + b"\r\n\x11"


def bin_header(kind, pos=0):
    body = bytes([kind]) + pos.to_bytes(4, "little")
    return b"*\x18C" + escaped(body + binascii.crc32(body).to_bytes(4, "little"))


def subpacket(data, end):
    crc = binascii.crc32(data + bytes([end]))
    return escaped(data) + bytes([ZDLE, end]) + escaped(crc.to_bytes(4, "little"))


def offer(name, content, damage=False):
    out = bin_header(4) + subpacket(name + b"\0" + str(len(content)).encode() + b"\0", ord("k"))
    if content:
        data = bytearray(subpacket(content, ord("e")))
        if damage:
            data[len(data) // 2] ^= 0x55
        out += bin_header(10, 0) + bytes(data)
        if damage:
            out += bin_header(10, 0) + subpacket(content, ord("e"))
    return out + hex_header(11, len(content))


def session(*files):
    return b"rz\r" + hex_header(0) + b"".join(files) + hex_header(8) + b"OO"


seeds = {
    "one-file": session(offer(b"notes.txt", bytes(range(256)) * 4)),
    "empty-file": session(offer(b"empty", b"")),
    "three-files": session(offer(b"a", b"x" * 3000), offer(b"b", b"\x18\x11*" * 100), offer(b"c", b"z")),
    "evil-names": session(offer(b"../evil", b"no"), offer(b"/tmp/evil", b"no"), offer(b"..", b"no")),
    "damaged": session(offer(b"d.bin", bytes(range(256)) * 8, damage=True)),
}
target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "fuzz_zmodem_reader")
os.makedirs(target, exist_ok=True)
for name, data in seeds.items():
    for mode in (0, 1):
        with open(os.path.join(target, f"{name}-{mode}"), "wb") as f:
            f.write(bytes([mode]) + data)
