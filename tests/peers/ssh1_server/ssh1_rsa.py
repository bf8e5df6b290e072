"""RSA as SSH1 uses it: keys as plain numbers, PKCS#1 v1.5 type 2 padding
around the big-endian bytes of a number, and the public key lines
("BITS E N" in decimal) of known_hosts and authorized_keys."""
import os

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

from ssh1_wire import int_bytes


class Key:
    def __init__(self, n, e, d=None, p=None, q=None):
        self.n, self.e, self.d, self.p, self.q = n, e, d, p, q

    @property
    def bits(self):
        return self.n.bit_length()

    def public_line(self, prefix="", comment=""):
        line = "%d %d %d" % (self.bits, self.e, self.n)
        if prefix:
            line = prefix + " " + line
        return line + (" " + comment if comment else "")


def _from_private(priv):
    nums = priv.private_numbers()
    return Key(nums.public_numbers.n, nums.public_numbers.e, nums.d, nums.p, nums.q)


def generate(bits):
    """A key whose modulus has exactly `bits` bits."""
    while True:
        key = _from_private(rsa.generate_private_key(public_exponent=65537, key_size=bits))
        if key.bits == bits:
            return key


def load_or_create(path, bits):
    """The key kept in PEM file `path`, made and written there when missing."""
    if os.path.exists(path):
        with open(path, "rb") as f:
            return _from_private(serialization.load_pem_private_key(f.read(), password=None))
    priv = rsa.generate_private_key(public_exponent=65537, key_size=bits)
    with open(path, "wb") as f:
        f.write(priv.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                                   serialization.NoEncryption()))
    return _from_private(priv)


def parse_public_line(line):
    """(n, e, comment) of "BITS E N comment", or None."""
    parts = line.split(None, 3)
    if len(parts) < 3 or not all(p.isdigit() for p in parts[:3]):
        return None
    return int(parts[2]), int(parts[1]), parts[3] if len(parts) > 3 else ""


def _modulus_bytes(key):
    return (key.bits + 7) // 8


def public_encrypt(key, value):
    """The number `value`, padded (PKCS#1 type 2) and encrypted to `key`."""
    k = _modulus_bytes(key)
    data = int_bytes(value)
    if len(data) > k - 11:
        raise ValueError("value too large for the key")
    ps = bytearray()
    while len(ps) < k - 3 - len(data):
        ps += bytes(b for b in os.urandom(k) if b != 0)
    block = b"\x00\x02" + bytes(ps[:k - 3 - len(data)]) + b"\x00" + data
    return pow(int.from_bytes(block, "big"), key.e, key.n)


def private_decrypt(key, value):
    """The number inside `value`, decrypted with `key` and unpadded; raises
    ValueError on bad padding."""
    if value >= key.n:
        raise ValueError("value not below the modulus")
    block = pow(value, key.d, key.n).to_bytes(_modulus_bytes(key), "big")
    end = block.find(b"\x00", 2)
    if block[:2] != b"\x00\x02" or end < 10:
        raise ValueError("bad padding")
    return int.from_bytes(block[end + 1:], "big")
