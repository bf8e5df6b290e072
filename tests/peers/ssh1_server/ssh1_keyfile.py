#!/usr/bin/python3
"""SSH1 user keys for the tests: the private key in the "SSH PRIVATE KEY FILE
FORMAT 1.1" form (plain, or with a pass-phrase: SSH1 3des keyed with the
MD5 of the pass-phrase, chains from zero), and its public line.

Usage: ssh1_keyfile.py PATH [--passphrase P] [--bits N] [--comment C]
writes PATH and PATH.pub ("BITS E N comment")."""
import argparse
import hashlib
import os
import sys

sys.dont_write_bytecode = True  # the source tree stays clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import ssh1_cipher  # noqa: E402
import ssh1_rsa  # noqa: E402
from ssh1_wire import CIPHER_3DES, CIPHER_NONE, Reader, mpint, string, uint32  # noqa: E402

MAGIC = b"SSH PRIVATE KEY FILE FORMAT 1.1\n\x00"


def _passphrase_cipher(passphrase):
    digest = hashlib.md5(passphrase.encode()).digest()
    return ssh1_cipher.TripleDes(digest + digest[:8])


def encode(key, passphrase="", comment=""):
    check = os.urandom(2)
    # SSH1 calls libcrypto's q "p": d, q^-1 mod p, then q, then p.
    secret = check + check + mpint(key.d) + mpint(pow(key.q, -1, key.p)) + mpint(key.q) + mpint(key.p)
    secret += bytes(-len(secret) % 8)
    if passphrase:
        secret = _passphrase_cipher(passphrase).encrypt(secret)
    cipher = CIPHER_3DES if passphrase else CIPHER_NONE
    return (MAGIC + bytes([cipher]) + uint32(0) + uint32(key.bits) + mpint(key.n) + mpint(key.e) +
            string(comment) + secret)


def decode(data, passphrase=""):
    """The key in `data`; raises ValueError on a wrong pass-phrase."""
    if not data.startswith(MAGIC):
        raise ValueError("not an SSH1 key file")
    r = Reader(data[len(MAGIC):])
    cipher = r.byte()
    r.uint32()
    r.uint32()
    n, e = r.mpint(), r.mpint()
    r.string()
    secret = r.rest()
    if cipher == CIPHER_3DES:
        secret = _passphrase_cipher(passphrase).decrypt(secret)
    s = Reader(secret)
    check = s.take(4)
    if check[:2] != check[2:]:
        raise ValueError("wrong pass-phrase")
    d = s.mpint()
    s.mpint()
    q, p = s.mpint(), s.mpint()
    return ssh1_rsa.Key(n, e, d, p, q)


def write_pair(path, bits=1024, passphrase="", comment="ssh1-test-key"):
    key = ssh1_rsa.generate(bits)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(encode(key, passphrase, comment))
    with open(path + ".pub", "w") as f:
        f.write(key.public_line(comment=comment) + "\n")
    return key


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("path")
    p.add_argument("--passphrase", default="")
    p.add_argument("--bits", type=int, default=1024)
    p.add_argument("--comment", default="ssh1-test-key")
    a = p.parse_args()
    write_pair(a.path, a.bits, a.passphrase, a.comment)


if __name__ == "__main__":
    main()
